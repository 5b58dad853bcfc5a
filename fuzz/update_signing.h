// A fixed Ed25519 key pair for the signature fuzzer and its seeds, and minisign texts made with it, so that
// a seed can carry a signature that verifies and the fuzzer can tell a valid one from a forged one.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace nuvrel::fuzz {

// What the seeded signatures sign.
inline constexpr std::string_view SIGNED_DATA = "{\"schema\":\"zarn.kvt.update-manifest.v1\"}\n";

struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key;
  std::string key_id = "FUZZKEY!";
};

inline const SigningKey& signing_key() {
  static const SigningKey key = [] {
    if (sodium_init() < 0) __builtin_trap();
    SigningKey k;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
    seed.fill(7);
    crypto_sign_seed_keypair(k.public_key.data(), k.secret_key.data(), seed.data());
    return k;
  }();
  return key;
}

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

inline std::string as_bytes(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The minisign public key text (56 characters).
inline std::string public_key_text() {
  const SigningKey& k = signing_key();
  return to_base64("Ed" + k.key_id + as_bytes(k.public_key.data(), k.public_key.size()));
}

// The four-line minisign signature of `data`: prehashed ("ED") or legacy ("Ed").
inline std::string minisign_text(std::string_view data, std::string_view trusted_comment, bool prehashed) {
  const SigningKey& k = signing_key();
  std::string message(data);
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    message = as_bytes(digest.data(), digest.size());
  }
  std::array<unsigned char, crypto_sign_BYTES> signature;
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), k.secret_key.data());
  const std::string signature_bytes = as_bytes(signature.data(), signature.size());
  const std::string global_message = signature_bytes + std::string(trusted_comment);
  std::array<unsigned char, crypto_sign_BYTES> global;
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), k.secret_key.data());
  return "untrusted comment: signature from the fuzz key\n" +
         to_base64((prehashed ? "ED" : "Ed") + k.key_id + signature_bytes) + "\ntrusted comment: " +
         std::string(trusted_comment) + "\n" + to_base64(as_bytes(global.data(), global.size())) + "\n";
}

}  // namespace nuvrel::fuzz

// The update signature check: a minisign signature (its text base64-encoded once more for the channel)
// under the minisign public key of the build.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "build_settings.h"
#include "update_security/encoding.h"
#include "update_security/update_security.h"

namespace nuvrel {
namespace {

constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::string_view UNSUPPORTED_ALGORITHM = "This signature algorithm is not supported by this implementation";
constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";

using KeyId = std::array<unsigned char, 8>;

// Filled from 42 decoded bytes: 2 for the algorithm, 8 for the key id, 32 for the key. The
// algorithm bytes are checked and then dropped, because both accepted forms lead to the same key.
struct PublicKey {
  KeyId key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  // True for "ED", false for "Ed". Parsing accepts both, so that a legacy signature reaches
  // `verify` and gets its own error there.
  bool prehashed;
  KeyId key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  // The text given to `parse_signature` must therefore outlive this struct.
  std::string_view trusted_comment;  // a view into the signature text
  std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

// The length comes from the destination alone, so the caller must have checked that `bytes` holds
// at least N bytes.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

std::expected<PublicKey, std::string_view> decode_public_key(std::string_view text) {
  auto bytes = decode_base64_strict(text);
  // The exact size has to be known before the fixed offsets below are used: 2 + 8 + 32 = 42.
  if (!bytes || bytes->size() != 42) return std::unexpected(INVALID_ENCODING);
  if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return std::unexpected(UNSUPPORTED_ALGORITHM);
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

// The next line of `text`: up to a line feed (and without a carriage return before it), or the rest.
std::optional<std::string_view> next_line(std::string_view& text) {
  // Only exhausted text counts as a missing line. A blank line is returned as an empty view, so
  // "\n" gives one empty line and then nullopt.
  if (text.empty()) return std::nullopt;
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // Without the npos case, `end + 1` would wrap to 0 and the last line would be returned again on
  // the next call.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The four lines of a minisign signature: untrusted comment (not examined), signature block, trusted comment,
// global signature. Lines after the fourth are not read.
std::expected<Signature, std::string_view> parse_signature(std::string_view text) {
  const auto untrusted = next_line(text);
  const auto block_line = next_line(text);
  if (!untrusted || !block_line) return std::unexpected(INVALID_ENCODING);
  auto block = decode_base64_strict(*block_line);
  // 2 algorithm bytes, 8 key id bytes and a 64-byte signature: 74 in all.
  if (!block || block->size() != 2 + 8 + crypto_sign_BYTES) return std::unexpected(INVALID_ENCODING);
  const auto comment_line = next_line(text);
  const auto global_line = next_line(text);
  if (!comment_line || !global_line) return std::unexpected(INVALID_ENCODING);
  auto global = decode_base64_strict(*global_line);
  if (!global || global->size() != crypto_sign_BYTES) return std::unexpected(INVALID_ENCODING);
  if (!comment_line->starts_with(TRUSTED_COMMENT_PREFIX)) return std::unexpected(INVALID_ENCODING);
  // Tested after all the format checks, so text that is both malformed and of an unknown algorithm
  // reports the encoding error.
  if ((*block)[0] != 'E' || ((*block)[1] != 'd' && (*block)[1] != 'D')) return std::unexpected(UNSUPPORTED_ALGORITHM);

  // The prefix is cut off here because the global signature covers only the comment text after it.
  Signature signature{.prehashed = (*block)[1] == 'D', .trusted_comment = comment_line->substr(TRUSTED_COMMENT_PREFIX.size())};
  copy_bytes(signature.key_id, std::string_view(*block).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*block).substr(10));
  copy_bytes(signature.global_signature, *global);
  return signature;
}

bool ed25519_holds(const PublicKey& key, std::span<const unsigned char> message,
                   const std::array<unsigned char, crypto_sign_BYTES>& signature) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

std::expected<void, std::string_view> verify(const PublicKey& key, const Signature& signature,
                                             std::string_view signed_bytes) {
  // The id is only a label carried in the text, and a match proves nothing. Comparing it first
  // lets a wrong key be told apart from altered bytes.
  if (signature.key_id != key.key_id)
    return std::unexpected("The signature was created with a different key than the one provided");
  // Legacy signatures cover the raw bytes; only the prehashed form is trusted.
  if (!signature.prehashed) return std::unexpected("Unexpected signature algorithm");
  // The length must stay at 64 bytes: BLAKE2b mixes the output length into its state, so another
  // size would give an unrelated digest and not just a shorter one.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                     signed_bytes.size(), nullptr, 0);
  if (!ed25519_holds(key, digest, signature.signature)) return std::unexpected("The signature verification failed");
  // The global signature's message is the 64 raw signature bytes directly followed by the comment,
  // with no separator. A 10-byte comment gives a 74-byte message. This binds the comment to this
  // one signature, so it can't be moved to another.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_holds(key, std::span(reinterpret_cast<const unsigned char*>(global.data()), global.size()),
                     signature.global_signature))
    return std::unexpected("The signature verification failed");
  return {};
}

// `E` may be any type from which a std::string can be built, since the decoding and checking steps
// need not share one error type.
template <class E>
std::unexpected<std::string> failed(std::string_view context, const E& cause) {
  return std::unexpected(std::string(context) + ": " + std::string(cause));
}

}  // namespace

std::expected<void, std::string> verify_update_signature_with_key(std::string_view public_key,
                                                                  std::string_view signed_bytes,
                                                                  std::string_view signature_text) {
  // Picks libsodium's fastest implementations; safe to call again and from any thread.
  static const int sodium_ready = sodium_init();
  (void)sodium_ready;

  // Comes before decoding, so that a build without a key says so instead of reporting a malformed
  // key.
  if (trim_unicode_white_space(public_key).empty())
    return std::unexpected(std::string("Update public key is not configured for this build"));
  auto key = decode_public_key(public_key);
  if (!key) return failed("Invalid embedded update public key", key.error());

  // The mark is looked for only at the very start, before trimming, so one that follows white
  // space is not removed here.
  if (signature_text.starts_with("\xEF\xBB\xBF")) signature_text.remove_prefix(3);
  auto text = decode_base64_strict(trim_unicode_white_space(signature_text));
  if (!text) return failed("Invalid base64 update signature", text.error());
  if (auto fault = utf8_error(*text)) return failed("Invalid UTF-8 update signature", *fault);
  // `signature` holds a view into `text`, which stays alive and unchanged until this function
  // returns.
  auto signature = parse_signature(*text);
  if (!signature) return failed("Invalid update signature", signature.error());
  if (auto verified = verify(*key, *signature, signed_bytes); !verified)
    return failed("Update signature verification failed", verified.error());
  return {};
}

std::expected<void, std::string> verify_update_signature(std::string_view signed_bytes,
                                                         std::string_view signature_text) {
  return verify_update_signature_with_key(UPDATE_PUBLIC_KEY, signed_bytes, signature_text);
}

}  // namespace nuvrel

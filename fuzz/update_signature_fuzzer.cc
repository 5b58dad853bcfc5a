// The update signature check under a fixed key, over fuzzed signature texts. The first byte chooses the form:
// even, the rest is the minisign text itself (base64-encoded here, as the channel serves it, so that the
// mutations reach the signature parser); odd, the rest is the channel's text as it arrives. Checks that
// every refusal is one line with one of the check's own prefixes, and that an accepted signature carries
// the seeded signature block: Ed25519 signatures are not malleable and the decoders are strict, so no
// other text can verify.
#include <array>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/update_signing.h"
#include "update_security/update_security.h"

namespace {

using namespace nuvrel;

constexpr std::array<std::string_view, 4> PREFIXES = {
    "Invalid base64 update signature: ", "Invalid UTF-8 update signature: ", "Invalid update signature: ",
    "Update signature verification failed: "};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string key = fuzz::public_key_text();
  static const std::string signature_block = [] {
    const std::string text = fuzz::minisign_text(fuzz::SIGNED_DATA, "x", true);
    // The seeds' form is the real one: what the fuzz key signed verifies.
    FUZZ_CHECK(verify_update_signature_with_key(key, fuzz::SIGNED_DATA, fuzz::to_base64(text)).has_value());
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }();

  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const bool raw = (data[0] & 1) != 0;
  const std::string signature = raw ? std::string(rest) : fuzz::to_base64(rest);
  auto verified = verify_update_signature_with_key(key, fuzz::SIGNED_DATA, signature);
  if (verified) {
    FUZZ_CHECK(raw || rest.find(signature_block) != std::string_view::npos);
    return 0;
  }
  const std::string& error = verified.error();
  FUZZ_CHECK(error.find('\n') == std::string::npos && error.find('\r') == std::string::npos);
  bool known = false;
  for (std::string_view prefix : PREFIXES) known = known || error.starts_with(prefix);
  FUZZ_CHECK(known);
  // The channel form of a minisign text is canonical base64: only the minisign layers can refuse it.
  if (!raw) FUZZ_CHECK(!error.starts_with(PREFIXES[0]));
  return 0;
}

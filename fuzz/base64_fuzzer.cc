// The strict decoders of the signature text. Checks that base64 accepts exactly the canonical encoding (the
// decoded bytes encode back to the input) and names every refusal in one of its four forms; and that the
// UTF-8 check's index is the length of a valid prefix.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/update_signing.h"
#include "update_security/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvrel;
  const std::string_view text = fuzz::as_text(data, size);

  auto decoded = decode_base64_strict(text);
  if (decoded) {
    FUZZ_CHECK(fuzz::to_base64(*decoded) == text);
  } else {
    const std::string& e = decoded.error();
    FUZZ_CHECK(e.find('\n') == std::string::npos);
    FUZZ_CHECK(e.starts_with("Invalid symbol ") || e.starts_with("Invalid last symbol ") ||
               e == "Invalid input length: " + std::to_string(size) || e == "Invalid padding");
  }

  if (auto fault = utf8_error(text)) {
    const std::size_t at = fault->rfind(' ');
    FUZZ_CHECK(at != std::string::npos);
    const std::size_t index = std::stoul(fault->substr(at + 1));
    FUZZ_CHECK(index < size);
    FUZZ_CHECK(!utf8_error(text.substr(0, index)));
  }
  return 0;
}

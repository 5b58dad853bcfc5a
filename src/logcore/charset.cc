/*
 * Reads the charset a Content-Type value declares and converts bytes in it to UTF-8 through ICU,
 * with UTF-16 as the step between. The name test compares against lower-case names, the form in
 * which the declared charset is returned.
 */
#include "logcore/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

#include "logcore/text.h"

namespace nuvrel {

std::string charset_of(std::string_view content_type) {
  const std::string lowered = ascii_lowercase(content_type);
  std::size_t pos = 0;
  while ((pos = lowered.find("charset", pos)) != std::string::npos) {
    std::size_t i = pos + 7;
    // The word counts only after a separator, so `x-charset=a` is passed over and the search
    // resumes 7 characters on.
    const bool starts_param = pos > 0 && (lowered[pos - 1] == ';' || lowered[pos - 1] == ' ' || lowered[pos - 1] == '\t');
    while (i < lowered.size() && (lowered[i] == ' ' || lowered[i] == '\t')) ++i;
    if (starts_param && i < lowered.size() && lowered[i] == '=') {
      ++i;
      while (i < lowered.size() && (lowered[i] == ' ' || lowered[i] == '\t')) ++i;
      std::size_t end;
      if (i < lowered.size() && lowered[i] == '"') {
        ++i;
        end = lowered.find('"', i);
      } else {
        end = lowered.find_first_of("; \t", i);
      }
      // Without a closing quote or a further separator the rest of the value is taken.
      return lowered.substr(i, end == std::string::npos ? std::string::npos : end - i);
    }
    pos += 7;
  }
  return {};
}

bool is_utf8_charset(std::string_view charset) { return charset.empty() || charset == "utf-8" || charset == "utf8"; }

std::optional<std::string> convert_to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string name(charset);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(name.c_str(), &status), ucnv_close);
  if (U_FAILURE(status) || !converter) return std::nullopt;

  // A byte yields at most one surrogate pair, so two units each, plus one for the terminator.
  std::vector<UChar> utf16(bytes.size() * 2 + 1);
  status = U_ZERO_ERROR;
  const int32_t units = ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                                      static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;

  // A unit needs at most 3 bytes and a surrogate pair 4 for its two: 100 units get 301 bytes with
  // the terminator.
  std::string out(static_cast<std::size_t>(units) * 3 + 1, '\0');
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(), units, 0xFFFD, nullptr,
                     &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace nuvrel

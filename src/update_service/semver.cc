/*
 * Turns version text into numbers and identifier lists in one left-to-right scan, and ranks two
 * such results. The parser's helpers share one read position: each consumes what it recognises and
 * leaves the position on the first character it did not take, so they have to run in the order of
 * the grammar, and the first failure ends the parse. Ranking works on the parsed values alone. It
 * relies on the parser having refused leading zeros in numeric pre-release identifiers, and strips
 * them itself for build metadata, where they are allowed.
 */
#include "update_service/semver.h"

#include <algorithm>
#include <charconv>

namespace nuvrel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// The empty test is needed because all_of is true for an empty range.
bool is_numeric(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// A byte as it may appear inside a one-line error text.
std::string describe_char(char c) {
  // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and index HEX
  // out of range.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("character '") + c + "'";
  static constexpr char HEX[] = "0123456789abcdef";
  return std::string("byte 0x") + HEX[byte >> 4] + HEX[byte & 0xF];
}

// Good for one parse() call, as pos_ is never set back. The text is held as a view and must
// outlive the parser; the returned version owns copies.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<SemVer, std::string> parse() {
    if (text_.empty()) return std::unexpected(std::string("empty string, expected a semantic version"));
    SemVer version;
    auto major = number("major version number");
    if (!major) return std::unexpected(major.error());
    if (auto dot = expect('.', "major version number"); !dot) return std::unexpected(dot.error());
    auto minor = number("minor version number");
    if (!minor) return std::unexpected(minor.error());
    if (auto dot = expect('.', "minor version number"); !dot) return std::unexpected(dot.error());
    auto patch = number("patch version number");
    if (!patch) return std::unexpected(patch.error());
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    // A "-" marks a pre-release only right after the patch number. In "1.0.0+a-b" it is met inside
    // the build metadata, as an ordinary identifier character.
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      auto pre = identifiers("pre-release identifier", true);
      if (!pre) return std::unexpected(pre.error());
      version.pre_release = std::move(*pre);
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      auto build = identifiers("build metadata", false);
      if (!build) return std::unexpected(build.error());
      version.build = std::move(*build);
    }
    if (pos_ < text_.size()) return unexpected_char("patch version number");
    return version;
  }

 private:
  std::unexpected<std::string> unexpected_char(std::string_view part) const {
    if (pos_ >= text_.size())
      return std::unexpected("unexpected end of input while parsing " + std::string(part));
    return std::unexpected("unexpected " + describe_char(text_[pos_]) + " while parsing " + std::string(part));
  }

  std::expected<void, std::string> expect(char c, std::string_view part) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return {};
    }
    return unexpected_char(part);
  }

  std::expected<std::uint64_t, std::string> number(std::string_view part) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    if (pos_ == start) return unexpected_char(part);
    const std::string_view digits = text_.substr(start, pos_ - start);
    if (digits.size() > 1 && digits[0] == '0') return std::unexpected("invalid leading zero in " + std::string(part));
    std::uint64_t value = 0;
    // The scan admitted digits only, so the conversion can fail only by overflow:
    // 18446744073709551615 is accepted, 18446744073709551616 is not.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
      return std::unexpected("value of " + std::string(part) + " exceeds the 64-bit maximum");
    return value;
  }

  // Dot-separated identifiers up to "+" or the end.
  std::expected<std::vector<std::string>, std::string> identifiers(std::string_view part, bool numeric_strict) {
    std::vector<std::string> out;
    for (;;) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      const std::string_view identifier = text_.substr(start, pos_ - start);
      // "1.0.0-", "1.0.0-a..b" and "1.0.0-+b" are reported as an empty segment, while "1.0.0-a.$"
      // names the offending character instead.
      if (identifier.empty()) {
        if (pos_ < text_.size() && text_[pos_] != '.' && text_[pos_] != '+') return unexpected_char(part);
        return std::unexpected("empty identifier segment in " + std::string(part));
      }
      // Refuses "01" but keeps "0", "0a" and "-01", the last two because they are not purely
      // digits. compare_digits depends on this for pre-releases.
      if (numeric_strict && identifier.size() > 1 && identifier[0] == '0' && is_numeric(identifier))
        return std::unexpected("invalid leading zero in " + std::string(part));
      out.emplace_back(identifier);
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      // A pre-release list may stop at "+", which is left for parse() to consume. Build metadata
      // may not, so "1.0.0+a+b" fails at the second "+".
      if (pos_ == text_.size() || (numeric_strict && text_[pos_] == '+')) return out;
      return unexpected_char(part);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Digits compared by value without converting: length first, then bytes (no leading zeros here).
std::strong_ordering compare_digits(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger one: "10" ranks above "9", which a byte
  // comparison would reverse. Identifiers too long for 64 bits work as well.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) return compare_digits(a, b);
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    // For "00" find_first_not_of returns npos, which substr would answer with an exception; min
    // turns it into the length, so zero becomes an empty string and ranks below any other value.
    const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto by_value = compare_digits(a_value, b_value); by_value != 0) return by_value;
    return a.size() <=> b.size();  // "01" above "1": the same value, more characters
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

template <typename Compare>
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                   Compare compare) {
  // The first differing pair decides; otherwise the length does, so "alpha" ranks below "alpha.1".
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto order = compare(a[i], b[i]); order != 0) return order;
  return a.size() <=> b.size();
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) { return Parser(text).parse(); }

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // Here both lists are empty or both are filled. The mixed case had to be settled before, because
  // compare_lists ranks an empty list lowest, the opposite of what a release needs.
  if (auto order = compare_lists(a.pre_release, b.pre_release, compare_pre_release_identifier); order != 0)
    return order;
  // No build metadata ranks lowest: the empty list is a prefix of every other.
  return compare_lists(a.build, b.build, compare_build_identifier);
}

}  // namespace nuvrel

// Semantic versions in the strict text form of Semantic Versioning 2.0.0, and the one order in which the
// update client compares them: the standard precedence, then build metadata, which the standard leaves out
// of precedence but this order does not (so "0.1.2+1" ranks above "0.1.2").
//
// Pure functions over values; callable from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nuvrel {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"; empty: none
  std::vector<std::string> build;        // dot-separated identifiers after "+"; empty: none
  bool operator==(const SemVer&) const = default;
};

// Parses "major.minor.patch[-pre.release][+build.metadata]": numbers without leading zeros, each at most the
// unsigned 64-bit maximum; identifiers of ASCII letters, digits and "-", none empty; numeric pre-release
// identifiers without leading zeros. No leading "v", no white space. Error: one line naming the fault and
// the part of the version where it was found, e.g. "unexpected character 'v' while parsing major version
// number", "invalid leading zero in minor version number", "value of patch version number exceeds the
// 64-bit maximum", "empty identifier segment in pre-release identifier".
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// The order, first difference wins:
// 1. major, minor, patch as numbers;
// 2. pre-release by the standard's precedence (none ranks above any; numeric identifiers by value and below
//    alphanumeric ones, which compare by bytes; a shorter list that is a prefix ranks lower);
// 3. build metadata: none ranks lowest; identifiers left to right, two numeric ones by value (leading zeros
//    ignored; at equal value the one with fewer characters lower), a numeric one below any other, others by
//    bytes; a shorter list that is a prefix ranks lower.
// Equal only when the two are identical.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace nuvrel

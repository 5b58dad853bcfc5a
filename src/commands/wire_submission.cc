/*
 * Writes submission candidates and send results as JSON, and reads a candidate back from JSON. The
 * reader walks one table of field names; each index selects both the key to look up and the typed
 * read helper that checks and stores the value. The first failure ends the read and its message is
 * returned in place of the record, so a caller never receives a half-filled candidate. Only types
 * and the range of the count are checked, not what the strings say.
 */
#include "commands/wire_submission.h"

#include <limits>

namespace nuvrel {

void to_json(Json& j, const SubmissionCandidateDto& r) {
  j = Json::object();
  j["schema"] = r.schema;
  j["template_hash"] = r.template_hash;
  j["template"] = r.template_text;
  j["level"] = r.level;
  j["source_format"] = r.source_format;
  j["loader"] = optional_text(r.loader);
  j["mc_version"] = optional_text(r.mc_version);
  j["count"] = r.count;
}

void to_json(Json& j, const SubmitRejection& r) {
  j = Json::object();
  j["template_hash"] = r.template_hash;
  j["status"] = r.status;
  j["reason"] = r.reason;
}

void to_json(Json& j, const SubmitResult& r) {
  j = Json::object();
  j["sent"] = r.sent;
  j["rejected"] = r.rejected;
}

namespace {

using FieldResult = std::expected<void, std::string>;

FieldResult read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a string");
  out = v.get<std::string>();
  return {};
}

FieldResult read_optional_string(const Json& v, std::optional<std::string>& out) {
  // Null is a valid way to say absent, so a candidate written with null for the loader can be read
  // back.
  if (v.is_null()) {
    out.reset();
    return {};
  }
  if (!v.is_string()) return std::unexpected("invalid type: " + describe_json_value(v) + ", expected a string");
  out = v.get<std::string>();
  return {};
}

FieldResult read_u32(const Json& v, std::uint32_t& out) {
  // A non-negative integer may be held as signed or unsigned, so both forms are taken and then
  // compared as 64 bits before narrowing: 4294967296 is refused instead of becoming 0. A negative
  // such as -1 falls through to the invalid value message below, and a fraction or 3.0 to the
  // invalid type one.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    const std::uint64_t n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
    out = static_cast<std::uint32_t>(n);
    return {};
  }
  if (v.is_number_integer()) return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u32");
  return std::unexpected("invalid type: " + describe_json_value(v) + ", expected u32");
}

}  // namespace

std::expected<SubmissionCandidateDto, std::string> submission_candidate_from_json(const Json& value) {
  // Field order of the record; the array form uses the same order.
  static constexpr std::string_view FIELDS[] = {"schema", "template_hash", "template", "level",
                                                "source_format", "loader", "mc_version", "count"};
  SubmissionCandidateDto c;
  // The case numbers are positions in FIELDS, so a change to the order there must be made here
  // too, or values land in the wrong members.
  auto read_field = [&c](std::size_t index, const Json& v) -> FieldResult {
    switch (index) {
      case 0: return read_string(v, c.schema);
      case 1: return read_string(v, c.template_hash);
      case 2: return read_string(v, c.template_text);
      case 3: return read_string(v, c.level);
      case 4: return read_string(v, c.source_format);
      case 5: return read_optional_string(v, c.loader);
      case 6: return read_optional_string(v, c.mc_version);
      default: return read_u32(v, c.count);
    }
  };
  if (value.is_array()) {
    // The exact length is required before indexing, which keeps value[i] in range. An absent
    // loader or version therefore needs an explicit null in the array form.
    if (value.size() != std::size(FIELDS))
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected struct SubmissionCandidateDto with 8 elements");
    for (std::size_t i = 0; i < std::size(FIELDS); ++i)
      if (auto r = read_field(i, value[i]); !r) return std::unexpected(r.error());
    return c;
  }
  if (!value.is_object())
    return std::unexpected("invalid type: " + describe_json_value(value) + ", expected struct SubmissionCandidateDto");
  // Looking keys up in table order makes the reported error independent of the input's key order:
  // with `level` missing and a bad `count`, the message names `level`.
  for (std::size_t i = 0; i < std::size(FIELDS); ++i) {
    auto it = value.find(FIELDS[i]);
    if (it == value.end()) {
      if (i == 5 || i == 6) continue;  // loader and mc_version may be missing
      return std::unexpected("missing field `" + std::string(FIELDS[i]) + "`");
    }
    if (auto r = read_field(i, *it); !r) return std::unexpected(r.error());
  }
  return c;
}

}  // namespace nuvrel

// Wire records: every value the native side hands to the interface (command results, the progress event)
// and the body of a template submission, with their JSON form. This header holds what all records share;
// each family of records has its own header (wire_analysis.h, wire_history.h, wire_discovery.h,
// wire_submission.h).
//
// JSON form: one compact object per record, keys in declaration order, every key always present, an absent
// optional written as null. The records are plain values owned by whoever built them; the functions are
// pure and callable from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuvrel {

using Json = nlohmann::ordered_json;

// Compact JSON text of a value: no white space; quotation mark and reverse solidus escaped, \b \t \n \f \r,
// other characters below U+0020 as \u00xx (lower-case), everything else as UTF-8. Error: the writer's
// description, when a text is not valid UTF-8.
std::expected<std::string, std::string> wire_text(const Json& value);

// The shortest decimal text that reads back as the same single-precision value, with ".0" appended when it
// would otherwise look like an integer (1.0, 0.02, 0.0066666664); "null" when the value is not finite.
std::string float_text(float value);

// A JSON value described for an error text: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// For the records' writers and mappers: an optional text as a JSON string or null, and an owned copy of an
// optional view.
Json optional_text(const std::optional<std::string>& text);
Json optional_text(std::optional<std::string>&& text);  // the text moved into the value
std::optional<std::string> optional_owned(std::optional<std::string_view> text);

}  // namespace nuvrel

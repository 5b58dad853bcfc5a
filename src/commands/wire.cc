/*
 * Turns single values into JSON values or text for the record writers, and JSON values into
 * descriptions for error messages. Invalid UTF-8 is an error in `wire_text` but is replaced in
 * `describe_json_value`, which has to yield a text even for bad input.
 */
#include "commands/wire.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace nuvrel {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json optional_text(std::optional<std::string>&& text) { return text ? Json(std::move(*text)) : Json(nullptr); }

std::optional<std::string> optional_owned(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

std::expected<std::string, std::string> wire_text(const Json& value) {
  try {
    return value.dump();  // compact, UTF-8 kept, throws on invalid UTF-8
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string float_text(float value) {
  // JSON has no number form for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // Shortest text that reads back as the same float.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  // 1.0f is written as "1" and becomes "1.0"; "0.02" and "1e+10" already read as floating point
  // and stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // `dump` adds the quotation marks and the escapes.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "a value";
  }
}

}  // namespace nuvrel

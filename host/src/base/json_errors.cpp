#include "base/json_errors.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace jorvel {
namespace {

// Shortest text that reads back as the same double, never in exponent form, with ".0" added to
// a whole number so that it still reads as a floating point value. std::to_chars ignores the
// locale, so "1.5" never turns into "1,5".
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // 1e308 needs 309 digits; the smallest subnormal about 330 characters in fixed form.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc{} ? std::string(buffer, end) : std::string("0");
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// The string as a debugging view shows it: in double quotes, with quote, backslash and control
// characters escaped.
std::string debug_string(const std::string& value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': text += "\\\""; break;
      case '\\': text += "\\\\"; break;
      case '\n': text += "\\n"; break;
      case '\r': text += "\\r"; break;
      case '\t': text += "\\t"; break;
      case '\0': text += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          text += "\\u{";
          if (byte >= 0x10) text += kHex[byte >> 4];
          text += kHex[byte & 0xF];
          text += '}';
        } else {
          text += c;
        }
    }
  }
  text += '"';
  return text;
}

std::string kind_text(const Json& found) {
  switch (found.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(found.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(found.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(found.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_string(found.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unit value";
}

}  // namespace

std::string invalid_type_text(const Json& found, std::string_view expected) {
  std::string text = "invalid type: " + kind_text(found) + ", expected ";
  text += expected;
  return text;
}

std::string missing_field_text(std::string_view field) {
  std::string text = "missing field `";
  text += field;
  text += '`';
  return text;
}

}  // namespace jorvel

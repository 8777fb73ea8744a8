#pragma once
// The messages for a JSON value that has been parsed but does not fit the record it is read
// into. They carry no line or column: the value has no place in a text any more.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace jorvel {

// "invalid type: {kind}, expected {expected}", the kind named after the value found: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string invalid_type_text(const Json& found, std::string_view expected);

// "missing field `{field}`".
std::string missing_field_text(std::string_view field);

}  // namespace jorvel

#pragma once
// Key order matters on the bridge and in members.json, so every JSON value the host builds
// keeps its keys in insertion order.

#include <nlohmann/json.hpp>
#include <string>

namespace jorvel {

using Json = nlohmann::ordered_json;

// Compact text: no whitespace between tokens, non-ASCII written as its own UTF-8 bytes, "/" not
// escaped, control characters escaped. Strings reaching here are valid UTF-8 (every reader
// validates), so the strict handler never throws in practice.
inline std::string compact_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

}  // namespace jorvel

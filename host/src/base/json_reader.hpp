#pragma once
// One JSON reader for the whole host, so that every malformed JSON text (a command argument, a
// member list file) is reported in the same words and with the place of the fault.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace jorvel {

// Parses exactly one JSON value, with optional whitespace around it. On failure the text is
// "{message} at line {line} column {column}", e.g. "expected value at line 1 column 1" or
// "EOF while parsing a value at line 1 column 0". Lines and columns count from 1; the column is
// that of the last byte read (0 when the line had none). A byte-order mark is not whitespace.
Result<Json> parse_json(std::string_view text);

// The describer alone: the error text parse_json gives for `text`, or nothing when the describer
// finds no fault. It must agree with nlohmann-json on which texts are JSON (a test holds them to
// it); parse_json calls it only for texts nlohmann refuses or that hold a byte-order mark or NUL.
std::optional<std::string> describe_json_fault(std::string_view text);

// " at line {line} column {column}" for the place after the first `consumed` bytes of `text`,
// counted as parse_json counts them.
std::string json_place_text(std::string_view text, std::size_t consumed);

}  // namespace jorvel

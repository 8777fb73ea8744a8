/*
 * Checks parse_json's error texts, each a fixed message followed by "at line L column C",
 * including the depth limit. It also checks that valid input tolerates surrounding whitespace and
 * that a repeated key keeps its last value. Finally it checks the wording of invalid_type_text and
 * missing_field_text, naming each value found. Every case compares exact texts, so any change in
 * wording or place counting fails a row.
 */
#include "base/json_reader.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/json_errors.hpp"

namespace jorvel {
namespace {

struct BadJson {
  // A string_view, so the rows built with the sv suffix keep their embedded NUL and the bytes
  // after it.
  std::string_view text;
  const char* error;
};

// Each row names the fault and where it is; nlohmann's own wording must never show through.
TEST(ParseJson, FaultsAreNamedWithTheirPlace) {
  using namespace std::string_view_literals;
  const BadJson cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n  1,\n  ]", "trailing comma at line 3 column 3"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      // nlohmann skips a byte-order mark and stops at a NUL byte; neither is JSON.
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[]\0[1]"sv, "trailing characters at line 1 column 3"},
      {"[\0]"sv, "expected value at line 1 column 2"},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.ok()) << "accepted: " << text;
    EXPECT_EQ(parsed.error(), error) << "text: " << text;
  }
}

TEST(ParseJson, NestingBeyondTheLimitIsRefusedNotWalked) {
  // A deep text that is also broken must not exhaust the stack while its fault is described.
  const std::string deep(100000, '[');
  const auto parsed = parse_json(deep);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "recursion limit exceeded at line 1 column 128");
}

TEST(ParseJson, ReadsValuesWithSurroundingWhitespaceAndKeepsTheLastOfARepeatedKey) {
  const auto parsed = parse_json(" \t\r\n{\"b\":1,\"a\":[true,null,\"\\u3042\"],\"b\":2}\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(compact_text(*parsed), "{\"b\":2,\"a\":[true,null,\"あ\"]}");
}

TEST(JsonErrors, InvalidTypeNamesTheValueFound) {
  const struct {
    Json value;
    const char* text;
  } cases[] = {
      {Json(nullptr), "invalid type: null, expected a string"},
      {Json(true), "invalid type: boolean `true`, expected a string"},
      {Json(false), "invalid type: boolean `false`, expected a string"},
      {Json(5), "invalid type: integer `5`, expected a string"},
      {Json(-5), "invalid type: integer `-5`, expected a string"},
      {Json(std::numeric_limits<std::uint64_t>::max()),
       "invalid type: integer `18446744073709551615`, expected a string"},
      {Json(1.5), "invalid type: floating point `1.5`, expected a string"},
      {Json(2.0), "invalid type: floating point `2.0`, expected a string"},
      {Json(1e21), "invalid type: floating point `1000000000000000000000.0`, expected a string"},
      {Json("a\"b\\c\n"), "invalid type: string \"a\\\"b\\\\c\\n\", expected a string"},
      {Json::array(), "invalid type: sequence, expected a string"},
      {Json::object(), "invalid type: map, expected a string"},
  };
  // Floating values always show a decimal part, so 2.0 stays "2.0" and 1e21 is written out in
  // full. The largest uint64 is printed exactly, and strings are shown escaped and quoted. Arrays
  // are named "sequence" and objects "map".
  for (const auto& [value, text] : cases) EXPECT_EQ(invalid_type_text(value, "a string"), text);
  EXPECT_EQ(missing_field_text("name"), "missing field `name`");
}

}  // namespace
}  // namespace jorvel

// The JSON reader words its errors with a grammar walk of its own (the describer). It must agree
// with nlohmann-json about which texts are JSON, or a text would be refused with a made-up place
// or a faulty one let through. Random near-JSON texts, mutations of valid ones under a fixed
// seed, go through both.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/json_reader.hpp"

namespace jorvel {
namespace {

const std::vector<std::string> kSeeds = {
    R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})",
    R"([1,-0,0.5,-12.25e+3,1E-2,0e0,123456789012345678901234567890])",
    R"("esc \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 \u3042")",
    "{\"名前\":\"佐藤\",\"よみ\":\"さとう\",\"icon\":\"🐱\"}",
    " \t\r\n[ { } , [ ] , \"\" , 0 ]\n",
    R"([[[[[[{"x":[{"y":null}]}]]]]]])",
    R"({"due":"2026-12-17","tags":[],"n":1.0e10,"m":-1e-10})",
    "true",
    "null",
    "\"\"",
    "-1.5",
};

// Bytes that move a text across the grammar's edges: structure, literals' letters, number parts,
// escapes, whitespace and not-whitespace, and bytes of broken or overlong UTF-8.
constexpr std::array<char, 40> kAlphabet = {
    '{',  '}',  '[',  ']',  ',',  ':',  '"',  '\\', ' ',  '\n', '\t', '\r', '\f', '\v',
    '0',  '1',  '9',  '-',  '+',  '.',  'e',  'E',  't',  'r',  'u',  'f',  'a',  'l',
    's',  'n',  'x',  'U',  '/',  '\x7f', '\x80', '\xbf', '\xc0', '\xc3', '\xe3', '\xf5'};

std::string mutate(std::string text, std::mt19937& random) {
  auto pick = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const int steps = 1 + static_cast<int>(pick(3));
  for (int s = 0; s < steps; ++s) {
    const std::size_t at = text.empty() ? 0 : pick(text.size() + 1);
    switch (pick(5)) {
      case 0:  // delete a byte
        if (at < text.size()) text.erase(at, 1);
        break;
      case 1:  // insert a byte
        text.insert(at, 1, kAlphabet[pick(kAlphabet.size())]);
        break;
      case 2:  // replace a byte
        if (at < text.size()) text[at] = kAlphabet[pick(kAlphabet.size())];
        break;
      case 3:  // repeat a span
        if (at < text.size()) {
          const std::size_t length = 1 + pick(std::min<std::size_t>(8, text.size() - at));
          text.insert(at, text.substr(at, length));
        }
        break;
      default:  // cut the end off
        text.resize(at);
        break;
    }
  }
  return text;
}

bool nlohmann_accepts(std::string_view text) {
  try {
    const Json value = Json::parse(text);
    return !value.is_discarded();
  } catch (const Json::exception&) {
    return false;  // a syntax error, or a number out of range
  }
}

TEST(JsonReaderAgreement, DescriberAndNlohmannAgreeOnWhatIsJson) {
  std::mt19937 random(20261217);
  int disagreements = 0;
  int refused = 0;
  for (int i = 0; i < 60000 && disagreements < 5; ++i) {
    const std::string text = mutate(kSeeds[i % kSeeds.size()], random);
    // A byte-order mark or NUL byte is the describer's alone: nlohmann skips or stops at them.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string::npos) continue;
    const bool valid = nlohmann_accepts(text);
    const auto fault = describe_json_fault(text);
    refused += valid ? 0 : 1;
    if (valid == !fault.has_value()) continue;
    ++disagreements;
    ADD_FAILURE() << "nlohmann " << (valid ? "accepts" : "refuses") << " but the describer "
                  << (fault ? "says \"" + *fault + "\"" : std::string("finds no fault"))
                  << " for the text " << ::testing::PrintToString(text);
  }
  // The mutations must reach both sides of the line, or the comparison proves nothing.
  EXPECT_GT(refused, 10000);
  EXPECT_LT(refused, 55000);
}

TEST(JsonReaderAgreement, ByteOrderMarkAndNulAreAlwaysFaults) {
  for (const std::string& text : {std::string("\xEF\xBB\xBF{}"), std::string("{}\0", 3),
                                 std::string("[1,\0 2]", 7), std::string("\"a\0b\"", 5)}) {
    EXPECT_TRUE(describe_json_fault(text).has_value()) << ::testing::PrintToString(text);
    EXPECT_FALSE(parse_json(text).ok()) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace jorvel

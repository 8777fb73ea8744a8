#include "base/json_reader.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

namespace jorvel {
namespace {

// nlohmann-json does the parsing. Its own error texts, positions and a few of its leniencies
// (it skips a byte-order mark and stops at a NUL byte as if the text ended there) do not match
// what the page and other copies of the program expect, so a text that nlohmann refuses, or that
// holds one of those bytes, is walked once more by this describer. It builds no value: it only
// finds the first fault and names it, following the same grammar, in the wording users of the
// files see elsewhere.
struct Fault {
  const char* message;
  std::size_t consumed;  // bytes read up to and including the faulty one
};

class FaultFinder {
 public:
  explicit FaultFinder(std::string_view text) : text_(text) {}

  std::optional<Fault> run() {
    if (!value()) return fault_;
    if (peek_non_space()) return peek_fault("trailing characters");
    return std::nullopt;
  }

 private:
  // The deepest nesting described; deeper texts are refused rather than walked recursively.
  static constexpr int kDepthLimit = 128;

  bool at_end() const { return pos_ >= text_.size(); }
  unsigned char current() const { return static_cast<unsigned char>(text_[pos_]); }

  // A fault at the byte just read.
  bool fail(const char* message) {
    fault_ = Fault{message, pos_};
    return false;
  }
  // A fault at the byte about to be read (or at the end).
  Fault peek_fault(const char* message) const {
    return Fault{message, std::min(pos_ + 1, text_.size())};
  }
  bool fail_peek(const char* message) {
    fault_ = peek_fault(message);
    return false;
  }

  bool peek_non_space() {
    while (!at_end()) {
      const unsigned char c = current();
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++pos_;
    }
    return false;
  }

  bool value() {
    if (!peek_non_space()) return fail_peek("EOF while parsing a value");
    switch (current()) {
      case 'n': ++pos_; return ident("ull");
      case 't': ++pos_; return ident("rue");
      case 'f': ++pos_; return ident("alse");
      case '-': ++pos_; return number();
      case '"': ++pos_; return string();
      case '[': return array();
      case '{': return object();
      default:
        if (current() >= '0' && current() <= '9') return number();
        return fail_peek("expected value");
    }
  }

  bool ident(std::string_view rest) {
    for (const char expected : rest) {
      if (at_end()) return fail("EOF while parsing a value");
      const char c = text_[pos_++];
      if (c != expected) return fail("expected ident");
    }
    return true;
  }

  bool digits() {
    bool any = false;
    while (!at_end() && current() >= '0' && current() <= '9') {
      ++pos_;
      any = true;
    }
    return any;
  }

  bool number() {
    const std::size_t start = pos_ > 0 && text_[pos_ - 1] == '-' ? pos_ - 1 : pos_;
    if (!number_syntax()) return false;
    // nlohmann refuses a number too large for a double, and so does this describer.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string digits_text(text_.substr(start, pos_ - start));
    if (c_locale != nullptr && std::isinf(strtod_l(digits_text.c_str(), nullptr, c_locale))) {
      return fail("number out of range");
    }
    return true;
  }

  bool number_syntax() {
    if (at_end()) return fail("EOF while parsing a value");
    const unsigned char first = current();
    ++pos_;
    if (first == '0') {
      if (!at_end() && current() >= '0' && current() <= '9') return fail_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
      digits();
    } else {
      return fail("invalid number");
    }
    if (!at_end() && current() == '.') {
      ++pos_;
      if (!digits()) return fail_peek(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    if (!at_end() && (current() == 'e' || current() == 'E')) {
      ++pos_;
      if (!at_end() && (current() == '+' || current() == '-')) ++pos_;
      if (at_end()) return fail("EOF while parsing a value");
      const unsigned char c = current();
      ++pos_;
      if (c < '0' || c > '9') return fail("invalid number");
      digits();
    }
    return true;
  }

  // Four hex digits after "\u"; the value, or nothing after a fault.
  std::optional<unsigned> hex_escape() {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) {
        fail("EOF while parsing a string");
        return std::nullopt;
      }
      const char c = text_[pos_++];
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("invalid escape");
        return std::nullopt;
      }
      code = code * 16 + digit;
    }
    return code;
  }

  bool escape() {
    if (at_end()) return fail("EOF while parsing a string");
    const char c = text_[pos_++];
    switch (c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    const auto first = hex_escape();
    if (!first) return false;
    if (*first >= 0xDC00 && *first <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (*first < 0xD800 || *first > 0xDBFF) return true;
    if (at_end()) return fail("EOF while parsing a string");
    if (current() != '\\') return fail("unexpected end of hex escape");
    ++pos_;
    if (at_end()) return fail("EOF while parsing a string");
    if (text_[pos_++] != 'u') return fail("unexpected end of hex escape");
    const auto second = hex_escape();
    if (!second) return false;
    if (*second < 0xDC00 || *second > 0xDFFF) return fail("lone leading surrogate in hex escape");
    return true;
  }

  // Length of the well-formed UTF-8 sequence at pos_, or 0.
  std::size_t utf8_length() const {
    const unsigned char lead = current();
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return 0;
    }
    if (pos_ + length > text_.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text_[pos_ + i]);
      if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
  }

  bool string() {
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      const unsigned char c = current();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!escape()) return false;
      } else if (c < 0x20) {
        ++pos_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else if (c < 0x80) {
        ++pos_;
      } else {
        const std::size_t length = utf8_length();
        if (length == 0) {
          ++pos_;
          return fail("invalid unicode code point");
        }
        pos_ += length;
      }
    }
  }

  bool enter() {
    if (++depth_ >= kDepthLimit) return fail_peek("recursion limit exceeded");
    ++pos_;
    return true;
  }

  bool array() {
    if (!enter()) return false;
    for (bool first = true;; first = false) {
      if (!peek_non_space()) return fail_peek("EOF while parsing a list");
      if (current() == ']') break;
      if (!first) {
        if (current() != ',') return fail_peek("expected `,` or `]`");
        ++pos_;
        if (!peek_non_space()) return fail_peek("EOF while parsing a value");
        if (current() == ']') return fail_peek("trailing comma");
      }
      if (!value()) return false;
    }
    ++pos_;
    --depth_;
    return true;
  }

  bool object() {
    if (!enter()) return false;
    for (bool first = true;; first = false) {
      if (!peek_non_space()) return fail_peek("EOF while parsing an object");
      if (current() == '}') break;
      if (!first) {
        if (current() != ',') return fail_peek("expected `,` or `}`");
        ++pos_;
        if (!peek_non_space()) return fail_peek("EOF while parsing a value");
        if (current() == '}') return fail_peek("trailing comma");
      }
      if (current() != '"') return fail_peek("key must be a string");
      ++pos_;
      if (!string()) return false;
      if (!peek_non_space()) return fail_peek("EOF while parsing an object");
      if (current() != ':') return fail_peek("expected `:`");
      ++pos_;
      if (!value()) return false;
    }
    ++pos_;
    --depth_;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::optional<Fault> fault_;
};

}  // namespace

// Line and column of the last byte read: lines count from 1, columns count bytes from 1, and a
// fault right after a line feed is at column 0 of the next line.
std::string json_place_text(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  const std::string_view before = text.substr(0, consumed);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

namespace {

Error fault_error(std::string_view text, const Fault& fault) {
  return Error{std::string(fault.message) + json_place_text(text, fault.consumed)};
}

bool has_bom_or_nul(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> describe_json_fault(std::string_view text) {
  const auto fault = FaultFinder(text).run();
  if (!fault) return std::nullopt;
  return fault_error(text, *fault).text;
}

Result<Json> parse_json(std::string_view text) {
  if (!has_bom_or_nul(text)) {
    try {
      return Json::parse(text);
    } catch (const Json::parse_error& error) {
      if (const auto fault = FaultFinder(text).run()) return fault_error(text, *fault);
      // Both readers follow the same grammar, so this is not expected; keep nlohmann's place.
      return fault_error(text, Fault{"expected value", error.byte});
    } catch (const Json::exception&) {
      // A number out of range is nlohmann's only other refusal; the describer places it.
      if (const auto fault = FaultFinder(text).run()) return fault_error(text, *fault);
      return fault_error(text, Fault{"number out of range", text.size()});
    }
  }
  if (const auto fault = FaultFinder(text).run()) return fault_error(text, *fault);
  // Unreachable in practice: a byte-order mark or a bare NUL byte is always a fault.
  return fault_error(text, Fault{"expected value", 1});
}

}  // namespace jorvel

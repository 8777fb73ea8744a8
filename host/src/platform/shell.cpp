/*
 * Parses strict semantic version strings and builds the error text for calls that no handler
 * takes. SemanticVersion::parse first cuts off the build part after the first "+", then the
 * pre-release after the first "-" of what is left. It then splits the rest on two dots into three
 * numbers, each checked by parse_number.
 */
#include "platform/shell.hpp"

#include <charconv>

namespace jorvel::platform {

std::string no_handler_text(const std::string& name) {
  return "Command " + name + " not found";
}

namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  // Rejects empty text and leading zeros such as "01"; "0" on its own is accepted.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // from_chars reports values beyond 64 bits as out of range, and ptr == end rejects trailing text
  // such as "1a".
  return ec == std::errc() && ptr == end;
}

// Dot-separated parts, each non-empty and made only of ASCII letters, digits and "-"; "a..b" and
// "a." fail.
bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  const auto invalid = [&] { return Error{"invalid semantic version: " + std::string(text)}; };
  SemanticVersion v;
  auto core = text;
  // The "+" is cut first, so in "1.0.0-rc+b-1" the text "b-1" becomes the build and "rc" the
  // pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build)) return invalid();
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return invalid();
    core = core.substr(0, dash);
  }
  const auto dot1 = core.find('.');
  if (dot1 == std::string_view::npos) return invalid();
  const auto dot2 = core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return invalid();
  if (!parse_number(core.substr(0, dot1), v.major) ||
      !parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_number(core.substr(dot2 + 1), v.patch)) {
    return invalid();
  }
  return v;
}

}  // namespace jorvel::platform

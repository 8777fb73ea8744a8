/*
 * Builds a launch agent's property list as one text, writing the fixed keys literally and every
 * caller-given text through a single checked, escaping writer. A text that is not valid UTF-8 or
 * holds a forbidden control character fails the whole build. The path helper only joins folder
 * names.
 */
#include "macos/launch_agent_plist.hpp"

#include "base/utf8.hpp"

namespace jorvel::macos {

namespace {

// XML 1.0 allows no control characters but tab, line feed and carriage return.
bool has_xml_forbidden_control(std::string_view text) {
  for (unsigned char c : text) {
    // Reading the bytes as unsigned keeps UTF-8 bytes of 0x80 and above from counting as negative
    // values below 0x20, so only ASCII controls fail here.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  }
  return false;
}

Result<void> append_string(std::string& out, std::string_view indent, std::string_view text) {
  if (!is_valid_utf8(text)) return Error{"launch agent text is not valid UTF-8"};
  if (has_xml_forbidden_control(text)) {
    return Error{"launch agent text holds a control character a property list cannot carry"};
  }
  out += indent;
  out += "<string>";
  // Element text needs only these three escaped; quotes pass through unchanged, so a<b"c is
  // written as a&lt;b"c.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  out += "</string>\n";
  return {};
}

}  // namespace

std::filesystem::path launch_agent_plist_path(const std::filesystem::path& home,
                                              std::string_view product_name) {
  std::string file_name{product_name};
  file_name += ".plist";
  return home / "Library" / "LaunchAgents" / file_name;
}

Result<std::string> launch_agent_plist_text(std::string_view product_name, std::string_view program,
                                            const std::vector<std::string>& args) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>AssociatedBundleIdentifiers</key>\n"
      "\t<array/>\n"
      "\t<key>Label</key>\n";
  // The product name is both the Label and the plist's file name; any failing text returns at once
  // and the partial text is dropped.
  if (auto r = append_string(out, "\t", product_name); !r) return Error{r.error()};
  out += "\t<key>ProgramArguments</key>\n\t<array>\n";
  if (auto r = append_string(out, "\t\t", program); !r) return Error{r.error()};
  for (const auto& arg : args) {
    if (auto r = append_string(out, "\t\t", arg); !r) return Error{r.error()};
  }
  out +=
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

}  // namespace jorvel::macos

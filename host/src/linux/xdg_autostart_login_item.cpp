#include "linux/xdg_autostart_login_item.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace jorvel::linux {

namespace {

// Characters that make the Exec rules require an argument to be quoted.
constexpr std::string_view kExecReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quote_exec_argument(const std::string& arg, bool always_quote) {
  std::string out;
  const bool needs_quotes =
      always_quote || arg.empty() || arg.find_first_of(kExecReserved) != std::string::npos;
  if (needs_quotes) out += '"';
  for (char c : arg) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';  // a lone '%' would start a field code
    out += c;
  }
  if (needs_quotes) out += '"';
  return out;
}

// The general escapes of desktop-entry string values; for Exec they apply on top of the quoting.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The keys by which desktops switch a start-up program off in the user's own entry (their
// session settings write them there); the entry we write keeps them as the desktop left them.
constexpr std::string_view kDesktopSwitchKeys[] = {"Hidden", "X-GNOME-Autostart-enabled"};
// An autostart entry is a few hundred bytes; anything far larger is not one of ours to read.
constexpr off_t kMaxOldEntryBytes = 64 * 1024;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The old entry's text, or nothing when there is none or it cannot be read as a small regular
// file: renewing the entry then goes on without it.
std::optional<std::string> read_old_entry(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxOldEntryBytes) {
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string desktop_switch_lines(std::string_view old_entry) {
  std::string values[std::size(kDesktopSwitchKeys)];
  bool present[std::size(kDesktopSwitchKeys)] = {};
  bool in_main_group = false;
  while (!old_entry.empty()) {
    const std::size_t end = old_entry.find('\n');
    std::string_view line = old_entry.substr(0, end);
    old_entry.remove_prefix(end == std::string_view::npos ? old_entry.size() : end + 1);
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_main_group || equals == std::string_view::npos) continue;
    const std::string_view key = trim_blanks(line.substr(0, equals));
    const std::string_view value = trim_blanks(line.substr(equals + 1));
    if (!is_valid_utf8(value) || value.find_first_of("\r\n") != std::string_view::npos) continue;
    for (std::size_t i = 0; i < std::size(kDesktopSwitchKeys); ++i) {
      if (key == kDesktopSwitchKeys[i]) {  // a later line wins, as desktop-entry readers read it
        values[i] = std::string(value);
        present[i] = true;
      }
    }
  }
  std::string lines;
  for (std::size_t i = 0; i < std::size(kDesktopSwitchKeys); ++i) {
    if (!present[i]) continue;
    lines += kDesktopSwitchKeys[i];
    lines += '=';
    lines += values[i];
    lines += '\n';
  }
  return lines;
}

namespace {

// Creates `dir` and its missing parents (0777 less the umask).
Result<void> make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return os_error(ec);
  return {};
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::string display_name, std::string file_name,
                                             std::vector<std::string> args)
    : XdgAutostartLoginItem(std::move(display_name), std::move(file_name), std::move(args), {}) {}

XdgAutostartLoginItem::XdgAutostartLoginItem(std::string display_name, std::string file_name,
                                             std::vector<std::string> args,
                                             std::string program_path)
    : display_name_(std::move(display_name)),
      file_name_(std::move(file_name)),
      args_(std::move(args)),
      program_path_(std::move(program_path)) {}

Result<std::filesystem::path> XdgAutostartLoginItem::entry_path() const {
  auto dir = xdg_autostart_dir();
  if (!dir) return Error{dir.error()};
  return *dir / file_name_;
}

Result<void> XdgAutostartLoginItem::enable() {
  std::string program = program_path_;
  if (program.empty()) {
    auto canonical = canonical_program_path();
    if (!canonical) return Error{canonical.error()};
    program = std::move(*canonical);
  }
  auto text = desktop_entry_text(display_name_, program, args_);
  if (!text) return Error{text.error()};
  auto path = entry_path();
  if (!path) return Error{path.error()};
  // Renewed at every start, but a desktop's "off" switch in the entry is the user's choice.
  if (auto old_entry = read_old_entry(*path)) *text += desktop_switch_lines(*old_entry);
  if (auto made = make_dirs(path->parent_path()); !made) return made;
  // Written beside the target and renamed over it, so a reader never sees half an entry.
  return replace_file(path->string(), *text);
}

Result<void> XdgAutostartLoginItem::disable() {
  auto path = entry_path();
  if (!path) return Error{path.error()};
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return os_error(errno);
  return {};
}

Result<bool> XdgAutostartLoginItem::is_enabled() {
  auto path = entry_path();
  if (!path) return Error{path.error()};
  struct stat info {};
  if (::stat(path->c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return os_error(errno);
}

Result<std::filesystem::path> xdg_autostart_dir() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // The base-directory rules say a relative value is invalid and must be ignored.
  if (config_home != nullptr && config_home[0] == '/') {
    return std::filesystem::path(config_home) / "autostart";
  }
  const char* home = std::getenv("HOME");
  std::string home_dir;
  if (home != nullptr && home[0] != '\0') {
    home_dir = home;
  } else {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
      return Error{"the home folder is unknown: HOME is not set"};
    }
    home_dir = entry->pw_dir;
  }
  return std::filesystem::path(home_dir) / ".config" / "autostart";
}

std::string desktop_exec_value(const std::string& program, const std::vector<std::string>& args) {
  // The program is always quoted: launchers differ in how they split an unquoted path.
  std::string exec = quote_exec_argument(program, true);
  for (const auto& arg : args) {
    exec += ' ';
    exec += quote_exec_argument(arg, false);
  }
  return escape_string_value(exec);
}

Result<std::string> desktop_entry_text(const std::string& display_name, const std::string& program,
                                       const std::vector<std::string>& args) {
  if (!is_valid_utf8(display_name) || !is_valid_utf8(program)) {
    return Error{"autostart entry text is not valid UTF-8"};
  }
  for (const auto& arg : args) {
    if (!is_valid_utf8(arg)) return Error{"autostart entry text is not valid UTF-8"};
  }
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=";
  text += escape_string_value(display_name);
  text += "\nExec=";
  text += desktop_exec_value(program, args);
  text += "\nTerminal=false\n";
  return text;
}

Result<std::string> canonical_program_path() {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath("/proc/self/exe", nullptr),
                                                       &std::free);
  if (!resolved) return os_error(errno);
  return std::string(resolved.get());
}

}  // namespace jorvel::linux

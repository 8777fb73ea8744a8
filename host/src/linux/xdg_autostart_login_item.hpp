#pragma once
// Start at login on Linux desktops: an XDG autostart entry of the current user
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) that runs the program's canonical path
// with a fixed argument list.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/login_item.hpp"

namespace jorvel::linux {

class XdgAutostartLoginItem : public platform::LoginItem {
 public:
  // `file_name` is the entry's name inside the autostart folder, e.g. "com.example.app.desktop".
  XdgAutostartLoginItem(std::string display_name, std::string file_name,
                        std::vector<std::string> args);
  // As above with a fixed program path instead of this process's executable.
  XdgAutostartLoginItem(std::string display_name, std::string file_name,
                        std::vector<std::string> args, std::string program_path);

  // Writes the entry whole, replacing an older one; creates the folder when missing. The older
  // entry's desktop switch (desktop_switch_lines) is carried over unchanged.
  Result<void> enable() override;
  // Removes the entry; an entry that is already gone is no failure.
  Result<void> disable() override;
  Result<bool> is_enabled() override;

  // Where the entry is, from the environment at the time of the call.
  Result<std::filesystem::path> entry_path() const;

 private:
  std::string display_name_;
  std::string file_name_;
  std::vector<std::string> args_;
  std::string program_path_;  // empty: this process's executable
};

// The per-user autostart folder as the XDG base-directory rules give it: $XDG_CONFIG_HOME when it
// is an absolute path, else $HOME/.config (the password database's home when HOME is unset).
Result<std::filesystem::path> xdg_autostart_dir();

// The Exec value of a desktop entry running `program` with `args`: each argument quoted when the
// Exec rules require it, '%' doubled, then escaped as a desktop-entry string.
std::string desktop_exec_value(const std::string& program, const std::vector<std::string>& args);

// The whole entry. Fails when a text is not valid UTF-8, which the format requires.
Result<std::string> desktop_entry_text(const std::string& display_name, const std::string& program,
                                       const std::vector<std::string>& args);

// The lines of an existing entry's main group by which a desktop has switched the start-up
// program off or on (Hidden, X-GNOME-Autostart-enabled), as "Key=value\n" lines to append to a
// renewed entry; empty when it has none.
std::string desktop_switch_lines(std::string_view old_entry);

// The canonical path of the running executable.
Result<std::string> canonical_program_path();

}  // namespace jorvel::linux

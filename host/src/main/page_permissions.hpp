#pragma once
// The service commands of the shell that the page may call: reading the program's name and
// version and the state of its window, from the window `main` and the shell's own page only.
// Changing the window and everything of start at login stay refused. Fixed when the program is
// built; the page's own work needs none of them.

#include <array>
#include <string_view>

#include "platform/permission_tables.hpp"

namespace jorvel {

namespace page_permissions_detail {

inline constexpr std::array<std::string_view, 1> kWindows{"main"};

constexpr platform::Grant grant(std::string_view service, std::string_view command) {
  return platform::Grant{service, command, kWindows, {}, platform::OriginKind::Local};
}

// By service, then by command name.
inline constexpr std::array kGrants{
    grant("app", "identifier"),    grant("app", "name"),
    grant("app", "shell_version"), grant("app", "version"),
    grant("window", "inner_size"), grant("window", "is_focused"),
    grant("window", "is_visible"), grant("window", "outer_position"),
    grant("window", "title"),
};

}  // namespace page_permissions_detail

inline constexpr platform::PermissionTables kPagePermissions{page_permissions_detail::kGrants, {}};

}  // namespace jorvel

#pragma once
// The check the shell makes before any of its service commands runs for the page.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/permission_tables.hpp"

namespace jorvel::page_services {

// A service command as the page names it: "{service}|{command}", e.g. "window|hide". None of the
// program's own commands can take this form: their names are lower-snake-case words.
struct ServiceCommandName {
  std::string_view service;
  std::string_view command;
};

inline constexpr char kServiceSeparator = '|';

// The parts of a name of the service form (split at its first "|"), or nothing for any other
// name. Either part may be empty; such a name matches no grant.
std::optional<ServiceCommandName> parse_service_command_name(std::string_view name);

// Who is calling: the labels of the calling window and web view, and where the page comes from.
struct ServiceCaller {
  std::string_view window_label;
  std::string_view webview_label;
  platform::OriginKind origin = platform::OriginKind::Remote;
};

// Allowed when a grant names the command, its origin kind is the caller's and one of its window
// patterns matches the window label or one of its web-view patterns the web-view label, and no
// denial matches the call in the same way. Refused with "{service}|{command} not allowed".
Result<void> check_service_call(const platform::PermissionTables& tables, ServiceCommandName name,
                                const ServiceCaller& caller);

std::string not_allowed_text(ServiceCommandName name);

}  // namespace jorvel::page_services

/*
 * Checks a page's call of a service command against the permission tables. A call passes only when
 * some grant names its service, command and the caller's origin, and one of that grant's window or
 * web-view patterns matches the caller's label. It must also match no denial in the same way.
 */
#include "page_services/permission_check.hpp"

#include <algorithm>
#include <span>

#include "page_services/label_pattern.hpp"

namespace jorvel::page_services {

namespace {

bool any_matches(std::span<const std::string_view> patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](std::string_view pattern) { return label_matches(pattern, label); });
}

// Window and web-view patterns are alternatives; an entry whose two lists are both empty never
// applies.
bool applies(const platform::Grant& entry, ServiceCommandName name, const ServiceCaller& caller) {
  return entry.service == name.service && entry.command == name.command &&
         entry.origin == caller.origin &&
         (any_matches(entry.windows, caller.window_label) ||
          any_matches(entry.webviews, caller.webview_label));
}

bool any_applies(std::span<const platform::Grant> entries, ServiceCommandName name,
                 const ServiceCaller& caller) {
  return std::any_of(entries.begin(), entries.end(),
                     [&](const platform::Grant& entry) { return applies(entry, name, caller); });
}

}  // namespace

std::optional<ServiceCommandName> parse_service_command_name(std::string_view name) {
  const auto separator = name.find(kServiceSeparator);
  if (separator == std::string_view::npos) return std::nullopt;
  // Splits at the first separator, so the command part may contain more separators; an empty
  // service or command still parses.
  return ServiceCommandName{name.substr(0, separator), name.substr(separator + 1)};
}

Result<void> check_service_call(const platform::PermissionTables& tables, ServiceCommandName name,
                                const ServiceCaller& caller) {
  // A matching denial overrides any grant.
  if (!any_applies(tables.grants, name, caller) || any_applies(tables.denials, name, caller)) {
    return Error{not_allowed_text(name)};
  }
  return {};
}

std::string not_allowed_text(ServiceCommandName name) {
  std::string text(name.service);
  text += kServiceSeparator;
  text += name.command;
  text += " not allowed";
  return text;
}

}  // namespace jorvel::page_services

#pragma once
// What the shell's own service commands are checked against and what they report: fixed for the
// life of the shell. Empty, it grants nothing.

#include <string_view>

#include "page_services/page_origin.hpp"
#include "platform/permission_tables.hpp"

namespace jorvel::page_services {

// What the application service reports.
struct ShellInfo {
  std::string_view name;
  std::string_view version;
  std::string_view identifier;
  std::string_view shell_version;  // the version of the shell's web-view engine
};

struct ServiceContext {
  platform::PermissionTables tables;
  ShellInfo info;
  LocalSite site;  // where the shell's own page comes from
};

}  // namespace jorvel::page_services

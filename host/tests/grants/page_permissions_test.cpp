// The program's own grants: what the page may call, and that every grant names a command the
// shell's services really offer.

#include "main/page_permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "page_services/permission_check.hpp"
#include "page_services/service_commands.hpp"

namespace jorvel {
namespace {

using platform::OriginKind;
using page_services::ServiceCaller;

// A grant with another window label, a web-view pattern or a remote origin would widen what the
// page may call, so each of these is pinned here; offers_service_command rejects grants for
// commands that no service answers.
TEST(PagePermissions, EveryGrantIsForTheMainWindowOnTheLocalPageAndNamesAnOfferedCommand) {
  ASSERT_FALSE(kPagePermissions.grants.empty());
  EXPECT_TRUE(kPagePermissions.denials.empty());
  // Each grant's service and command pair is compared with the one before through std::tie, so the
  // table must be strictly ascending: app|name then app|version passes, while a repeated or
  // reversed pair fails.
  const platform::Grant* previous = nullptr;
  for (const auto& grant : kPagePermissions.grants) {
    const std::string name = std::string(grant.service) + "|" + std::string(grant.command);
    // ASSERT stops this test before windows[0] is read from an empty list.
    ASSERT_EQ(grant.windows.size(), 1u) << name;
    EXPECT_EQ(grant.windows[0], "main") << name;
    EXPECT_TRUE(grant.webviews.empty()) << name;
    EXPECT_EQ(grant.origin, OriginKind::Local) << name;
    EXPECT_TRUE(page_services::offers_service_command({grant.service, grant.command})) << name;
    if (previous != nullptr) {
      EXPECT_LT(std::tie(previous->service, previous->command),
                std::tie(grant.service, grant.command))
          << name << " out of order or repeated";
    }
    previous = &grant;
  }
}

// The refused list covers every window change and all autostart commands, is_enabled included
// although it only reads, for the same main window on the local page that the granted reads are
// allowed to.
TEST(PagePermissions, GrantReadingAndRefuseChangingTheWindowAndStartAtLogin) {
  const ServiceCaller main_page{"main", "main", OriginKind::Local};
  const char* granted[] = {
      "app|name",          "app|version",       "app|identifier",        "app|shell_version",
      "window|title",      "window|inner_size", "window|outer_position", "window|is_visible",
      "window|is_focused",
  };
  const char* refused[] = {
      "window|hide",      "window|show",       "window|close",         "window|set_size",
      "autostart|enable", "autostart|disable", "autostart|is_enabled",
  };
  for (std::string_view name : granted) {
    EXPECT_TRUE(page_services::check_service_call(
        kPagePermissions, *page_services::parse_service_command_name(name), main_page))
        << name;
  }
  for (std::string_view name : refused) {
    EXPECT_FALSE(page_services::check_service_call(
        kPagePermissions, *page_services::parse_service_command_name(name), main_page))
        << name;
  }
}

}  // namespace
}  // namespace jorvel

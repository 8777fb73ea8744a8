/*
 * Fills an AppContext from the program's constants: app identity, one main window, build settings,
 * package version, window icon, page permissions, the given page table and the service scripts.
 */
#include "main/context.hpp"

#include "main/page_permissions.hpp"
#include "main/window_icon.hpp"
#include "page_services/service_scripts.hpp"

namespace jorvel {

Result<AppContext> build_context(std::unique_ptr<const PageTable> pages) {
  AppContext context;
  auto& config = context.config;
  config.app = {kProductName, kVersion, kIdentifier};

  platform::WindowDefinition main_window;
  main_window.label = kMainWindowLabel;
  main_window.page = "index.html";
  main_window.title = kProductName;
  main_window.width = kMainWindowWidth;
  main_window.height = kMainWindowHeight;
  // This is the only window defined here: label "main", page index.html, and a size of 320 by 480.
  config.windows.push_back(std::move(main_window));

  config.security = platform::SecuritySettings{};
  config.global_script_object = true;
  config.private_platform_api = false;
  config.build.page_folder = "../src";
  config.build.icons = {"icons/32x32.png",  "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.icns", "icons/icon.ico",    "icons/icon.png"};

  auto version = platform::SemanticVersion::parse(kVersion);
  if (!version) return Error{version.error()};
  context.package = {kProductName, std::move(version).value(), "", "", kPackageName};

  context.window_icon = window_icon();
  context.permissions = kPagePermissions;
  // Ownership of the page table moves into the context, so the caller's pointer is left null.
  context.pages = std::move(pages);
  // The shell's core script first: the service scripts attach to the object it makes.
  context.service_scripts = {page_services::shell_services_script(),
                             page_services::autostart_service_script()};
  return context;
}

}  // namespace jorvel

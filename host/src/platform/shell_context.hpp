#pragma once
// The constant start-up record the shell is built from: what the program is called, its one
// window, the page it shows, its icon, the page's permission tables and the scripts the shell
// adds to the page. Every value is fixed when the program is built.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/image.hpp"
#include "platform/permission_tables.hpp"

namespace jorvel::platform {

struct AppRecord {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct WindowDefinition {
  std::string label;
  std::string page;  // a path of the page table, without its leading "/"
  std::string title;
  double width = 0;   // content area, logical pixels
  double height = 0;  // content area, logical pixels
  bool resizable = true;
  // GTK 3 has no switch for these two: the Linux shell leaves them to the window manager.
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool private_browsing = false;
  // WebKitGTK binds no zoom keys of its own, so off needs nothing applied on Linux.
  bool zoom_hotkeys = false;
  bool devtools = false;
};

// The Linux shell adds no policy header, freezes nothing and serves no local files, so it has
// nothing to apply these to; they record what the program is built with.
struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: the page carries none either
  bool freeze_prototype = false;
  bool local_file_protocol = false;  // the page may not read the user's files through the shell
};

// Used when the program is built (CMake embeds the page and installs the icons), never at run
// time.
struct BuildItems {
  std::string page_folder;
  std::vector<std::string> icons;
};

struct AppConfig {
  AppRecord app;
  std::vector<WindowDefinition> windows;
  SecuritySettings security;
  // The shell adds the service scripts (AppContext::service_scripts) because this is on.
  bool global_script_object = true;
  // The Linux shell has no private window interface to use.
  bool private_platform_api = false;
  BuildItems build;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  // Strict "MAJOR.MINOR.PATCH[-pre][+build]" with no leading zeros in the numbers.
  static Result<SemanticVersion> parse(std::string_view text);
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One page the shell can serve: its bytes as the web view gets them and their media type.
struct Page {
  std::string bytes;
  std::string mime_type;
};

// The pages the shell serves, by path ("/index.html"). The stored form is the source's own.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // The page, or nothing when no entry has that path; an error when the stored entry cannot be
  // turned back into the page.
  virtual Result<std::optional<Page>> load(std::string_view path) const = 0;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  // No application icon apart from the window's: the Linux shell has no Dock icon to give it.
  std::optional<Image> app_icon;
  std::optional<Image> window_icon;
  // None in the record: the start-up hook builds the tray with the window icon.
  std::optional<Image> tray_icon;
  PermissionTables permissions;
  std::unique_ptr<const PageSource> pages;
  // Added to the page at document start after the bridge script, in this order; constant data.
  std::vector<std::string_view> service_scripts;

  const WindowDefinition* window(std::string_view label) const {
    for (const auto& w : config.windows) {
      if (w.label == label) return &w;
    }
    return nullptr;
  }
};

}  // namespace jorvel::platform

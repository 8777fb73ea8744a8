#pragma once
// Which of the shell's own service commands the page may call. The program fixes the tables when
// it is built (constant data referenced in place); the shell's call routing (route_page_call)
// consults them before any service command runs. Empty tables grant nothing.

#include <span>
#include <string_view>

namespace jorvel::platform {

// Where the calling page comes from: the page that the shell serves from its page table, or
// anything else.
enum class OriginKind { Local, Remote };

// One service command the page may call, and from where.
struct Grant {
  std::string_view service;
  std::string_view command;
  // Patterns matched against the calling window's label; "*" and "?" are wildcards.
  std::span<const std::string_view> windows;
  // Patterns matched against the calling web view's label.
  std::span<const std::string_view> webviews;
  OriginKind origin = OriginKind::Local;
};

struct PermissionTables {
  std::span<const Grant> grants;
  // A denial matching a call refuses it even when a grant allows it.
  std::span<const Grant> denials;
};

}  // namespace jorvel::platform

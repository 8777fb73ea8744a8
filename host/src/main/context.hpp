#pragma once
// The program's constant start-up context.

#include <memory>

#include "base/result.hpp"
#include "main/app_info.hpp"
#include "main/page_table.hpp"
#include "platform/shell_context.hpp"

namespace jorvel {

using platform::AppContext;

inline constexpr const char* kMainWindowLabel = "main";
inline constexpr double kMainWindowWidth = 320.0;
inline constexpr double kMainWindowHeight = 480.0;

// Assembles the context around the page table it is given; it reads nothing else. Fails only if
// a constant of the program is malformed (the version text).
Result<AppContext> build_context(std::unique_ptr<const PageTable> pages);

}  // namespace jorvel

#pragma once
// The page is served from the page table under a URI scheme of the program's own with a fixed
// host, "jorvel://app/index.html": a real origin, so the page gets local storage that lasts,
// without a file on disk or a local server.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/shell_context.hpp"

namespace jorvel::gtk {

inline constexpr std::string_view kPageScheme = "jorvel";
inline constexpr std::string_view kPageHost = "app";

// "jorvel://app/" followed by the page path (without its leading "/").
std::string page_url(std::string_view page);

// True for an address of the program's own pages (scheme, host, then a path); false for every
// other address, one with user information or a port included.
bool is_page_url(std::string_view url);

// Registers the scheme on the context and serves `pages` through it. `pages` must outlive the
// context. Registering the scheme as secure gives the page a secure context like https would.
void register_page_scheme(WebKitWebContext* context, const platform::PageSource& pages);

}  // namespace jorvel::gtk

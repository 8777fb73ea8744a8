#pragma once
// Telling the shell's own page from any other page that might call the bridge.

#include <functional>
#include <string_view>

#include "platform/permission_tables.hpp"

namespace jorvel::page_services {

// Where the shell serves its pages from: its own URI scheme and host, and the paths its page
// table holds.
struct LocalSite {
  std::string_view scheme;
  std::string_view host;
  std::function<bool(std::string_view path)> serves;
};

// Local when the page's URL is "{scheme}://{host}{path}" with a path the site serves (a query or
// a fragment after it does not matter); remote for everything else, a URL with user information
// or a port included. Scheme and host compare without regard to ASCII case, the path exactly.
platform::OriginKind page_origin(std::string_view url, const LocalSite& site);

}  // namespace jorvel::page_services

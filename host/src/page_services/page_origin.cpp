/*
 * Decides whether a URL belongs to the shell's own site. The URL is split into scheme, authority
 * and path at the first "://" and at the first '/', '?' or '#' after it, and each part is compared
 * with the LocalSite.
 */
#include "page_services/page_origin.hpp"

namespace jorvel::page_services {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Locale-free on purpose: schemes and hosts are ASCII, and tolower() follows LC_CTYPE.
bool same_ascii_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

platform::OriginKind page_origin(std::string_view url, const LocalSite& site) {
  constexpr std::string_view kSeparator = "://";
  const auto colon = url.find(kSeparator);
  // A site without a serves function counts as serving nothing.
  if (colon == std::string_view::npos || !site.serves) return platform::OriginKind::Remote;
  const auto scheme = url.substr(0, colon);
  auto rest = url.substr(colon + kSeparator.size());
  const auto path_start = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, path_start);
  if (path_start == std::string_view::npos || rest[path_start] != '/') return platform::OriginKind::Remote;
  auto path = rest.substr(path_start);
  // "/index.html?x#y" is checked as "/index.html".
  path = path.substr(0, path.find_first_of("?#"));
  if (!same_ascii_insensitive(scheme, site.scheme) ||
      !same_ascii_insensitive(authority, site.host)) {
    return platform::OriginKind::Remote;
  }
  return site.serves(path) ? platform::OriginKind::Local : platform::OriginKind::Remote;
}

}  // namespace jorvel::page_services

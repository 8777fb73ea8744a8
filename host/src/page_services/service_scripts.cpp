/*
 * Hands out the embedded service scripts as text, viewing the built-in bytes in place without
 * copying them.
 */
#include "page_services/service_scripts.hpp"

#include <cstdint>
#include <span>

namespace jorvel::page_services {

namespace embedded {
// Generated at build time from service_scripts/*.js.
std::span<const std::uint8_t> shell_services_js() noexcept;
std::span<const std::uint8_t> autostart_service_js() noexcept;
}  // namespace embedded

namespace {

// Same bytes and same length, read as chars; no terminator is added, so the view must not be
// passed on as a C string.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view shell_services_script() { return text_of(embedded::shell_services_js()); }
std::string_view autostart_service_script() { return text_of(embedded::autostart_service_js()); }

}  // namespace jorvel::page_services

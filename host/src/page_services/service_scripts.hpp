#pragma once
// The scripts the shell adds to the page for its own services (constant data built into the
// program), in the order they must run: the shell's core script, which makes the global object,
// then each registered service's script, which attaches to it.

#include <string_view>

namespace jorvel::page_services {

// Defines `jorvelShell` with the application and window operations.
std::string_view shell_services_script();
// Attaches the start-at-login operations to `jorvelShell`.
std::string_view autostart_service_script();

}  // namespace jorvel::page_services

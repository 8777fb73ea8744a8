#pragma once
// The shell's own service commands for the page, beside the program's commands: application
// information ("app|…"), the calling window's state and changes ("window|…") and start at login
// ("autostart|…"). Each call is checked against the permission tables first; a refused call
// never reaches its service.

#include <string_view>

#include "platform/application.hpp"
#include "page_services/page_origin.hpp"
#include "page_services/permission_check.hpp"
#include "page_services/service_context.hpp"
#include "platform/shell.hpp"

namespace jorvel::page_services {

// True for a name of the service form ("{service}|{command}"); such a name never goes to the
// program's command handler.
bool is_service_command(std::string_view name);

// Whether one of the services offers this command.
bool offers_service_command(ServiceCommandName name);

// The caller of a page call: its window, that window's one web view (labelled like the window)
// and the origin kind of the page's address.
ServiceCaller caller_of(const platform::PageCall& call, const LocalSite& site);

// Answers one page call of the service form, always exactly once: refused with the check's text
// unless the tables allow it for this caller; then carried out on the application, the caller's
// window or the login item, synchronously on the calling thread.
void run_service_command(platform::Application& app, const ServiceContext& context, platform::PageCall& call);

}  // namespace jorvel::page_services

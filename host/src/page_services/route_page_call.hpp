#pragma once
// Where every page call goes first: the one place that decides who answers a name.

#include "platform/application.hpp"
#include "page_services/service_context.hpp"
#include "platform/shell.hpp"

namespace jorvel::page_services {

// Service commands of the shell (named "service|command", a form none of the program's commands
// has) are checked against the permission tables and answered by the shell's services; every
// other name goes to the program's command handler without any table lookup.
void route_page_call(platform::Application& app, const ServiceContext& services,
                     const platform::CommandHandler& handler, platform::PageCall& call);

}  // namespace jorvel::page_services

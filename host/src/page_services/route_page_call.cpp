/*
 * Gives each page call one answerer: service-form names go to the shell's checked services, other
 * names to the program's handler, or a no-handler refusal when there is none.
 */
#include "page_services/route_page_call.hpp"

#include "page_services/service_commands.hpp"

namespace jorvel::page_services {

void route_page_call(platform::Application& app, const ServiceContext& services,
                     const platform::CommandHandler& handler, platform::PageCall& call) {
  if (is_service_command(call.name)) {
    run_service_command(app, services, call);
    return;
  }
  if (!handler) {
    call.responder.reject(platform::no_handler_text(call.name));
    return;
  }
  handler(app, call);
}

}  // namespace jorvel::page_services

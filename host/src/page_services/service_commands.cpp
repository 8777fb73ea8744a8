/*
 * Answers the shell's own service commands for the page. run_service_command parses the name,
 * checks it against the permission tables for the caller that caller_of derives, finds it in the
 * fixed kCommands table and runs its function on a ServiceCall. Each entry turns an application,
 * window or login-item outcome into a JSON answer or an error, and every path answers the
 * responder exactly once.
 */
#include "page_services/service_commands.hpp"

#include <array>
#include <cmath>
#include <string>

namespace jorvel::page_services {

namespace {

// A bound no screen reaches (and the limit of X11's 16-bit coordinates): anything larger is a
// mistake in the arguments, not a size.
constexpr double kMaxWindowExtent = 32767;

// Borrows everything from run_service_command's frame, so it must not outlive the call it was
// built for.
struct ServiceCall {
  platform::Application& app;
  const ShellInfo& info;
  const ServiceCaller& caller;
  std::string_view name;
  const Json& args;
};

using ServiceFunction = Result<Json> (*)(ServiceCall&);

// One table entry; run is a plain function pointer, so only lambdas without captures fit here.
struct ServiceCommand {
  std::string_view service;
  std::string_view command;
  ServiceFunction run;
};

// Passes an operation's value through as JSON, or forwards its error text unchanged.
template <class T>
Result<Json> reply(Result<T> outcome) {
  if (!outcome) return Error{outcome.error()};
  return Json(std::move(outcome).value());
}

Result<Json> reply(Result<void> outcome) {
  if (!outcome) return Error{outcome.error()};
  return Json(nullptr);
}

// The caller's own window, found by the label the page call carries, never by a label taken from
// the arguments.
Result<platform::Window*> calling_window(ServiceCall& call) {
  if (auto* window = call.app.get_window(call.caller.window_label)) return window;
  return Error{"window " + std::string(call.caller.window_label) + " not found"};
}

// Runs a window operation only when the calling window can be found; otherwise the lookup error is
// the answer.
template <class Operation>
Result<Json> on_window(ServiceCall& call, Operation operation) {
  auto window = calling_window(call);
  if (!window) return Error{window.error()};
  return operation(**window);
}

// Missing when no login-item service was registered at start-up, which every autostart command
// reports as this error.
Result<platform::LoginItem*> login_item(ServiceCall& call) {
  if (auto* item = call.app.login_item()) return item;
  return Error{"start at login is not available"};
}

// Reads a positive pixel extent from an object argument; a missing key, a non-number or an
// out-of-range value all give the same message naming the key.
Result<int> extent_arg(const ServiceCall& call, std::string_view key) {
  const auto invalid = [&] {
    return Error{std::string(call.name) + " needs `" + std::string(key) +
                 "` as a number of logical pixels from 1 to 32767"};
  };
  if (!call.args.is_object()) return invalid();
  const auto found = call.args.find(key);
  if (found == call.args.end() || !found->is_number()) return invalid();
  // Rounds half away from zero before the range check: 799.6 becomes 800 and is taken, while 0.4
  // becomes 0 and 32767.5 becomes 32768, and both are refused.
  const double value = std::round(found->get<double>());
  if (!std::isfinite(value) || value < 1 || value > kMaxWindowExtent) return invalid();
  return static_cast<int>(value);
}

// The services the shell offers; a name not listed here is refused even when a grant allows it.
const std::array kCommands{
    ServiceCommand{"app", "name", [](ServiceCall& c) -> Result<Json> { return Json(c.info.name); }},
    ServiceCommand{"app", "version",
                   [](ServiceCall& c) -> Result<Json> { return Json(c.info.version); }},
    ServiceCommand{"app", "identifier",
                   [](ServiceCall& c) -> Result<Json> { return Json(c.info.identifier); }},
    ServiceCommand{"app", "shell_version",
                   [](ServiceCall& c) -> Result<Json> { return Json(c.info.shell_version); }},

    ServiceCommand{
        "window", "title",
        [](ServiceCall& c) { return on_window(c, [](platform::Window& w) { return reply(w.title()); }); }},
    ServiceCommand{"window", "inner_size",
                   [](ServiceCall& c) {
                     return on_window(c, [](platform::Window& w) -> Result<Json> {
                       auto size = w.inner_size();
                       if (!size) return Error{size.error()};
                       return Json{{"width", size->width}, {"height", size->height}};
                     });
                   }},
    ServiceCommand{"window", "outer_position",
                   [](ServiceCall& c) {
                     return on_window(c, [](platform::Window& w) -> Result<Json> {
                       auto position = w.outer_position();
                       if (!position) return Error{position.error()};
                       return Json{{"x", position->x}, {"y", position->y}};
                     });
                   }},
    ServiceCommand{"window", "is_visible",
                   [](ServiceCall& c) {
                     return on_window(c, [](platform::Window& w) { return reply(w.is_visible()); });
                   }},
    ServiceCommand{"window", "is_focused",
                   [](ServiceCall& c) {
                     return on_window(c, [](platform::Window& w) { return reply(w.is_focused()); });
                   }},
    ServiceCommand{
        "window", "show",
        [](ServiceCall& c) { return on_window(c, [](platform::Window& w) { return reply(w.show()); }); }},
    ServiceCommand{
        "window", "hide",
        [](ServiceCall& c) { return on_window(c, [](platform::Window& w) { return reply(w.hide()); }); }},
    ServiceCommand{
        "window", "close",
        [](ServiceCall& c) { return on_window(c, [](platform::Window& w) { return reply(w.close()); }); }},
    ServiceCommand{"window", "set_size",
                   [](ServiceCall& c) -> Result<Json> {
                     // Both extents are checked before the window is looked up, width first, so
                     // bad arguments are reported even for a window that is gone.
                     auto width = extent_arg(c, "width");
                     if (!width) return Error{width.error()};
                     auto height = extent_arg(c, "height");
                     if (!height) return Error{height.error()};
                     return on_window(c, [&](platform::Window& w) {
                       return reply(w.set_size(platform::WindowSize{*width, *height}));
                     });
                   }},

    ServiceCommand{"autostart", "enable",
                   [](ServiceCall& c) -> Result<Json> {
                     auto item = login_item(c);
                     if (!item) return Error{item.error()};
                     return reply((*item)->enable());
                   }},
    ServiceCommand{"autostart", "disable",
                   [](ServiceCall& c) -> Result<Json> {
                     auto item = login_item(c);
                     if (!item) return Error{item.error()};
                     return reply((*item)->disable());
                   }},
    ServiceCommand{"autostart", "is_enabled",
                   [](ServiceCall& c) -> Result<Json> {
                     auto item = login_item(c);
                     if (!item) return Error{item.error()};
                     return reply((*item)->is_enabled());
                   }},
};

// Linear search for an exact match of both parts; the table has no duplicate pairs, so the first
// match is the only one.
const ServiceCommand* find_command(ServiceCommandName name) {
  for (const auto& command : kCommands) {
    if (command.service == name.service && command.command == name.command) return &command;
  }
  return nullptr;
}

}  // namespace

// Only the form counts, not whether a service offers the command, so an unknown "a|b" still never
// reaches the program's handler.
bool is_service_command(std::string_view name) {
  return parse_service_command_name(name).has_value();
}

bool offers_service_command(ServiceCommandName name) { return find_command(name) != nullptr; }

// Passes the window label as both labels; the origin kind is judged from the page's address
// against the local site.
ServiceCaller caller_of(const platform::PageCall& call, const LocalSite& site) {
  return ServiceCaller{call.window_label, call.window_label, page_origin(call.page_url, site)};
}

void run_service_command(platform::Application& app, const ServiceContext& context, platform::PageCall& call) {
  // Parses again rather than relying on the router, so a direct call with another name is refused
  // with the no-handler text.
  const auto name = parse_service_command_name(call.name);
  if (!name) {
    call.responder.reject(platform::no_handler_text(call.name));
    return;
  }
  const auto caller = caller_of(call, context.site);
  // The permission check comes before the lookup, so a refused caller gets the same not-allowed
  // text whether or not the command exists.
  if (auto allowed = check_service_call(context.tables, *name, caller); !allowed) {
    call.responder.reject(allowed.error());
    return;
  }
  // The tables may grant more than the services offer; such a grant finds nothing to run.
  const auto* command = find_command(*name);
  if (command == nullptr) {
    call.responder.reject(platform::no_handler_text(call.name));
    return;
  }
  ServiceCall service_call{app, context.info, caller, call.name, call.args};
  call.responder.answer(command->run(service_call));
}

}  // namespace jorvel::page_services

// The end-to-end test build: a WebDriver session may drive the main web view.
#include "gtk/gtk_automation.hpp"

#include <algorithm>
#include <memory>

namespace jorvel::gtk {
namespace {

struct AutomationState {
  WebKitWebView* view;  // not owned: the state lives exactly as long as the view
  AutomationIdentity identity;
  std::function<void()> on_close;
  WebKitWebContext* context = nullptr;  // not owned: it outlives its views
  gulong started_handler = 0;
};

// The session asks for a browsing context when the driver creates its session (and for any
// "new window" command); the program has one window, so every request gets the same view.
WebKitWebView* on_create_web_view(WebKitAutomationSession* /*session*/, gpointer data) {
  return static_cast<AutomationState*>(data)->view;
}

void on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session,
                           gpointer data) {
  auto* state = static_cast<AutomationState*>(data);
  std::unique_ptr<WebKitApplicationInfo, decltype(&webkit_application_info_unref)> info(
      webkit_application_info_new(), &webkit_application_info_unref);
  webkit_application_info_set_name(info.get(), state->identity.name.c_str());
  webkit_application_info_set_version(info.get(), state->identity.major, state->identity.minor,
                                      state->identity.micro);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), state);
}

void on_view_close(WebKitWebView* /*view*/, gpointer data) {
  auto* state = static_cast<AutomationState*>(data);
  if (state->on_close) state->on_close();
}

void destroy_state(gpointer data) {
  auto* state = static_cast<AutomationState*>(data);
  // A session that starts after the view is gone must not reach the freed state.
  if (state->context != nullptr && state->started_handler != 0) {
    g_signal_handler_disconnect(state->context, state->started_handler);
  }
  delete state;
}

}  // namespace

bool automation_requested(const std::vector<std::string>& args) {
  // The program's own path is never the flag.
  return args.size() > 1 && std::any_of(args.begin() + 1, args.end(), [](const std::string& arg) {
           return arg == kAutomationFlag;
         });
}

void enable_automation(WebKitWebView* view, AutomationIdentity identity,
                       std::function<void()> on_close) {
  if (view == nullptr) return;
  WebKitWebContext* context = webkit_web_view_get_context(view);
  auto* state = new AutomationState{view, std::move(identity), std::move(on_close), context, 0};
  webkit_web_context_set_automation_allowed(context, TRUE);
  state->started_handler =
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), state);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), state);
  // The view owns the state and drops it when it is finalised.
  g_object_set_data_full(G_OBJECT(view), "jorvel-automation", state, &destroy_state);
}

}  // namespace jorvel::gtk

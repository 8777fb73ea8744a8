#include "platform/gtk/gtk_webview_policy.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/gtk_page_scheme.hpp"

namespace jorvel::platform {

namespace {

bool allowed_external_scheme(const char* uri) {
  GCharPtr scheme(g_uri_parse_scheme(uri));
  if (!scheme) return false;
  GCharPtr lower(g_ascii_strdown(scheme.get(), -1));  // schemes ignore case
  const std::string s(lower.get());
  return s == "http" || s == "https" || s == "mailto";
}

// Opens a page's link in the user's default handler; other schemes are refused.
void open_externally(const char* uri) {
  if (uri == nullptr || !allowed_external_scheme(uri)) return;
  // Nothing to tell the page if no program takes the link: the click simply does nothing.
  GError* raw = nullptr;
  g_app_info_launch_default_for_uri(uri, nullptr, &raw);
  GErrorPtr ignored(raw);
}

const char* navigation_uri(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = navigation_uri(action);
      if (uri != nullptr && is_page_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      open_externally(navigation_uri(action));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// window.open() asks for a new view without a new-window decision first.
GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer /*data*/) {
  open_externally(navigation_uri(action));
  return nullptr;
}

}  // namespace

void apply_web_view_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace jorvel::platform

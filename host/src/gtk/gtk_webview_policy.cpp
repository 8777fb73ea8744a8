#include "gtk/gtk_webview_policy.hpp"

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

#include "gtk/glib_ptr.hpp"
#include "gtk/gtk_page_scheme.hpp"

namespace jorvel::gtk {

namespace {

// Opens a page's link through the view's launcher when the policy lets it through.
void open_externally(const char* uri, const LinkLauncher& launch) {
  if (uri != nullptr && opens_in_default_handler(uri)) launch(uri);
}

const char* navigation_uri(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer launch) {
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
      open_externally(navigation_uri(action), *static_cast<const LinkLauncher*>(launch));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A response the view cannot show would become a download.
      if (webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// window.open() asks for a new view without a new-window decision first.
GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* action, gpointer launch) {
  open_externally(navigation_uri(action), *static_cast<const LinkLauncher*>(launch));
  return nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* /*suggested*/, gpointer /*data*/) {
  webkit_download_cancel(download);
  return TRUE;  // no destination is set, so WebKit's default one is never used
}

void on_download_started(WebKitWebContext* /*context*/, WebKitDownload* download,
                         gpointer /*data*/) {
  // Cancelled at once; the destination handler stays as a guard should the network side still
  // ask where to save before the cancellation reaches it.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  webkit_download_cancel(download);
}

// What is kept of WebKit's items, and under which label; a null label keeps WebKit's own (a
// spelling suggestion is the word itself).
struct KeptItem {
  WebKitContextMenuAction action;
  const char* label;
};

constexpr KeptItem kFieldItems[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, nullptr},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "候補なし"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "スペルを無視"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "辞書に追加"},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "切り取り"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "コピー"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "貼り付け"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "すべてを選択"},
};

constexpr KeptItem kLinkItems[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "リンクのアドレスをコピー"},
};

template <std::size_t N>
const KeptItem* find_kept(const KeptItem (&table)[N], WebKitContextMenuAction action) {
  for (const auto& kept : table) {
    if (kept.action == action) return &kept;
  }
  return nullptr;
}

// The item under its Japanese label, as enabled as WebKit made the original.
GObjectPtr<WebKitContextMenuItem> relabelled(WebKitContextMenuItem* original, const KeptItem& kept) {
  if (kept.label == nullptr) return retain(original);
  auto item = retain(
      webkit_context_menu_item_new_from_stock_action_with_label(kept.action, kept.label));
  GAction* from = webkit_context_menu_item_get_gaction(original);
  GAction* to = webkit_context_menu_item_get_gaction(item.get());
  if (from != nullptr && G_IS_SIMPLE_ACTION(to)) {
    g_simple_action_set_enabled(G_SIMPLE_ACTION(to), g_action_get_enabled(from));
  }
  return item;
}

gboolean on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* menu, GdkEvent* /*event*/,
                         WebKitHitTestResult* hit, gpointer /*data*/) {
  return trim_context_menu(menu, hit) ? FALSE : TRUE;
}

}  // namespace

bool opens_in_default_handler(const char* uri) {
  GCharPtr scheme(g_uri_parse_scheme(uri));
  if (!scheme) return false;
  GCharPtr lower(g_ascii_strdown(scheme.get(), -1));  // schemes ignore case
  const std::string s(lower.get());
  return s == "http" || s == "https" || s == "mailto";
}

void launch_default_handler(const std::string& uri) {
  // Nothing to tell the page if no program takes the link: the click simply does nothing.
  GError* raw = nullptr;
  g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  GErrorPtr ignored(raw);
}

bool trim_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
  const bool field = webkit_hit_test_result_context_is_editable(hit) != FALSE;
  const bool link = webkit_hit_test_result_context_is_link(hit) != FALSE;
  std::vector<GObjectPtr<WebKitContextMenuItem>> kept;
  bool separator_due = false;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // WebKit's groups stay apart, without a separator at either end or two in a row.
      separator_due = !kept.empty();
      continue;
    }
    const auto action = webkit_context_menu_item_get_stock_action(item);
    const KeptItem* rule = field  ? find_kept(kFieldItems, action)
                           : link ? find_kept(kLinkItems, action)
                                  : nullptr;
    if (rule == nullptr) continue;
    if (separator_due) {
      kept.push_back(retain(webkit_context_menu_item_new_separator()));
      separator_due = false;
    }
    kept.push_back(relabelled(item, *rule));
  }
  webkit_context_menu_remove_all(menu);
  for (auto& item : kept) webkit_context_menu_append(menu, item.get());
  return !kept.empty();
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void apply_web_view_policy(WebKitWebView* view, LinkLauncher launch) {
  // Kept with the view, for as long as its handlers may run.
  auto* kept = new LinkLauncher(std::move(launch));
  g_object_set_data_full(G_OBJECT(view), "jorvel-link-launcher", kept,
                         [](gpointer data) { delete static_cast<LinkLauncher*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), kept);
  g_signal_connect(view, "create", G_CALLBACK(on_create), kept);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace jorvel::gtk

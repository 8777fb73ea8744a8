#pragma once
// What a window's web view may do beyond showing the built-in page: it navigates only within the
// page's own scheme, hands links that ask for another window to the user's default handler,
// downloads nothing, and offers a context menu only where a field or a link needs one.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace jorvel::gtk {

// Whether a link that the page asks to open in another window may go to the user's default
// handler: web pages and mail addresses only. Every other scheme is refused: local files and
// network shares (a task's text comes from a shared folder, and a handler would open or run what
// it points at), scripts, inline data, and schemes that start some program.
bool opens_in_default_handler(const char* uri);

// What opens a link the policy lets through.
using LinkLauncher = std::function<void(const std::string& uri)>;

// The user's default handler for the link, through GIO. A link that no program takes does nothing.
void launch_default_handler(const std::string& uri);

// Connects the policy to a window's web view; `launch` opens the links it lets through.
void apply_web_view_policy(WebKitWebView* view, LinkLauncher launch = launch_default_handler);

// Refuses every download that a view of `context` starts (a link's context menu, an <a download>,
// a response the view cannot show), before any file is made: the program saves nothing, and
// WebKit's default destination would silently replace a file of the same name.
void refuse_downloads(WebKitWebContext* context);

// Cuts WebKit's browser menu down to what the spot that was clicked needs: the editing items (and
// spelling suggestions) in a field, "copy link address" on a link, labelled in Japanese. Gives
// false when nothing is left, and the menu should not be shown at all.
bool trim_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit);

}  // namespace jorvel::gtk

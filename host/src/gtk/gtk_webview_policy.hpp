#pragma once
// What a window's web view may do beyond showing the built-in page: it navigates only within the
// page's own scheme, hands links that ask for another window to the user's default handler,
// downloads nothing, and offers a context menu only where a field or a link needs one.

#include <webkit2/webkit2.h>

namespace jorvel::platform {

// Connects the policy to a window's web view.
void apply_web_view_policy(WebKitWebView* view);

// Refuses every download that a view of `context` starts (a link's context menu, an <a download>,
// a response the view cannot show), before any file is made: the program saves nothing, and
// WebKit's default destination would silently replace a file of the same name.
void refuse_downloads(WebKitWebContext* context);

// Cuts WebKit's browser menu down to what the spot that was clicked needs: the editing items (and
// spelling suggestions) in a field, "copy link address" on a link, labelled in Japanese. Gives
// false when nothing is left, and the menu should not be shown at all.
bool trim_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit);

}  // namespace jorvel::platform

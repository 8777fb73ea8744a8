#pragma once
// What a window's web view may do beyond showing the built-in page: it navigates only within the
// page's own scheme, and hands links that ask for another window to the user's default handler.

#include <webkit2/webkit2.h>

namespace jorvel::platform {

// Connects the policy to a window's web view.
void apply_web_view_policy(WebKitWebView* view);

}  // namespace jorvel::platform

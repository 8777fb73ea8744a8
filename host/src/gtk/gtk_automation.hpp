#pragma once
// Lets a WebDriver session (WebKitWebDriver) drive the main web view. Only a build configured for
// the end-to-end tests (CMake option JORVEL_AUTOMATION) accepts it: that build compiles
// gtk_automation.cpp, the shipped build gtk_automation_off.cpp, which never allows it.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jorvel::gtk {

// The argument with which the end-to-end tests ask WebKitWebDriver to start the program.
inline constexpr std::string_view kAutomationFlag = "--automation";

// True only in a build that accepts automation, when one argument equals kAutomationFlag whole.
// The shell creates the web view with "is-controlled-by-automation" set to this value.
bool automation_requested(const std::vector<std::string>& args);

// What the session reports as its browser: WebKitWebDriver matches the capability browserName
// against `name` and browserVersion against the version.
struct AutomationIdentity {
  std::string name;
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
};

// Allows automation on the view's web context. Each session that starts gets `identity` as its
// application info and `view` as its one browsing context; when the session ends it asks the view
// to close, and `on_close` runs then (the program ends: a driver waits for that before it
// reports the session deleted). Call once, right after the view is created and before the event
// loop runs on, with a view made with "is-controlled-by-automation" TRUE. Does nothing in the
// shipped build.
void enable_automation(WebKitWebView* view, AutomationIdentity identity,
                       std::function<void()> on_close);

}  // namespace jorvel::gtk

// The shipped build: no WebDriver session can ever drive the window.
#include "gtk/gtk_automation.hpp"

namespace jorvel::gtk {

bool automation_requested(const std::vector<std::string>& /*args*/) { return false; }

void enable_automation(WebKitWebView* /*view*/, AutomationIdentity /*identity*/,
                       std::function<void()> /*on_close*/) {}

}  // namespace jorvel::gtk

#pragma once
// The Linux shell: GTK 3 main loop on the main thread, one GtkWindow per window definition holding
// a WebKitWebView that shows the page from the page table. build_shell (shell.hpp) makes it.

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace jorvel::gtk {

// Where the web view keeps the page's local storage and other site data between runs:
// $XDG_DATA_HOME (else ~/.local/share) / {package} / "webview".
std::string web_data_dir(const std::string& package_name);

}  // namespace jorvel::gtk

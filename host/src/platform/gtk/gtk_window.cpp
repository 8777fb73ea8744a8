/*
 * Implements a shell window over a GtkWindow and its web view. Each operation first calls alive(),
 * which fails once the GTK window has been destroyed, so every method answers an error instead of
 * touching freed widgets; the destroy handler is what clears the pointers.
 */
#include "gtk/gtk_window.hpp"

namespace jorvel::platform {

GtkShellWindow::GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view)
    : label_(std::move(label)), window_(window), view_(view) {
  // Passes this as user data, so the object must stay where it is while connected; the destructor
  // disconnects.
  destroy_handler_ = g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

GtkShellWindow::~GtkShellWindow() {
  if (window_ != nullptr) {
    // Disconnected first so on_destroy does not write into this object while it is being
    // destroyed.
    g_signal_handler_disconnect(window_, destroy_handler_);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

// Runs when GTK destroys the window by any route; the web view goes with it, so both pointers are
// cleared.
void GtkShellWindow::on_destroy(GtkWidget* /*widget*/, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
}

Result<GtkWindow*> GtkShellWindow::alive() const {
  if (window_ == nullptr) return Error{"the window " + label_ + " no longer exists"};
  return window_;
}

Result<void> GtkShellWindow::show() {
  auto w = alive();
  if (!w) return Error{w.error()};
  gtk_widget_show(GTK_WIDGET(*w));
  return {};
}

Result<void> GtkShellWindow::hide() {
  auto w = alive();
  if (!w) return Error{w.error()};
  gtk_widget_hide(GTK_WIDGET(*w));
  return {};
}

Result<void> GtkShellWindow::set_focus() {
  auto w = alive();
  if (!w) return Error{w.error()};
  // Raises, de-iconifies and asks the window manager for the focus.
  gtk_window_present(*w);
  return {};
}

Result<void> GtkShellWindow::minimize() {
  auto w = alive();
  if (!w) return Error{w.error()};
  // A window not yet mapped is mapped iconified.
  gtk_window_iconify(*w);
  gtk_widget_show(GTK_WIDGET(*w));
  return {};
}

Result<std::string> GtkShellWindow::title() const {
  auto w = alive();
  if (!w) return Error{w.error()};
  const char* text = gtk_window_get_title(*w);
  // A window without a title answers an empty string.
  return std::string(text != nullptr ? text : "");
}

Result<WindowSize> GtkShellWindow::inner_size() const {
  auto w = alive();
  if (!w) return Error{w.error()};
  // Reports the web view's allocation, so the menu bar and other window parts are not counted.
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
  return WindowSize{allocation.width, allocation.height};
}

Result<WindowPosition> GtkShellWindow::outer_position() const {
  auto w = alive();
  if (!w) return Error{w.error()};
  int x = 0;
  int y = 0;
  gtk_window_get_position(*w, &x, &y);
  return WindowPosition{x, y};
}

Result<bool> GtkShellWindow::is_visible() const {
  auto w = alive();
  if (!w) return Error{w.error()};
  return gtk_widget_get_visible(GTK_WIDGET(*w)) != FALSE;
}

Result<bool> GtkShellWindow::is_focused() const {
  auto w = alive();
  if (!w) return Error{w.error()};
  return gtk_window_is_active(*w) != FALSE;
}

Result<void> GtkShellWindow::set_size(WindowSize size) {
  auto w = alive();
  if (!w) return Error{w.error()};
  if (size.width <= 0 || size.height <= 0) return Error{"a window size must be positive"};
  // The content area is the web view; whatever else the window holds (the menu bar) is kept.
  int window_width = 0;
  int window_height = 0;
  // Example: a window of 800x600 holding a view of 800x560, asked for 1000x700, resizes to
  // 1000x740, keeping the 40 pixels the rest of the window takes.
  gtk_window_get_size(*w, &window_width, &window_height);
  GtkAllocation view;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &view);
  gtk_window_resize(*w, size.width + (window_width - view.width),
                    size.height + (window_height - view.height));
  return {};
}

Result<void> GtkShellWindow::close() {
  auto w = alive();
  if (!w) return Error{w.error()};
  // Delivered as a delete event, so the window-event listeners can refuse it.
  gtk_window_close(*w);
  return {};
}

}  // namespace jorvel::platform

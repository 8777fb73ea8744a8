#include "gtk/gtk_window.hpp"

#include <gdk/gdkx.h>

#include "gtk/user_activation.hpp"

namespace jorvel::gtk {

namespace {

// The X server's time now, or 0 (GDK_CURRENT_TIME) where there is no X server time to have.
guint32 server_time(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return GDK_CURRENT_TIME;
  // The server answers a property change of the window's; without this mask the answer would
  // never reach us and the call would wait for ever.
  const auto events = gdk_window_get_events(gdk_window);
  if ((events & GDK_PROPERTY_CHANGE_MASK) == 0) {
    gdk_window_set_events(gdk_window, static_cast<GdkEventMask>(events | GDK_PROPERTY_CHANGE_MASK));
  }
  return gdk_x11_get_server_time(gdk_window);
}

// The time to present the window with for the user's request being handled: the request's own,
// else the one in its start-up id, else (the user asked just now, but the request had no time)
// the X server's time now; never later than the server's time.
guint32 activation_time(GtkWindow* window, const UserActivation& by) {
  const guint32 requested = by.time != 0 ? by.time : startup_id_time(by.startup_id);
  return request_time(requested, [window] { return server_time(window); });
}

}  // namespace

GtkShellWindow::GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view)
    : label_(std::move(label)), window_(window), view_(view) {
  destroy_handler_ = g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

GtkShellWindow::~GtkShellWindow() {
  if (window_ != nullptr) {
    g_signal_handler_disconnect(window_, destroy_handler_);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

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
  // A hidden window is mapped anew; a window manager gives a new window the focus only when its
  // user time is the user's latest.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*w));
  if (const UserActivation* by = current_user_activation();
      by != nullptr && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window) &&
      !gtk_widget_get_visible(GTK_WIDGET(*w))) {
    gdk_x11_window_set_user_time(gdk_window, activation_time(*w, *by));
  }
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
  // Raises, de-iconifies and asks the window manager for the focus (and for the window's
  // workspace). Window managers that prevent focus stealing grant it only to the user's request:
  // presented with no time, the window would only be marked as wanting attention.
  const UserActivation* by = current_user_activation();
  if (by == nullptr) {
    gtk_window_present(*w);
    return {};
  }
  if (!by->startup_id.empty()) {
    // Also ends the launcher's start-up feedback, and on Wayland is the token to activate with.
    gtk_window_set_startup_id(*w, by->startup_id.c_str());
  }
  const guint32 time = activation_time(*w, *by);
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*w));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    // The user's latest interaction with the window, for the window manager to weigh against
    // their latest with any other.
    if (time != GDK_CURRENT_TIME) gdk_x11_window_set_user_time(gdk_window, time);
    // The user asked from the workspace they are on (the tray icon is on every one), and some
    // window managers (openbox) never activate a window on another workspace for an
    // application's request, whatever its time: the window comes to this one first.
    if (gtk_widget_get_mapped(GTK_WIDGET(*w))) gdk_x11_window_move_to_current_desktop(gdk_window);
  }
  gtk_window_present_with_time(*w, time);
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
  return std::string(text != nullptr ? text : "");
}

Result<platform::WindowSize> GtkShellWindow::inner_size() const {
  auto w = alive();
  if (!w) return Error{w.error()};
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
  return platform::WindowSize{allocation.width, allocation.height};
}

Result<platform::WindowPosition> GtkShellWindow::outer_position() const {
  auto w = alive();
  if (!w) return Error{w.error()};
  int x = 0;
  int y = 0;
  gtk_window_get_position(*w, &x, &y);
  return platform::WindowPosition{x, y};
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

Result<void> GtkShellWindow::set_size(platform::WindowSize size) {
  auto w = alive();
  if (!w) return Error{w.error()};
  if (size.width <= 0 || size.height <= 0) return Error{"a window size must be positive"};
  // The content area is the web view; whatever else the window holds (the menu bar) is kept.
  int window_width = 0;
  int window_height = 0;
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

}  // namespace jorvel::gtk

/*
 * GtkShellWindow puts one GtkWindow and its web view behind platform::Window. A "destroy" handler
 * nulls both pointers once GTK destroys the widget, and every operation first checks alive(),
 * returning an error that names the label rather than touching a dead widget. The destructor
 * disconnects that handler and then destroys the window itself if it still exists.
 */
#pragma once
// A GtkWindow holding the web view, as the program's handlers see it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/window.hpp"

namespace jorvel::gtk {

class GtkShellWindow final : public platform::Window {
 public:
  GtkShellWindow(std::string label, GtkWindow* window, WebKitWebView* view);
  ~GtkShellWindow() override;
  // Copying is refused because the destroy handler holds this object's address.
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;

  Result<std::string> title() const override;
  Result<platform::WindowSize> inner_size() const override;
  Result<platform::WindowPosition> outer_position() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<void> set_size(platform::WindowSize size) override;
  Result<void> close() override;

  // Null once GTK has destroyed the window.
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

 private:
  Result<GtkWindow*> alive() const;
  static void on_destroy(GtkWidget* widget, gpointer self);

  std::string label_;
  // Nulled, along with view_, by on_destroy.
  GtkWindow* window_;
  WebKitWebView* view_;
  // Disconnected in the destructor before gtk_widget_destroy, so destroying the widget does not
  // call back into the object being torn down.
  gulong destroy_handler_ = 0;
};

}  // namespace jorvel::gtk

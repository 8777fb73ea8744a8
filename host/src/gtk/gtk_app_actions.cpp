/*
 * Fills in the quit and about menu actions: quit exits the application with code 0, and about
 * opens a dialog showing the name, version and the icon scaled to a 64-pixel square, parented to
 * whatever window the lookup returns at that moment.
 */
#include "gtk/gtk_app_actions.hpp"

#include <memory>

#include "gtk/glib_ptr.hpp"

namespace jorvel::gtk {

namespace {

constexpr int kAboutLogoSize = 64;

void show_about(const AboutInfo& about, GtkShellWindow* parent) {
  GObjectPtr<GdkPixbuf> logo;
  if (about.icon != nullptr) {
    // The scaled copy is a new reference that `logo` releases when show_about returns.
    logo = adopt(gdk_pixbuf_scale_simple(about.icon, kAboutLogoSize, kAboutLogoSize,
                                         GDK_INTERP_NEAREST));
  }
  gtk_show_about_dialog(parent != nullptr ? parent->gtk_window() : nullptr, "program-name",
                        about.name.c_str(), "version", about.version.c_str(), "logo", logo.get(),
                        nullptr);
}

}  // namespace

void set_app_actions(StandardMenuActions& actions, platform::Application& app, AboutInfo about,
                     WindowLookup parent) {
  actions.quit = [&app] { app.exit(0); };
  // Shared by the copies of the action that the menu makes; holds the icon for as long.
  std::shared_ptr<GdkPixbuf> icon(about.icon != nullptr ? GDK_PIXBUF(g_object_ref(about.icon)) : nullptr,
                                  GObjectUnref{});
  // `parent` is called each time the action runs, not now, so the dialog goes to the window
  // current at the click.
  actions.about = [about = std::move(about), icon, parent] { show_about(about, parent()); };
}

}  // namespace jorvel::gtk

// The tray icon for panels with only the older XEmbed system tray: a GtkStatusIcon. GTK 3 keeps
// it, deprecated, and it is the one way to reach such a tray without a toolkit of our own.

#include <utility>

#include "gtk/tray/gtk_tray_internal.hpp"

namespace jorvel::gtk::tray_detail {

namespace {

// GdkEventButton numbers the buttons of a mouse this way on every backend.
constexpr guint kLeftButton = 1;
constexpr guint kMiddleButton = 2;
constexpr guint kRightButton = 3;
constexpr int kBytesPerPixel = 4;
constexpr int kBitsPerSample = 8;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

class StatusIconTray final : public platform::TrayIcon {
 public:
  explicit StatusIconTray(std::shared_ptr<TrayShared> shared) : shared_(std::move(shared)) {}

  ~StatusIconTray() override {
    if (icon_) {
      g_signal_handlers_disconnect_by_data(icon_.get(), this);
      gtk_status_icon_set_visible(icon_.get(), FALSE);
    }
    if (menu_) disconnect_gtk_menu(menu_.get(), *shared_);
  }

  Result<void> start() {
    if (gdk_display_get_default() == nullptr) {
      return Error{
          "no display for an XEmbed tray icon and no StatusNotifierWatcher on the session bus"};
    }
    const platform::Image& image = shared_->spec.icon;
    // The icon keeps its own copy: the window icon's bytes belong to the start-up context.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, kBitsPerSample, image.width,
                                  image.height, image.width * kBytesPerPixel));
    g_bytes_unref(bytes);
    if (!pixbuf) return Error{"tray icon picture cannot be made"};

    menu_ = build_gtk_menu(*shared_);
    icon_.reset(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
    gtk_status_icon_set_name(icon_.get(), shared_->id.c_str());
    g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(&StatusIconTray::on_button),
                     this);
    g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(&StatusIconTray::on_button),
                     this);
    g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(&StatusIconTray::on_popup_menu), this);
    gtk_status_icon_set_visible(icon_.get(), TRUE);
    return {};
  }

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    // GTK adds a 2BUTTON_PRESS after the second press of a double click; the two plain pairs of
    // press and release already say everything.
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
    platform::MouseButton button;
    switch (event->button) {
      case kLeftButton:
        button = platform::MouseButton::Left;
        break;
      case kMiddleButton:
        button = platform::MouseButton::Middle;
        break;
      case kRightButton:
        button = platform::MouseButton::Right;
        break;
      default:
        return FALSE;
    }
    const bool press = event->type == GDK_BUTTON_PRESS;
    self->shared_->report_click(button, press ? platform::ButtonState::Down : platform::ButtonState::Up, event->x_root,
                                event->y_root, event->time);
    const bool opens_menu = button == platform::MouseButton::Right ||
                            (button == platform::MouseButton::Left && self->shared_->spec.menu_on_left_click);
    if (press && opens_menu && self->menu_) {
      gtk_menu_popup_at_pointer(GTK_MENU(self->menu_.get()), reinterpret_cast<GdkEvent*>(event));
    }
    // Handled here, so GTK's own activate and popup-menu do not act a second time.
    return TRUE;
  }

  // The keyboard's way to ask for the menu.
  static void on_popup_menu(GtkStatusIcon* icon, guint button, guint activate_time, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    if (!self->menu_) return;
    gtk_menu_popup(GTK_MENU(self->menu_.get()), nullptr, nullptr, gtk_status_icon_position_menu,
                   icon, button, activate_time);
  }

  std::shared_ptr<TrayShared> shared_;
  GObjectPtr<GtkWidget> menu_;
  GObjectPtr<GtkStatusIcon> icon_;
};

#pragma GCC diagnostic pop

}  // namespace

Result<std::unique_ptr<platform::TrayIcon>> create_status_icon_tray(std::shared_ptr<TrayShared> shared) {
  auto tray = std::make_unique<StatusIconTray>(std::move(shared));
  if (auto started = tray->start(); !started) return Error{started.error()};
  return std::unique_ptr<platform::TrayIcon>(std::move(tray));
}

}  // namespace jorvel::gtk::tray_detail

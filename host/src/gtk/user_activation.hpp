#pragma once
// The user's request that the GTK thread is handling now, for the window it brings forward.
// Window managers that prevent focus stealing (openbox, mutter, kwin) give the focus only to a
// window presented with the time of the user's click or key press, or with the start-up id that a
// launcher handed over; without either they merely mark it as wanting attention. Requests that
// come over D-Bus (a tray host's Activate, a menu item's Event, a second start) bring no GDK event
// whose time gtk_get_current_event_time() could give, so whoever receives one names it here for as
// long as the program's handlers run.

#include <glib.h>

#include <functional>
#include <string>
#include <string_view>

namespace jorvel::gtk {

struct UserActivation {
  // The X server time of the user's action. 0 when the request carries none although the user
  // made it just now (a StatusNotifierItem's Activate has no time): the window is then presented
  // with the server's time of the moment it is handled.
  guint32 time = 0;
  // The start-up notification id (X11) or activation token (Wayland) a launcher handed over.
  std::string startup_id;
};

// Makes `activation` the current one while the scope lives; an inner scope hides an outer one.
class ActivationScope {
 public:
  explicit ActivationScope(UserActivation activation);
  ~ActivationScope();
  ActivationScope(const ActivationScope&) = delete;
  ActivationScope& operator=(const ActivationScope&) = delete;

 private:
  UserActivation activation_;
  const UserActivation* outer_;
};

// The request the GTK thread is handling, or null when the program acts on its own.
const UserActivation* current_user_activation();

// The time that a start-up id of the form "…_TIME<decimal>" carries (launchers put the time of
// the click there), or 0.
guint32 startup_id_time(std::string_view startup_id);

// Whether X server time `time` is later than `than`. The times are milliseconds in 32 bits that
// wrap (every 49.7 days); as the X server does, the half of the clock after `than` is later.
bool x_time_is_later(guint32 time, guint32 than);

// The time to present a window with for a request that carries `requested` (0: none), given the
// X server's time now (`server_now`, asked once; 0 where there is no X server time to have).
// A request without a time is the user's of just now. A request dated after the server's time is
// given the server's: a window manager that prevents focus stealing takes a user time from the
// future as the user's latest until the clock reaches it, and meanwhile refuses to bring forward
// any window for a request with a true time, this one's included. (A tray host may send the wall
// clock's seconds, which are no X time at all and often lie ahead of it.)
guint32 request_time(guint32 requested, const std::function<guint32()>& server_now);

}  // namespace jorvel::gtk

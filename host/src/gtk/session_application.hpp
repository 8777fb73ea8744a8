#pragma once
// The program's hold on its identifier on the session bus, by which a later start hands over to
// the running copy. A plain GApplication, except that a later start's activation carries the
// start-up id its launcher gave it, as GtkApplication's does, so that the running copy can bring
// its window forward with it (user_activation.hpp). It needs no display in either process.

#include <gio/gio.h>

#include <string>

namespace jorvel::gtk {

// A new application with `identifier` (a full reference), not yet registered.
GApplication* new_session_application(const char* identifier);

// In the running copy, while its "activate" signal is emitted: the start-up id that the later
// start handed over (its DESKTOP_STARTUP_ID on X11, XDG_ACTIVATION_TOKEN on Wayland), or "" when
// it had none (a start from a terminal).
std::string handed_over_startup_id(GApplication* application);

}  // namespace jorvel::gtk

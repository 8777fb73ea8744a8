/*
 * Makes a GApplication subclass whose activations carry a launcher's start-up id from a later
 * start to the running copy. In the later process, add_platform_data copies DESKTOP_STARTUP_ID and
 * XDG_ACTIVATION_TOKEN from the environment into the activation's platform data. In the running
 * copy, before_emit stores one of them on the application object and after_emit clears it. So
 * handed_over_startup_id only sees an id between those two calls, while the activation's handlers
 * run.
 */
#include "gtk/session_application.hpp"

#include <cstdlib>

namespace {

// The platform-data keys GtkApplication uses for the same, so either kind of start is understood.
constexpr const char* kStartupIdKey = "desktop-startup-id";
constexpr const char* kActivationTokenKey = "activation-token";
constexpr const char* kHandedOverKey = "jorvel-handed-over-startup-id";

struct JorvelSessionApp {
  GApplication parent;
};

struct JorvelSessionAppClass {
  GApplicationClass parent_class;
};

GType jorvel_session_app_get_type();

// NOLINTNEXTLINE: GLib's type macro defines the class's boilerplate
G_DEFINE_TYPE(JorvelSessionApp, jorvel_session_app, G_TYPE_APPLICATION)

void add_from_environment(GVariantBuilder* builder, const char* key, const char* variable) {
  const char* value = std::getenv(variable);
  // An unset or empty variable adds nothing, and so does one that is not valid UTF-8, which a
  // GVariant string cannot hold.
  if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) {
    g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(value));
  }
}

// In the later start: what its launcher gave it goes with the activation.
void jorvel_session_app_add_platform_data(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(jorvel_session_app_parent_class)->add_platform_data(application, builder);
  add_from_environment(builder, kStartupIdKey, "DESKTOP_STARTUP_ID");
  add_from_environment(builder, kActivationTokenKey, "XDG_ACTIVATION_TOKEN");
}

// In the running copy: kept for the handlers of the activation that follows.
void jorvel_session_app_before_emit(GApplication* application, GVariant* platform_data) {
  G_APPLICATION_CLASS(jorvel_session_app_parent_class)->before_emit(application, platform_data);
  const char* id = nullptr;
  // The activation token wins when both came; with neither, id stays null, g_strdup gives null and
  // no id is stored.
  if (!g_variant_lookup(platform_data, kActivationTokenKey, "&s", &id)) {
    g_variant_lookup(platform_data, kStartupIdKey, "&s", &id);
  }
  // id points into platform_data, so a copy is kept, freed by g_free when it is replaced or
  // cleared.
  g_object_set_data_full(G_OBJECT(application), kHandedOverKey, g_strdup(id), g_free);
}

void jorvel_session_app_after_emit(GApplication* application, GVariant* platform_data) {
  // Clearing before chaining frees the copy, so a later activation without an id cannot see this
  // one's.
  g_object_set_data(G_OBJECT(application), kHandedOverKey, nullptr);
  G_APPLICATION_CLASS(jorvel_session_app_parent_class)->after_emit(application, platform_data);
}

void jorvel_session_app_class_init(JorvelSessionAppClass* klass) {
  auto* application_class = G_APPLICATION_CLASS(klass);
  application_class->add_platform_data = jorvel_session_app_add_platform_data;
  application_class->before_emit = jorvel_session_app_before_emit;
  application_class->after_emit = jorvel_session_app_after_emit;
}

void jorvel_session_app_init(JorvelSessionApp* /*application*/) {}

}  // namespace

namespace jorvel::gtk {

GApplication* new_session_application(const char* identifier) {
  // An invalid identifier gives nullptr instead of an object.
  if (!g_application_id_is_valid(identifier)) return nullptr;
  return G_APPLICATION(g_object_new(jorvel_session_app_get_type(), "application-id", identifier,
                                    "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
}

std::string handed_over_startup_id(GApplication* application) {
  const auto* id =
      static_cast<const char*>(g_object_get_data(G_OBJECT(application), kHandedOverKey));
  return id != nullptr ? id : "";
}

}  // namespace jorvel::gtk

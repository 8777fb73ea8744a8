// The tray where no panel's watcher with a host is on the bus: an XEmbed icon on the display,
// replaced by a StatusNotifierItem once a watcher with a host appears (at login the program may
// start before the panel, and a panel may start its watcher before its host).
// Needs a display: CTest runs it under xvfb-run.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <memory>

#include "gtk/tray/gtk_tray.hpp"
#include "tray_bus_fixture.hpp"

namespace jorvel::gtk {
namespace {

using namespace tray_test;

class TrayFallbackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(test_bus);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(test_bus);
    g_object_unref(test_bus);
  }

  TraySpec spec() {
    TraySpec s;
    s.icon = Image{1, 1, rgba_};
    s.menu.items = {{"show", "表示", true, ""}, {"quit", "終了", true, ""}};
    s.menu_on_left_click = false;
    s.on_tray_icon_event = [this](Application&, const TrayIconEvent& e) { clicks_.push_back(e); };
    s.on_menu_event = [this](Application&, const MenuEvent& e) { menu_ids_.push_back(e.id); };
    return s;
  }

  const std::array<std::uint8_t, 4> rgba_{59, 111, 216, 255};
  StubApplication app_;
  std::vector<platform::TrayIconEvent> clicks_;
  std::vector<std::string> menu_ids_;
};

// The items of the GTK menu that is popped up now, if one is.
std::vector<GtkMenuItem*> shown_menu_items() {
  std::vector<GtkMenuItem*> items;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!gtk_widget_get_mapped(GTK_WIDGET(l->data)) || child == nullptr || !GTK_IS_MENU(child)) {
      continue;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* c = children; c != nullptr; c = c->next) items.push_back(GTK_MENU_ITEM(c->data));
    g_list_free(children);
  }
  g_list_free(toplevels);
  return items;
}

TEST_F(TrayFallbackTest, MovesToTheWatcherThatAppearsLater) {
  auto tray = create_tray_icon(spec(), app_);
  ASSERT_TRUE(tray) << tray.error();

  FakeWatcher watcher;
  ASSERT_TRUE(run_main_loop_until([&] { return !watcher.registrations().empty(); },
                                  "the icon to register with the watcher that came after it"));
  const std::string service = watcher.registrations().front().service;

  // The item answers a left click as the program expects it.
  GDBusConnection* client = new_connection();
  bool answered = false;
  g_dbus_connection_call(
      client, service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
      g_variant_new("(ii)", 1, 2), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &answered);
  ASSERT_TRUE(run_main_loop_until([&] { return answered && clicks_.size() == 2; },
                                  "the answer to Activate and a press and a release"));
  EXPECT_EQ(clicks_[0].state, ButtonState::Down);
  EXPECT_EQ(clicks_[1].state, ButtonState::Up);
  EXPECT_EQ(clicks_[1].button, MouseButton::Left);
  EXPECT_TRUE(shown_menu_items().empty()) << "a left click must not open the menu";

  // A host that shows no menu of its own asks for it with ContextMenu: it pops up, and choosing
  // an item reports it.
  g_dbus_connection_call(client, service.c_str(), "/StatusNotifierItem",
                         "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 5, 5),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  ASSERT_TRUE(run_main_loop_until([&] { return shown_menu_items().size() == 2; },
                                  "the menu of two items to pop up after ContextMenu"));
  auto items = shown_menu_items();
  EXPECT_STREQ(gtk_menu_item_get_label(items[0]), "表示");
  EXPECT_STREQ(gtk_menu_item_get_label(items[1]), "終了");
  gtk_menu_item_activate(items[1]);
  EXPECT_EQ(menu_ids_, std::vector<std::string>{"quit"});
  g_object_unref(client);
}

// A watcher whose host registers only later: the icon stays in the XEmbed tray until the host is
// there, and then moves to the watcher, whichever way the watcher announces its host.
TEST_F(TrayFallbackTest, MovesToTheWatcherOnceItHasAHost) {
  for (const auto announce :
       {FakeWatcher::Announce::HostSignal, FakeWatcher::Announce::PropertiesChanged}) {
    SCOPED_TRACE(announce == FakeWatcher::Announce::HostSignal ? "host signal"
                                                               : "property changed");
    FakeWatcher watcher(FakeWatcher::Host::None);
    auto tray = create_tray_icon(spec(), app_);
    ASSERT_TRUE(tray) << tray.error();
    // Asked once on creation and once more when the tray saw the watcher on the bus: the host
    // that registers now is news the tray can learn only from the watcher's announcement.
    ASSERT_TRUE(run_main_loop_until([&] { return watcher.host_queries() >= 2; },
                                    "the tray to find the watcher without a host"));
    watcher.register_host(announce);
    ASSERT_TRUE(run_main_loop_until([&] { return !watcher.registrations().empty(); },
                                    "the icon to register once the watcher has a host"));
    for (const auto& registration : watcher.registrations()) {
      EXPECT_TRUE(registration.host_registered) << "registered with a watcher that had no host";
    }
  }
}

// What decides whether a closed window may be hidden: a tray host is a panel's watcher with a host
// on the bus or an XEmbed system tray on the display, and each counts only while it is there.
TEST_F(TrayFallbackTest, ATrayHostIsAWatcherOrAnXEmbedTrayWhileItIsThere) {
  EXPECT_FALSE(desktop_has_tray_host()) << "with neither";
  {
    FakeWatcher watcher(FakeWatcher::Host::None);
    EXPECT_FALSE(desktop_has_tray_host()) << "with a watcher that has no host";
    watcher.register_host(FakeWatcher::Announce::HostSignal);
    EXPECT_TRUE(
        run_main_loop_until([] { return desktop_has_tray_host(); }, "the watcher's host to count"));
  }
  EXPECT_TRUE(run_main_loop_until([] { return !desktop_has_tray_host(); },
                                  "the tray host to be gone with the watcher"));
  {
    FakeWatcher watcher;
    EXPECT_TRUE(desktop_has_tray_host()) << "with a watcher";
  }
  // The bus lets go of the watcher's name when it has seen the connection close.
  EXPECT_TRUE(run_main_loop_until([] { return !desktop_has_tray_host(); },
                                  "the tray host to be gone with the watcher"));

  // An XEmbed tray is whoever owns the screen's system-tray selection.
  GtkWidget* tray = gtk_invisible_new();
  gtk_widget_realize(tray);
  ASSERT_TRUE(gdk_selection_owner_set(gtk_widget_get_window(tray),
                                      gdk_atom_intern("_NET_SYSTEM_TRAY_S0", FALSE),
                                      GDK_CURRENT_TIME, FALSE));
  EXPECT_TRUE(desktop_has_tray_host()) << "with an XEmbed tray";
  gtk_widget_destroy(tray);
  EXPECT_FALSE(desktop_has_tray_host()) << "after the XEmbed tray ended";
}

}  // namespace
}  // namespace jorvel::gtk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("tray_fallback_test: no display (run it under xvfb-run)\n", stderr);
    return 1;
  }
  return RUN_ALL_TESTS();
}

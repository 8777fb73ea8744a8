// The StatusNotifierItem tray against a watcher and a host of our own, on a private bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtk/glib_ptr.hpp"
#include "gtk/tray/gtk_tray.hpp"
#include "tray_bus_fixture.hpp"

namespace jorvel::gtk {
namespace {

using namespace tray_test;

// Keeps GIO's shared worker threads busy, as a loaded session can, for as long as it lives: work
// that GIO hands to them (libdbusmenu's lookup of the bus among it) waits until it is gone.
class BusyGioWorkers {
 public:
  // Queues `tasks` GTasks that each block a GIO worker thread on the shared gate until the
  // destructor opens it. Each task holds its own copy of the shared_ptr, so the Gate outlives this
  // object until the last woken task is freed.
  explicit BusyGioWorkers(int tasks) : gate_(std::make_shared<Gate>()) {
    for (int i = 0; i < tasks; ++i) {
      GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
      // Ahead of any ordinary work in the queue, so that none slips in as the pool grows.
      g_task_set_priority(task, G_PRIORITY_HIGH);
      // The task data is a heap-allocated shared_ptr; the destroy notify deletes it when the GTask
      // is freed, dropping that task's hold on the gate.
      g_task_set_task_data(task, new std::shared_ptr<Gate>(gate_),
                           [](gpointer gate) { delete static_cast<std::shared_ptr<Gate>*>(gate); });
      g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        Gate& gate = **static_cast<std::shared_ptr<Gate>*>(data);
        std::unique_lock lock(gate.mutex);
        // The predicate lets the wait return at once if the gate opened before this worker got
        // here, and guards against spurious wakeups.
        gate.opened.wait(lock, [&] { return gate.open; });
        g_task_return_boolean(t, TRUE);
      });
      // g_task_run_in_thread keeps its own reference until the task completes, so dropping ours
      // here does not stop the queued work.
      g_object_unref(task);
    }
  }
  // Setting open under the mutex means no worker can check the flag and then miss the notify; the
  // destructor does not wait for the workers to return.
  ~BusyGioWorkers() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->opened.notify_all();
  }
  BusyGioWorkers(const BusyGioWorkers&) = delete;
  BusyGioWorkers& operator=(const BusyGioWorkers&) = delete;

 private:
  // State shared between this object and every blocked worker; open only ever goes from false to
  // true.
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_;
};

class SniTrayTest : public ::testing::Test {
 protected:
  // One private bus for the whole suite; new_connection connects every client and watcher to
  // test_bus.
  static void SetUpTestSuite() {
    // GTK must find no display: the tray must not need one when a watcher is there.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    test_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(test_bus);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(test_bus);
    g_object_unref(test_bus);
  }

  // A fresh client connection per test, which call() uses to act as the panel's host toward the
  // tray.
  void SetUp() override { client_.reset(new_connection()); }

  // A 2x1 icon and three menu items, the last disabled with an underscore in its label; the
  // handlers append to clicks_ and menu_ids_, which the tests poll. With menu_on_left_click false,
  // ItemIsMenu is expected to be false.
  TraySpec spec() {
    TraySpec s;
    s.icon = Image{2, 1, rgba_};
    s.menu.id = "tray";
    s.menu.items = {
        {"show", "表示", true, ""}, {"quit", "終了", true, ""}, {"off", "a_b", false, ""}};
    s.menu_on_left_click = false;
    s.on_tray_icon_event = [this](Application& app, const TrayIconEvent& e) {
      EXPECT_EQ(&app, &app_);
      clicks_.push_back(e);
    };
    s.on_menu_event = [this](Application&, const MenuEvent& e) { menu_ids_.push_back(e.id); };
    return s;
  }

  // Calls a method and waits for the answer while the tray's main loop runs.
  GVariant* call(const std::string& dest, const std::string& path, const char* iface,
                 const char* method, GVariant* params) {
    // The reply callback fills this in on the test thread, dispatched by g_main_context_iteration
    // inside run_main_loop_until.
    struct Pending {
      GVariant* reply = nullptr;
      bool done = false;
      std::string error;
    } pending;
    g_dbus_connection_call(
        client_.get(), dest.c_str(), path.c_str(), iface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* error = nullptr;
          p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) {
            p->error = error->message;
            g_error_free(error);
          }
          p->done = true;
        },
        &pending);
    EXPECT_TRUE(
        run_main_loop_until([&] { return pending.done; }, std::string("the reply to ") + method));
    EXPECT_NE(pending.reply, nullptr) << method << ": " << pending.error;
    // Null when the call failed or timed out, after a recorded failure; otherwise the caller owns
    // the reply and must unref it.
    return pending.reply;
  }

  // Waits for a registration and returns the service name from the latest one, or an empty string
  // after a recorded failure; a non-empty menu_error means the watcher's GetLayout on /MenuBar
  // failed.
  std::string registered_service(FakeWatcher& watcher) {
    EXPECT_TRUE(run_main_loop_until([&] { return !watcher.registrations().empty(); },
                                    "the icon to register with the watcher"));
    auto all = watcher.registrations();
    if (all.empty()) return std::string();
    EXPECT_EQ(all.back().menu_error, "") << "the panel asked for the menu when the icon registered";
    return all.back().service;
  }

  // Two pixels in RGBA order, four bytes each, so a 2 by 1 icon matches exactly these 8 bytes.
  const std::array<std::uint8_t, 8> rgba_{59, 111, 216, 255, 1, 2, 3, 4};
  StubApplication app_;
  GObjectPtr<GDBusConnection> client_;
  std::vector<platform::TrayIconEvent> clicks_;
  std::vector<std::string> menu_ids_;
};

TEST_F(SniTrayTest, RegistersWithTheWatcherAndPublishesTheIcon) {
  FakeWatcher watcher;
  auto tray = create_tray_icon(spec(), app_);
  ASSERT_TRUE(tray) << tray.error();
  const std::string service = registered_service(watcher);
  // rfind from position 0 can only match at 0, so this checks that the name starts with the
  // prefix.
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

  GVariant* all = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"));
  ASSERT_NE(all, nullptr);
  GVariant* props = g_variant_get_child_value(all, 0);
  GVariantDict dict;
  g_variant_dict_init(&dict, props);
  const gchar* text = nullptr;
  ASSERT_TRUE(g_variant_dict_lookup(&dict, "Status", "&s", &text));
  EXPECT_STREQ(text, "Active");
  ASSERT_TRUE(g_variant_dict_lookup(&dict, "Menu", "&o", &text));
  EXPECT_STREQ(text, "/MenuBar");
  gboolean item_is_menu = TRUE;
  ASSERT_TRUE(g_variant_dict_lookup(&dict, "ItemIsMenu", "b", &item_is_menu));
  EXPECT_FALSE(item_is_menu) << "a left click must reach the program, not open the menu";

  GVariant* pixmaps = g_variant_dict_lookup_value(&dict, "IconPixmap", G_VARIANT_TYPE("a(iiay)"));
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
  gsize size = 0;
  // Element size 1 reads the ay as raw bytes; size receives the byte count.
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  // The pixmap goes out as ARGB: RGBA 59,111,216,255 becomes 255,59,111,216 and 1,2,3,4 becomes
  // 4,1,2,3.
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + size),
            (std::vector<std::uint8_t>{255, 59, 111, 216, 4, 1, 2, 3}));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
  g_variant_dict_clear(&dict);
  g_variant_unref(props);
  g_variant_unref(all);
}

TEST_F(SniTrayTest, HostClicksArriveAsPressThenRelease) {
  FakeWatcher watcher;
  auto tray = create_tray_icon(spec(), app_);
  ASSERT_TRUE(tray) << tray.error();
  const std::string service = registered_service(watcher);

  struct Case {
    const char* method;
    MouseButton button;
  } cases[] = {{"Activate", MouseButton::Left},
               {"SecondaryActivate", MouseButton::Middle},
               {"ContextMenu", MouseButton::Right}};
  // Each host method maps to one button, and the tray turns each single call into a press followed
  // by a release at the given coordinates.
  for (const auto& c : cases) {
    clicks_.clear();
    GVariant* reply = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", c.method,
                           g_variant_new("(ii)", 12, 34));
    if (reply) g_variant_unref(reply);
    // Waits for two events, then requires exactly two, so a third event already queued fails the
    // check.
    ASSERT_TRUE(run_main_loop_until([&] { return clicks_.size() >= 2; },
                                    "a press and a release after " + std::string(c.method)));
    ASSERT_EQ(clicks_.size(), 2u) << c.method;
    const ButtonState states[] = {ButtonState::Down, ButtonState::Up};
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(clicks_[i].kind, TrayIconEvent::Kind::Click) << c.method;
      EXPECT_EQ(clicks_[i].button, c.button) << c.method;
      EXPECT_EQ(clicks_[i].state, states[i]) << c.method << " event " << i;
      EXPECT_EQ(clicks_[i].x, 12);
      EXPECT_EQ(clicks_[i].y, 34);
    }
  }
  EXPECT_TRUE(menu_ids_.empty());
}

TEST_F(SniTrayTest, MenuIsExportedAndAChoiceArrivesWithItsId) {
  FakeWatcher watcher;
  auto tray = create_tray_icon(spec(), app_);
  ASSERT_TRUE(tray) << tray.error();
  const std::string service = registered_service(watcher);

  // Parent 0 and depth -1 ask for the whole tree from the root; the empty list asks for all
  // properties.
  GVariant* layout = call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  // The root is (id, properties, children); index 2 is the av of boxed child items.
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<std::string> labels;
  std::vector<bool> enabled;
  gint32 quit_id = -1;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    const gchar* label = "";
    g_variant_dict_lookup(&dict, "label", "&s", &label);
    gboolean on = TRUE;  // absent means enabled
    g_variant_dict_lookup(&dict, "enabled", "b", &on);
    labels.emplace_back(label);
    enabled.push_back(on != FALSE);
    // This numeric id is the one dbusmenu assigned, not the spec's string id, so it is found by
    // label.
    if (labels.back() == "終了") quit_id = id;
    g_variant_dict_clear(&dict);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  // An underscore is doubled so that it shows instead of marking an access key.
  EXPECT_EQ(labels, (std::vector<std::string>{"表示", "終了", "a__b"}));
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, false}));
  ASSERT_GE(quit_id, 0);

  // The tray has to map the numeric dbusmenu id back to the item's string id for the handler to
  // see "quit".
  GVariant* reply = call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", quit_id, "clicked", g_variant_new_int32(0), 0u));
  if (reply) g_variant_unref(reply);
  ASSERT_TRUE(run_main_loop_until([&] { return !menu_ids_.empty(); }, "the menu choice"));
  EXPECT_EQ(menu_ids_, std::vector<std::string>{"quit"});
  EXPECT_TRUE(clicks_.empty());
}

// A panel asks for the menu as soon as the icon registers. libdbusmenu exports it only when its
// own lookup of the bus has come back from GIO's worker threads; on a busy session that is late.
TEST_F(SniTrayTest, RegistersOnlyOnceTheMenuCanBeAskedFor) {
  FakeWatcher watcher;
  // Forty blocked tasks hold GIO's workers, so libdbusmenu's bus lookup stays queued behind them
  // while the tray is created.
  auto busy = std::make_unique<BusyGioWorkers>(40);
  auto tray = create_tray_icon(spec(), app_);
  ASSERT_TRUE(tray) << tray.error();
  // A while for an early registration to show; none is the right outcome here.
  (void)run_main_loop_until([&] { return !watcher.registrations().empty(); },
                            "an early registration", 500ms);
  // Opening the gate lets the queued lookup finish; only then may the icon register.
  busy.reset();
  registered_service(watcher);
  // Any registration, early or late, counts: each must have had its menu answered.
  for (const auto& registration : watcher.registrations()) {
    EXPECT_EQ(registration.menu_error, "") << registration.service;
  }
}

TEST_F(SniTrayTest, RegistersAgainWhenThePanelsWatcherRestarts) {
  auto first = std::make_unique<FakeWatcher>();
  auto tray = create_tray_icon(spec(), app_);
  ASSERT_TRUE(tray) << tray.error();
  const std::string service = registered_service(*first);
  // Destroying the first watcher closes its connection, which frees the watcher name on the bus
  // for the next one.
  first.reset();

  FakeWatcher second;
  // The tray must notice the name's new owner and register under the same service name as before.
  EXPECT_EQ(registered_service(second), service);
}

// The tests' own panel must end however soon it is dropped, or a test hangs in its destructor.
TEST_F(SniTrayTest, AWatcherDroppedAtOnceStillEnds) {
  std::promise<void> ended;
  auto future = ended.get_future();
  // Detached so that a watcher whose destructor never returns cannot block the test thread; 300
  // watchers are made and dropped at once, one after another.
  std::thread([&ended] {
    for (int i = 0; i < 300; ++i) FakeWatcher watcher;
    ended.set_value();
  }).detach();
  // Twenty seconds for all 300; if the future is not ready by then, one destructor is taken to be
  // stuck joining its thread.
  if (future.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "a watcher dropped at once never ended: its quit request was lost";
    std::_Exit(1);  // the stuck thread cannot be joined
  }
}

// No FakeWatcher exists here and the suite unset DISPLAY and WAYLAND_DISPLAY, so creation must
// fail with a message naming the missing display.
TEST_F(SniTrayTest, WithoutWatcherOrDisplayTheFailureSaysSo) {
  auto tray = create_tray_icon(spec(), app_);
  ASSERT_FALSE(tray);
  EXPECT_NE(tray.error().find("no display"), std::string::npos) << tray.error();
}

// A watcher with no host shows no item: the icon would be nowhere, so it is no tray.
TEST_F(SniTrayTest, AWatcherWithoutAHostIsNoTray) {
  FakeWatcher watcher(FakeWatcher::Host::None);
  // With Host::None the watcher's IsStatusNotifierHostRegistered property answers false.
  EXPECT_FALSE(desktop_has_tray_host());
  auto tray = create_tray_icon(spec(), app_);
  ASSERT_FALSE(tray) << "an icon was made for a watcher without a host";
  EXPECT_NE(tray.error().find("no display"), std::string::npos) << tray.error();
}

// Width 32 and height 1 need 32 * 1 * 4 = 128 bytes, but rgba_ holds only 8.
TEST_F(SniTrayTest, RefusesAnIconWhoseBytesDoNotMatchItsSize) {
  FakeWatcher watcher;
  platform::TraySpec bad = spec();
  bad.icon.width = 32;
  auto tray = create_tray_icon(std::move(bad), app_);
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error(), "tray icon picture has 8 bytes, expected 128");
}

}  // namespace
}  // namespace jorvel::gtk

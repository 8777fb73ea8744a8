// The start-up hook and the window, tray and menu handlers against the fake shell.

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_application.hpp"
#include "main/command_handler.hpp"
#include "main/setup_app.hpp"
#include "main/window_icon.hpp"
#include "page_services/route_page_call.hpp"

namespace jorvel {
namespace {

using platform::ButtonState;
using platform::FakeApplication;
using platform::FakeWindow;
using platform::MouseButton;
using platform::TrayIconEvent;
using platform::WindowEvent;

// App pairs a fake application with a window labelled "main" and the window icon already set,
// which is what a normal start-up looks like. The initializer list can call add_window because app
// is declared before main and so is built first. main refers into the fake's own window list, so
// it stays valid only as long as this App.
struct App {
  App() : main(app.add_window("main")) { app.window_icon = window_icon(); }
  FakeApplication app;
  FakeWindow& main;
};

// why is the failure message, args is the full argument list including the program path, and
// hidden says whether the main window should end up not visible.
struct FlagCase {
  const char* why;
  std::vector<std::string> args;
  bool hidden;
};

// Only an argument equal to "--minimized" byte for byte hides the window. A different case, a
// single hyphen, a value, a trailing blank or a prefix does not. A repeated flag still counts, and
// an argument that is not valid UTF-8 neither hides on its own nor blocks a later exact flag.
TEST(SetupApp, HidesTheWindowOnlyForTheExactFlag) {
  const std::string not_utf8 = "\xff\xfe--minimized\xc3";
  const FlagCase cases[] = {
      {"no arguments", {"/usr/bin/jorvel-hub"}, false},
      {"the flag alone", {"/usr/bin/jorvel-hub", "--minimized"}, true},
      {"the flag among others", {"/usr/bin/jorvel-hub", "--verbose", "--minimized", "x"}, true},
      {"the flag twice", {"/usr/bin/jorvel-hub", "--minimized", "--minimized"}, true},
      {"capitals", {"/usr/bin/jorvel-hub", "--MINIMIZED"}, false},
      {"single hyphen", {"/usr/bin/jorvel-hub", "-minimized"}, false},
      {"with a value", {"/usr/bin/jorvel-hub", "--minimized=1"}, false},
      {"trailing blank", {"/usr/bin/jorvel-hub", "--minimized "}, false},
      {"prefix", {"/usr/bin/jorvel-hub", "x--minimized"}, false},
      {"not UTF-8 before it", {"/usr/bin/jorvel-hub", not_utf8, "--minimized"}, true},
      {"not UTF-8 alone", {"/usr/bin/jorvel-hub", not_utf8}, false},
      {"an empty argument", {"/usr/bin/jorvel-hub", ""}, false},
  };
  // A fresh App per case keeps the window calls and login counters of one case out of the next.
  for (const auto& c : cases) {
    App a;
    a.app.arguments = c.args;
    ASSERT_TRUE(setup_app(a.app).ok()) << c.why;
    EXPECT_EQ(a.main.visible, !c.hidden) << c.why;
    EXPECT_TRUE(a.app.tray.has_value()) << c.why;
    // Setup requests start-at-login exactly once, whether or not the flag is present.
    EXPECT_EQ(a.app.login.enable_calls, 1) << c.why;
  }
}

TEST(SetupApp, BuildsTheTrayFromTheWindowIconWithTheTwoItems) {
  App a;
  ASSERT_TRUE(setup_app(a.app).ok());
  ASSERT_TRUE(a.app.tray.has_value());
  const auto& tray = *a.app.tray;
  EXPECT_EQ(tray.menu.id, "tray_menu");
  ASSERT_EQ(tray.menu.items.size(), 2u);
  EXPECT_EQ(tray.menu.items[0].id, "show");
  EXPECT_EQ(tray.menu.items[0].label, "表示");
  EXPECT_EQ(tray.menu.items[1].id, "quit");
  EXPECT_EQ(tray.menu.items[1].label, "終了");
  for (const auto& item : tray.menu.items) {
    EXPECT_TRUE(item.enabled) << item.id;
    EXPECT_TRUE(item.accelerator.empty()) << item.id;
  }
  // A left click must not open the menu, because the left-button release is what shows the window.
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_FALSE(tray.icon_is_template);
  EXPECT_EQ(tray.icon.width, 32);
  EXPECT_EQ(tray.icon.height, 32);
  // Comparing data pointers shows that the tray icon uses the same pixel storage window_icon()
  // returns, not a separate copy.
  EXPECT_EQ(tray.icon.rgba.data(), window_icon().rgba.data());
  // 32 wide × 32 high × 4 bytes per RGBA pixel = 4096.
  EXPECT_EQ(tray.icon.rgba.size(), 4096u);
  EXPECT_TRUE(a.main.visible);
  EXPECT_TRUE(a.app.login.enabled);

  // The handlers the tray carries are the program's.
  ASSERT_TRUE(tray.on_menu_event && tray.on_tray_icon_event);
  // Hiding first makes the effect of the click visible.
  a.main.visible = false;
  // The handler stored on the tray behaves like handle_tray_click: a left-button release makes the
  // window visible again.
  tray.on_tray_icon_event(a.app, TrayIconEvent{TrayIconEvent::Kind::Click, MouseButton::Left,
                                               ButtonState::Up, "", 0, 0});
  EXPECT_TRUE(a.main.visible);
  // The stored menu handler behaves like handle_tray_menu: "quit" ends the application once, with
  // status 0.
  tray.on_menu_event(a.app, platform::MenuEvent{"quit"});
  EXPECT_EQ(a.app.exit_statuses, std::vector<int>{0});
}

// Failures to hide the window or to enable start-at-login do not fail setup. The calls list shows
// hide is tried once with no retry or fallback, and the tray is still built.
TEST(SetupApp, IgnoresFailuresOfTheWindowAndOfStartAtLogin) {
  App a;
  a.app.arguments = {"/usr/bin/jorvel-hub", "--minimized"};
  a.main.fail_hide = true;
  a.app.login.fail = true;
  ASSERT_TRUE(setup_app(a.app).ok());
  EXPECT_EQ(a.main.calls, std::vector<std::string>{"hide"});
  EXPECT_EQ(a.app.login.enable_calls, 1);
  EXPECT_TRUE(a.app.tray.has_value());
}

// The flag acts only on the window labelled "main". With no such window, no window is touched and
// setup still succeeds.
TEST(SetupApp, WithoutTheMainWindowTheFlagDoesNothing) {
  FakeApplication app;
  app.window_icon = window_icon();
  app.add_window("other");
  app.arguments = {"/usr/bin/jorvel-hub", "--minimized"};
  ASSERT_TRUE(setup_app(app).ok());
  EXPECT_TRUE(app.windows[0]->calls.empty());
}

// The error text from build_tray is passed through unchanged.
TEST(SetupApp, FailsWhenTheTrayCannotBeBuilt) {
  App a;
  a.app.fail_build_tray = true;
  const auto outcome = setup_app(a.app);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "fake: build_tray refused");
}

// Without a window icon, setup fails with a message naming it. No tray is left behind, so the icon
// is checked before the tray is built.
TEST(SetupApp, FailsWithoutAWindowIcon) {
  App a;
  a.app.window_icon.reset();
  const auto outcome = setup_app(a.app);
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().find("window icon"), std::string::npos) << outcome.error();
  EXPECT_FALSE(a.app.tray.has_value());
}

// A missing login item service also fails setup before any tray exists.
TEST(SetupApp, FailsWithoutTheLoginItemService) {
  App a;
  a.app.login_item_registered = false;
  EXPECT_FALSE(setup_app(a.app).ok());
  EXPECT_FALSE(a.app.tray.has_value());
}

// A close request is always prevented, and hide is tried exactly once. When hiding fails, the
// window stays visible rather than closing.
TEST(WindowEvent, CloseRequestHidesAndIsRefusedEvenWhenHidingFails) {
  for (bool hide_fails : {false, true}) {
    FakeWindow window("main");
    window.fail_hide = hide_fails;
    WindowEvent event(WindowEvent::Kind::CloseRequested);
    FakeApplication app;
    handle_window_event(app, window, event);
    EXPECT_TRUE(event.close_prevented()) << hide_fails;
    EXPECT_EQ(window.calls, std::vector<std::string>{"hide"}) << hide_fails;
    EXPECT_EQ(window.visible, hide_fails) << hide_fails;
  }
}

// The handler does not look at the window's label, so any window is put away on close. Event kinds
// other than a close request cause no window calls and leave the close allowed.
TEST(WindowEvent, AnyWindowIsHandledAndOtherEventsAreIgnored) {
  FakeApplication app;
  FakeWindow other("settings");
  WindowEvent close(WindowEvent::Kind::CloseRequested);
  handle_window_event(app, other, close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_FALSE(other.visible);

  FakeWindow window("main");
  WindowEvent event(WindowEvent::Kind::Other);
  handle_window_event(app, window, event);
  EXPECT_FALSE(event.close_prevented());
  EXPECT_TRUE(window.calls.empty());
}

// On a desktop without any tray host (no StatusNotifierItem watcher, no XEmbed tray) a hidden
// window could never come back: there is no icon to click. The window is minimized instead, so
// it stays in the task bar; once a tray host is there, hiding returns.
TEST(WindowEvent, WithoutATrayHostTheWindowIsMinimizedNotHidden) {
  // put_away is the single call the window should receive in each case.
  const struct {
    bool tray_host;
    const char* put_away;
  } cases[] = {{true, "hide"}, {false, "minimize"}};
  // The close handler and the --minimized start-up both choose between hide and minimize by the
  // same tray-host test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tray_host ? "with a tray host" : "without a tray host");
    {
      App a;
      a.app.tray_host = c.tray_host;
      WindowEvent close(WindowEvent::Kind::CloseRequested);
      handle_window_event(a.app, a.main, close);
      EXPECT_TRUE(close.close_prevented());
      EXPECT_EQ(a.main.calls, std::vector<std::string>{c.put_away});
    }
    {
      App a;
      a.app.tray_host = c.tray_host;
      a.app.arguments = {"/usr/bin/jorvel-hub", "--minimized"};
      ASSERT_TRUE(setup_app(a.app).ok());
      EXPECT_EQ(a.main.calls, std::vector<std::string>{c.put_away}) << "--minimized";
      EXPECT_TRUE(a.app.tray.has_value());
    }
  }
  // The desktop is asked at each close: a panel started later brings hiding back.
  App a;
  // Flipping tray_host between two closes shows the answer is read at each close and not
  // remembered: the first close minimizes, the second hides.
  a.app.tray_host = false;
  WindowEvent first(WindowEvent::Kind::CloseRequested);
  handle_window_event(a.app, a.main, first);
  a.app.tray_host = true;
  WindowEvent second(WindowEvent::Kind::CloseRequested);
  handle_window_event(a.app, a.main, second);
  EXPECT_EQ(a.main.calls, (std::vector<std::string>{"minimize", "hide"}));
}

// The window is shown before it is focused. Showing never ends the application, so the exit log
// stays empty until "quit".
TEST(TrayMenu, ShowShowsThenFocusesAndQuitEndsWithZero) {
  App a;
  a.main.visible = false;
  handle_tray_menu(a.app, {"show"});
  EXPECT_EQ(a.main.calls, (std::vector<std::string>{"show", "focus"}));
  EXPECT_TRUE(a.main.visible && a.main.focused);
  EXPECT_TRUE(a.app.exit_statuses.empty());

  handle_tray_menu(a.app, {"quit"});
  EXPECT_EQ(a.app.exit_statuses, std::vector<int>{0});
}

// Menu ids must match exactly. Case, surrounding whitespace, unknown ids and the menu's own id
// "tray_menu" all do nothing.
TEST(TrayMenu, OtherIdsDoNothing) {
  for (const char* id : {"", "Show", "QUIT", "show ", "quit\n", "hide", "tray_menu"}) {
    App a;
    handle_tray_menu(a.app, {id});
    EXPECT_TRUE(a.main.calls.empty()) << id;
    EXPECT_TRUE(a.app.exit_statuses.empty()) << id;
  }
}

// Only a Click with the left button released shows the window. A double click is ignored even with
// the left button up.
TEST(TrayClick, OnlyReleasingTheLeftButtonShowsTheWindow) {
  using K = TrayIconEvent::Kind;
  struct ClickCase {
    const char* why;
    TrayIconEvent event;
    bool shows;
  };
  const ClickCase cases[] = {
      {"left up", {K::Click, MouseButton::Left, ButtonState::Up, "", 0, 0}, true},
      {"left down", {K::Click, MouseButton::Left, ButtonState::Down, "", 0, 0}, false},
      {"right up", {K::Click, MouseButton::Right, ButtonState::Up, "", 0, 0}, false},
      {"right down", {K::Click, MouseButton::Right, ButtonState::Down, "", 0, 0}, false},
      {"middle up", {K::Click, MouseButton::Middle, ButtonState::Up, "", 0, 0}, false},
      {"middle down", {K::Click, MouseButton::Middle, ButtonState::Down, "", 0, 0}, false},
      {"double click", {K::DoubleClick, MouseButton::Left, ButtonState::Up, "", 0, 0}, false},
      {"enter", {K::Enter, MouseButton::Left, ButtonState::Up, "", 0, 0}, false},
      {"move", {K::Move, MouseButton::Left, ButtonState::Up, "", 0, 0}, false},
      {"leave", {K::Leave, MouseButton::Left, ButtonState::Up, "", 0, 0}, false},
  };
  // Starting hidden makes showing observable, and focus must follow showing in every case.
  for (const auto& c : cases) {
    App a;
    a.main.visible = false;
    handle_tray_click(a.app, c.event);
    EXPECT_EQ(a.main.visible, c.shows) << c.why;
    EXPECT_EQ(a.main.focused, c.shows) << c.why;
  }
}

// A failed show does not stop the focus call, and a failed focus is ignored. Each repeated call
// issues both calls again.
TEST(ShowMain, FocusesEvenWhenShowingFailsAndIgnoresFocusFailure) {
  App a;
  a.main.fail_show = true;
  show_main(a.app);
  EXPECT_EQ(a.main.calls, (std::vector<std::string>{"show", "focus"}));

  App b;
  b.main.fail_focus = true;
  show_main(b.app);
  show_main(b.app);  // a double click: twice, no harm
  EXPECT_EQ(b.main.calls, (std::vector<std::string>{"show", "focus", "show", "focus"}));
  EXPECT_TRUE(b.main.visible);
}

// When no window is labelled "main", show_main makes no calls on any window.
TEST(ShowMain, WithoutTheMainWindowDoesNothing) {
  FakeApplication app;
  auto& other = app.add_window("other");
  other.visible = false;
  show_main(app);
  EXPECT_TRUE(other.calls.empty());
}

using namespace std::chrono_literals;
// kPatience bounds every wait in Answers, so a lost answer fails the test instead of hanging it.
constexpr auto kPatience = 10s;  // only a hang reaches this

// The answers of page calls, in the order they come, from whatever thread gives them.
class Answers {
 public:
  // The responder captures this, so an Answers must outlive every responder it hands out,
  // including ones fired on other threads. For example, tag "notify" with a null result logs
  // "notify:ok:null".
  platform::Responder responder(std::string tag) {
    return platform::Responder([this, tag = std::move(tag)](Result<Json> outcome) {
      std::lock_guard lock(mutex_);
      log_.push_back(tag + (outcome ? ":ok:" + outcome->dump() : ":err:" + outcome.error()));
      // Waking every waiter lets wait_for re-check the count after each new answer.
      changed_.notify_all();
    });
  }
  // The answers so far once there are at least `count`, or what came within the patience.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return log_.size() >= count; });
    return log_;
  }
  // A snapshot taken without waiting, used to prove an answer came before the handler returned.
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
};

// With the default empty tag, each log entry begins directly with ":ok:" or ":err:".
platform::PageCall page_call(std::string name, Json args, Answers& answers, std::string tag = "") {
  platform::PageCall call;
  call.name = std::move(name);
  call.args = std::move(args);
  call.responder = answers.responder(tag);
  return call;
}

// Unknown names are answered before handle_page_call returns, since now() does not wait. The name
// is echoed as sent, so "nope" gives ":err:Command nope not found".
TEST(PageCalls, UnknownNamesAreRejectedAtOnceWithTheNameAsSent) {
  for (const char* name : {"List_tasks", "list_tasks ", "", "window|hide", "nope"}) {
    FakeApplication app;
    Answers answers;
    auto call = page_call(name, Json::object(), answers);
    handle_page_call(app, call);
    EXPECT_EQ(answers.now(), std::vector<std::string>{std::string(":err:Command ") + name + " not found"});
  }
}

// A known name passes the lookup, and the dispatcher's argument check rejects the missing root
// key. The test uses wait_for because this answer may come from another thread.
TEST(PageCalls, KnownNamesReachTheDispatcher) {
  FakeApplication app;
  Answers answers;
  auto call = page_call("list_tasks", Json::object(), answers);
  handle_page_call(app, call);
  EXPECT_EQ(answers.wait_for(1),
            std::vector<std::string>{":err:invalid args `root` for command `list_tasks`: command list_tasks "
                                     "missing required key root"});
}

// A notification service that notes the thread it was called on.
class ThreadNotingNotifier final : public platform::Notifier {
 public:
  // Records the calling thread and always reports success.
  Result<void> show(std::string, std::string) override {
    std::lock_guard lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    return {};
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread::id> threads_;
};

// Overriding notifier() makes the notify route's calls observable through noting.
class ThreadNotingApplication final : public FakeApplication {
 public:
  platform::Notifier& notifier() override { return noting; }
  ThreadNotingNotifier noting;
};

// Each call runs where its route says: notify on the event loop (the test's thread) before the
// handler returns, never behind a folder; a store command later, off the event loop.
TEST(PageCalls, NotifyIsAnsweredAtOnceAndStoreCommandsOffTheEventLoop) {
  ThreadNotingApplication app;
  Answers answers;
  auto list = page_call("list_tasks", Json{{"root", "/nonexistent/jorvel-handlers-test"}}, answers, "list");
  handle_page_call(app, list);
  auto notify = page_call("notify", Json{{"title", "t"}, {"body", "b"}}, answers, "notify");
  handle_page_call(app, notify);
  const auto now = answers.now();
  // The notify answer is already in the snapshot, so it was given before the handler returned,
  // even though list_tasks was sent first.
  EXPECT_NE(std::find(now.begin(), now.end(), "notify:ok:null"), now.end());
  // Exactly one notification was shown, and it ran on the test's own thread.
  EXPECT_EQ(app.noting.threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
  // The list_tasks answer may arrive later, so the test waits for both. It checks only that an
  // answer came, not whether it was ok or an error.
  const auto all = answers.wait_for(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(std::find_if(all.begin(), all.end(), [](const std::string& a) { return a.rfind("list:", 0) == 0; }),
            all.end());
}

TEST(PageCalls, WithoutAHandlerTheCallIsStillAnswered) {
  FakeApplication app;
  Answers answers;
  auto call = page_call("list_tasks", Json::object(), answers);
  // Even with empty handler arguments, the call is answered with the not-found error instead of
  // leaving the responder unanswered.
  page_services::route_page_call(app, {}, {}, call);
  EXPECT_EQ(answers.now(), std::vector<std::string>{":err:Command list_tasks not found"});
}

}  // namespace
}  // namespace jorvel

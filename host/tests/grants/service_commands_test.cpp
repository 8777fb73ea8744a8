// The shell's service commands behind the permission check, against the fake shell: granted
// commands answer, refused ones never reach the window or the login item.

#include "page_services/service_commands.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "fakes/fake_application.hpp"
#include "main/page_permissions.hpp"

namespace jorvel::page_services {

using platform::FakeApplication;
using platform::FakeWindow;
using platform::Grant;
using platform::OriginKind;
using platform::PermissionTables;
using platform::Responder;
namespace {

// Shell info for every context; app|name, app|version, app|identifier and app|shell_version answer
// with these four fields in that order.
constexpr ShellInfo kInfo{"ジョルベルハブ", "0.1.0", "com.vimbrel.jorvel-hub", "2.40.5"};
constexpr std::string_view kPageUrl = "jorvel://app/index.html";

// Who calls: the label of the calling window and the address of its page.
struct Caller {
  // The defaults make the caller the main window on the local page, which kPagePermissions serves.
  std::string_view window = "main";
  std::string_view url = kPageUrl;
};

ServiceContext context_for(const PermissionTables& tables) {
  return ServiceContext{tables, kInfo, LocalSite{"jorvel", "app", [](std::string_view p) {
                                                   return p == "/index.html";
                                                 }}};
}

// Every command the services offer, granted to the window `main` on the local page: shows that
// the services themselves act once the tables let a call through.
constexpr std::array<std::string_view, 1> kMain{"main"};
// Granting every command lets the tests reach the services themselves; app|exit shows that a grant
// alone does not bring a command into being.
constexpr std::array kEverything{
    platform::Grant{"app", "name", kMain, {}, OriginKind::Local},
    Grant{"window", "hide", kMain, {}, OriginKind::Local},
    Grant{"window", "show", kMain, {}, OriginKind::Local},
    Grant{"window", "close", kMain, {}, OriginKind::Local},
    Grant{"window", "set_size", kMain, {}, OriginKind::Local},
    Grant{"window", "title", kMain, {}, OriginKind::Local},
    Grant{"autostart", "enable", kMain, {}, OriginKind::Local},
    Grant{"autostart", "disable", kMain, {}, OriginKind::Local},
    Grant{"autostart", "is_enabled", kMain, {}, OriginKind::Local},
    Grant{"app", "exit", kMain, {}, OriginKind::Local},  // granted, but no service offers it
};
constexpr PermissionTables kAllGranted{kEverything, {}};

class ServiceCommandsTest : public ::testing::Test {
 protected:
  // The size 320 by 480 and the position 10, 20 are what the inner_size and outer_position reads
  // must return, and the checks after refused calls compare against them.
  void SetUp() override {
    window = &app.add_window("main");
    window->title_text = "ジョルベルハブ";
    window->size = {320, 480};
    window->position = {10, 20};
    app.login.enabled = true;  // as the start-up hook leaves it
  }

  // Runs one call and returns its answer; fails the test when the call is left unanswered.
  Result<Json> call(std::string name, Json args = Json::object(),
                    const PermissionTables& tables = kPagePermissions, Caller caller = {}) {
    // Stays empty unless run_service_command resolves the responder before it returns; call()
    // expects every answer synchronously, and the pending() check confirms the responder was used
    // up.
    std::optional<Result<Json>> answer;
    platform::PageCall page_call{std::move(name), std::move(args),
                       Responder([&](Result<Json> outcome) { answer.emplace(std::move(outcome)); }),
                       std::string(caller.window), std::string(caller.url)};
    run_service_command(app, context_for(tables), page_call);
    EXPECT_TRUE(answer.has_value()) << "no answer";
    EXPECT_FALSE(page_call.responder.pending());
    if (!answer) return Error{"no answer"};
    return std::move(*answer);
  }

  FakeApplication app;
  FakeWindow* window = nullptr;
};

struct ReplyCase {
  std::string_view name;
  std::string_view reply;
};

// The calling window is main, so window|title and the other window reads describe the window SetUp
// prepared.
TEST_F(ServiceCommandsTest, GrantedCommandsAnswerFromTheMainPage) {
  const ReplyCase cases[] = {
      {"app|version", R"("0.1.0")"},
      {"app|name", R"("ジョルベルハブ")"},
      {"app|identifier", R"("com.vimbrel.jorvel-hub")"},
      {"app|shell_version", R"("2.40.5")"},
      {"window|title", R"("ジョルベルハブ")"},
      {"window|inner_size", R"({"width":320,"height":480})"},
      {"window|outer_position", R"({"x":10,"y":20})"},
      {"window|is_visible", "true"},
      {"window|is_focused", "false"},
  };
  for (const auto& c : cases) {
    const auto answer = call(std::string(c.name));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(compact_text(*answer), c.reply) << c.name;
  }
  // window->calls collects the fake's changing operations, such as hide and set_size, in call
  // order.
  EXPECT_TRUE(window->calls.empty()) << "reads must change nothing";
}

// Refused names include ones no service offers (window|set_title, app|exit) and broken forms
// (window| and |): all get the same not allowed text, so the check runs before any lookup of the
// service.
TEST_F(ServiceCommandsTest, RefusedCommandsNeverReachTheWindowOrTheLoginItem) {
  // A failing login item would answer with its own error text if it were reached.
  app.login.fail = true;
  const char* refused[] = {
      "window|hide",
      "window|show",
      "window|close",
      "window|set_size",
      "autostart|enable",
      "autostart|disable",
      "autostart|is_enabled",
      "window|set_title",
      "app|exit",
      "window|",
      "|",
  };
  for (std::string name : refused) {
    // The width and height are valid, so set_size could not refuse on its own and only the check
    // can explain the error.
    const auto answer = call(name, Json{{"width", 100}, {"height", 100}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), name + " not allowed");
  }
  EXPECT_TRUE(window->calls.empty());
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(window->size.width, 320);
  EXPECT_EQ(window->size.height, 480);
  EXPECT_EQ(window->close_requests, 0);
  EXPECT_TRUE(app.login.enabled);
  EXPECT_EQ(app.login.enable_calls, 0);
}

// Covers a remote page, another path of the local site, about:blank, an empty address, another
// window, a label that only starts with main, and an empty label.
TEST_F(ServiceCommandsTest, GrantedCommandsAreRefusedToOtherPagesAndWindows) {
  const Caller others[] = {
      {"main", "https://example.com/index.html"},
      {"main", "jorvel://app/other.html"},
      {"main", "about:blank"},
      {"main", ""},
      {"other", kPageUrl},
      {"main-2", kPageUrl},
      {"", kPageUrl},
  };
  // These windows exist so that a refusal for them cannot come from a missing window.
  app.add_window("other");
  app.add_window("main-2");
  for (const auto& caller : others) {
    const auto answer = call("app|version", Json::object(), kPagePermissions, caller);
    ASSERT_FALSE(answer) << caller.window << " " << caller.url;
    EXPECT_EQ(answer.error(), "app|version not allowed");
  }
}

TEST_F(ServiceCommandsTest, ServicesActOnceTheTablesLetTheCallThrough) {
  // Each change is visible on the fake window right after the call returns.
  ASSERT_TRUE(call("window|hide", Json::object(), kAllGranted));
  EXPECT_FALSE(window->visible);
  ASSERT_TRUE(call("window|show", Json::object(), kAllGranted));
  EXPECT_TRUE(window->visible);
  const auto resized =
      call("window|set_size", Json{{"width", 400}, {"height", 600.4}}, kAllGranted);
  ASSERT_TRUE(resized) << resized.error();
  EXPECT_TRUE(resized->is_null());
  EXPECT_EQ(window->size.width, 400);
  EXPECT_EQ(window->size.height, 600);
  ASSERT_TRUE(call("window|close", Json::object(), kAllGranted));
  EXPECT_EQ(window->close_requests, 1);
  // All four changes reach the window in the order they were called.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"hide", "show", "set_size", "close"}));

  // Login starts enabled from SetUp, so disable, then is_enabled answering false, then enable
  // covers both directions.
  ASSERT_TRUE(call("autostart|disable", Json::object(), kAllGranted));
  EXPECT_FALSE(app.login.enabled);
  const auto enabled = call("autostart|is_enabled", Json::object(), kAllGranted);
  ASSERT_TRUE(enabled);
  EXPECT_EQ(compact_text(*enabled), "false");
  ASSERT_TRUE(call("autostart|enable", Json::object(), kAllGranted));
  EXPECT_TRUE(app.login.enabled);
}

// Errors from the window and from the login item reach the page with their own text, unchanged.
TEST_F(ServiceCommandsTest, FailuresOfTheServicesReachThePage) {
  window->fail_hide = true;
  auto hidden = call("window|hide", Json::object(), kAllGranted);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), "fake: hide refused");

  app.login.fail = true;
  auto enabled = call("autostart|is_enabled", Json::object(), kAllGranted);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "fake: is_enabled refused");

  // With no login item registered the answer is start at login is not available even though fail
  // is still set, so availability is checked before the item is asked.
  app.login_item_registered = false;
  enabled = call("autostart|is_enabled", Json::object(), kAllGranted);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "start at login is not available");

  // With every window gone, window|title reports the caller's label, main, as not found.
  app.windows.clear();
  const auto title = call("window|title", Json::object(), kAllGranted);
  ASSERT_FALSE(title);
  EXPECT_EQ(title.error(), "window main not found");
}

// Missing fields, a string, zero, a negative value, a height of 40000, null and an array in place
// of an object each get an error containing window|set_size needs, and the window keeps its size.
TEST_F(ServiceCommandsTest, SetSizeRefusesSizesNoWindowCanHave) {
  const Json bad[] = {
      Json::object(),
      Json{{"width", 400}},
      Json{{"width", "400"}, {"height", 600}},
      Json{{"width", 0}, {"height", 600}},
      Json{{"width", -5}, {"height", 600}},
      Json{{"width", 400}, {"height", 40000}},
      Json{{"width", 400}, {"height", nullptr}},
      Json::array({400, 600}),
  };
  for (const auto& args : bad) {
    const auto answer = call("window|set_size", args, kAllGranted);
    ASSERT_FALSE(answer) << args.dump();
    EXPECT_NE(answer.error().find("window|set_size needs `"), std::string::npos) << answer.error();
  }
  EXPECT_TRUE(window->calls.empty());
  EXPECT_EQ(window->size.width, 320);
}

// app|exit passes the check in kAllGranted yet no service answers it; list_tasks, a name without a
// bar, is also not found, since run_service_command serves only the service form.
TEST_F(ServiceCommandsTest, GrantWithoutAServiceAndNamesOfAnotherFormAreNotFound) {
  auto answer = call("app|exit", Json::object(), kAllGranted);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command app|exit not found");

  answer = call("list_tasks", Json::object(), kAllGranted);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command list_tasks not found");
}

}  // namespace
}  // namespace jorvel::page_services

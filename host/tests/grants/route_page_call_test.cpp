// The shell's one routing point for page calls: the program's commands go to its handler without
// any table lookup; names of the service form go to the services behind the check, never to the
// handler.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "fakes/fake_application.hpp"
#include "main/page_permissions.hpp"
#include "page_services/route_page_call.hpp"
#include "platform/shell.hpp"

namespace jorvel::page_services {

using platform::Application;
using platform::CommandHandler;
using platform::FakeApplication;
using platform::PageCall;
using platform::PermissionTables;
using platform::Responder;
namespace {

// Each test starts with one fake window, main; route() answers through a captured responder, and
// handled lists, in order, every name the handler received.
class RoutePageCallTest : public ::testing::Test {
 protected:
  void SetUp() override { app.add_window("main").title_text = "ジョルベルハブ"; }

  ServiceContext services(const PermissionTables& tables) const {
    return ServiceContext{
        tables, ShellInfo{"ジョルベルハブ", "0.1.0", "com.vimbrel.jorvel-hub", "2.40.5"},
        LocalSite{"jorvel", "app", [](std::string_view path) { return path == "/index.html"; }}};
  }

  Result<Json> route(std::string name, const ServiceContext& context, std::string window = "main",
                     std::string url = "jorvel://app/index.html", bool with_handler = true) {
    // Left empty when route_page_call never resolves the responder; route() then returns the error
    // no answer, so the assertions fail instead of reading nothing.
    std::optional<Result<Json>> answer;
    platform::PageCall call{std::move(name), Json{{"root", "/tmp/x"}},
                  Responder([&](Result<Json> outcome) { answer.emplace(std::move(outcome)); }),
                  std::move(window), std::move(url)};
    // Resolving with the string handled lets a test tell an answer from the handler apart from one
    // from the services.
    const CommandHandler handler = [this](Application&, PageCall& c) {
      handled.push_back(c.name);
      c.responder.resolve("handled");
    };
    // An empty CommandHandler stands for a program without a handler.
    route_page_call(app, context, with_handler ? handler : platform::CommandHandler{}, call);
    if (!answer) return Error{"no answer"};
    return std::move(*answer);
  }

  FakeApplication app;
  std::vector<std::string> handled;
};

TEST_F(RoutePageCallTest, ProgramCommandsReachTheHandlerWhateverTheTablesSay) {
  const std::string names[] = {"list_tasks",   "create_task",    "archive_task", "unarchive_task",
                               "read_members", "write_members",  "notify",       "pick_folder",
                               "LIST_TASKS",   "no_such_command"};
  const auto nothing_granted = services(platform::PermissionTables{});
  // Ten names, three callers each: handled must reach 30 entries although the tables grant nothing
  // and two callers are not the main window on the local page, so names without a bar skip the
  // check entirely, unknown and upper-case ones included.
  for (const auto& name : names) {
    // From the main page, from another window and from a page of another origin alike.
    for (const auto& [window, url] : {std::pair{"main", "jorvel://app/index.html"},
                                      std::pair{"other", "jorvel://app/index.html"},
                                      std::pair{"main", "https://example.com/"}}) {
      const auto answer = route(name, nothing_granted, window, url);
      ASSERT_TRUE(answer) << name << ": " << answer.error();
      EXPECT_EQ(compact_text(*answer), R"("handled")") << name;
    }
  }
  EXPECT_EQ(handled.size(), std::size(names) * 3);
}

TEST_F(RoutePageCallTest, ServiceCommandsAreCheckedAndNeverReachTheHandler) {
  auto answer = route("app|version", services(kPagePermissions));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(compact_text(*answer), R"("0.1.0")");

  answer = route("app|version", services(platform::PermissionTables{}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "app|version not allowed");

  answer = route("window|hide", services(kPagePermissions));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "window|hide not allowed");
  // The window stays visible, so the refusal came before the hide service could act.
  EXPECT_TRUE(app.windows.front()->visible);

  // The main window on a remote URL is refused although kPagePermissions grants app|version to
  // main, since that grant is for the local origin only.
  answer =
      route("app|version", services(kPagePermissions), "main", "https://example.com/index.html");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "app|version not allowed");

  EXPECT_TRUE(handled.empty());
}

// With no handler, a name without a bar is answered Command list_tasks not found rather than being
// passed to the services.
TEST_F(RoutePageCallTest, WithoutAHandlerProgramCommandsAreNotFound) {
  const auto answer =
      route("list_tasks", services(kPagePermissions), "main", "jorvel://app/index.html", false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Command list_tasks not found");
}

}  // namespace
}  // namespace jorvel::page_services

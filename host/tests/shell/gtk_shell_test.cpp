// The real GTK shell, in process, on a display of its own: a probe page served through the
// page scheme exercises the bridge, the navigation policy and local storage, and reports back.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "fakes/fake_folder_picker.hpp"
#include "fakes/fake_notifier.hpp"
#include "runtime/thread_pool.hpp"
#include "platform/shell.hpp"
#include "probe_shell.hpp"
#include "test_support/main_loop.hpp"
#include "test_support/temp_dir.hpp"

namespace jorvel::gtk {

using platform::Application;
using platform::PageCall;
using platform::PageSource;
using platform::Responder;
using platform::RunEvent;
using platform::Window;
using platform::WindowEvent;
namespace {

using probe::make;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProbePages final : public PageSource {
 public:
  explicit ProbePages(std::string page) : page_(std::move(page)) {}
  Result<std::optional<platform::Page>> load(std::string_view path) const override {
    if (path != "/index.html") return std::optional<platform::Page>();
    return std::optional<platform::Page>(platform::Page{page_, "text/html; charset=utf-8"});
  }

 private:
  std::string page_;
};

struct Outcome {
  std::optional<Json> report;
  std::map<std::string, int> listings;  // list_tasks calls per root
  std::shared_ptr<const std::string> a_text;  // the reply text held for folder "a"
  bool window_hidden_after_close = false;
  bool close_refused = false;
  std::vector<std::string> calls;
  Application* app = nullptr;
};

int run_probe(const std::string& page, Outcome& outcome) {
  platform::ShellBuilder builder;
  builder.arguments({"probe"});
  builder.runtime(make<platform::Runtime, runtime::ThreadPool>());
  builder.register_folder_picker(make<platform::FolderPicker, platform::FakeFolderPicker>());
  builder.register_notifier(make<platform::Notifier, platform::FakeNotifier>());
  builder.add_window_event_listener([&outcome](Application&, Window& window, WindowEvent& event) {
    if (event.kind() != WindowEvent::Kind::CloseRequested) return;
    (void)window.hide();
    event.prevent_close();
    outcome.close_refused = true;
    outcome.window_hidden_after_close = !window.is_visible().value();
    // The close request is the probe's last step.
    if (outcome.app != nullptr) outcome.app->exit(7);
  });
  builder.command_handler([&outcome](Application& app, PageCall& call) {
    outcome.calls.push_back(call.name + "@" + call.window_label);
    if (call.name == "echo") {
      call.responder.resolve(call.args);
    } else if (call.name == "fail") {
      call.responder.reject("boom: 失敗");
    } else if (call.name == "later") {
      // Answered from a worker thread, as pick_folder is.
      auto responder = std::make_shared<platform::Responder>(std::move(call.responder));
      app.runtime().spawn([responder] { responder->resolve(Json(42)); });
    } else if (call.name == "list_tasks") {
      // A repeated read: folder "a" answers the same twice, then a changed list; "gone" fails.
      const std::string root = call.args.value("root", "");
      const int count = ++outcome.listings[root];
      if (root == "gone") {
        call.responder.reject("No such file or directory (os error 2)");
      } else if (root == "a") {
        // After the first call, answered as held text, as the host answers an unchanged listing:
        // the page must not tell it from the value; the fourth call gives the very same text.
        const Json value = Json::array({{{"title", count <= 2 ? "一" : "二"}, {"tags", {"x"}}}});
        if (count == 1) {
          call.responder.resolve(value);
        } else {
          if (count != 4) outcome.a_text = std::make_shared<const std::string>(compact_text(value));
          call.responder.resolve_text(outcome.a_text);
        }
      } else {
        call.responder.resolve(Json::array({{{"title", root}}}));
      }
    } else if (call.name == "drop") {
      // Left unanswered: the bridge must still settle the page's promise.
    } else if (call.name == "report") {
      outcome.report = call.args;
      call.responder.resolve(nullptr);
      // Closing is asynchronous, as a click on the close button is; the listener ends the run.
      outcome.app = &app;
      auto* window = app.get_window("main");
      if (window == nullptr || !window->close().ok()) app.exit(7);
    } else {
      call.responder.reject("Command " + call.name + " not found");
    }
  });
  auto context = probe::probe_context(std::make_unique<ProbePages>(page), "jorvel-probe");
  auto shell = platform::build_shell(std::move(builder), std::move(context));
  if (!shell) {
    ADD_FAILURE() << shell.error();
    return -1;
  }
  // The shell runs its own loop; a probe that stalls ends it with a failure naming the step.
  const test_support::MainLoopDeadline deadline(
      test_support::kMainLoopWait * 2,
      [&outcome] {
        return std::string(outcome.report ? "the close request that ends the run"
                                          : "the probe page's report");
      },
      [] { gtk_main_quit(); });
  return shell.value()->run([](Application&, RunEvent) {});
}

class GtkShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    data_home_.emplace("shell-test");
    // Before GLib reads them: local storage and caches go to a folder of the test's own.
    ::setenv("XDG_DATA_HOME", (*data_home_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (*data_home_ / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (*data_home_ / "config").c_str(), 1);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  }
  static void TearDownTestSuite() { data_home_.reset(); }
  static std::optional<test_support::TempDir> data_home_;
};

std::optional<test_support::TempDir> GtkShellTest::data_home_;

TEST_F(GtkShellTest, PageReachesTheHostOnlyThroughTheBridge) {
  const std::string page = read_file(JORVEL_PROBE_PAGE);
  ASSERT_FALSE(page.empty());
  Outcome first;
  EXPECT_EQ(run_probe(page, first), 7);
  ASSERT_TRUE(first.report.has_value()) << "the probe page never reported";
  const Json& r = *first.report;

  EXPECT_EQ(r["hostType"], "object");
  EXPECT_EQ(r["origin"], "jorvel://app");
  EXPECT_EQ(r["href"], "jorvel://app/index.html");
  EXPECT_EQ(r["secure"], true);
  EXPECT_EQ(r["size"], Json::parse("[320,480]"));

  // Replies arrive decoded from JSON, errors as the plain text.
  EXPECT_EQ(r["echo"]["ok"], Json::parse(R"({"a":1,"s":"日本語","n":null,"list":[1,"x"]})"));
  EXPECT_EQ(r["noArgs"]["ok"], Json::object());
  EXPECT_EQ(r["fail"]["error"], "boom: 失敗");
  EXPECT_EQ(r["fail"]["type"], "string");
  EXPECT_EQ(r["later"]["ok"], 42);
  EXPECT_EQ(r["dropped"]["error"], Responder::kDroppedText);
  EXPECT_EQ(r["unknown"]["error"], "Command nope not found");
  EXPECT_EQ(r["invokeKept"], "function");

  // A repeated read whose reply text is unchanged hands back the value decoded before, frozen
  // to the bottom, whether the host gave it as a value or as text; a changed reply, another
  // call's and a failure are answered in full; a call that is not a repeated read gets a fresh
  // value each time, as before.
  const Json& repeated = r["repeated"];
  EXPECT_EQ(repeated["values"], Json::parse(R"json([
      [{"title":"一","tags":["x"]}], [{"title":"一","tags":["x"]}], [{"title":"b"}],
      "No such file or directory (os error 2)", [{"title":"二","tags":["x"]}],
      [{"title":"二","tags":["x"]}], [{"title":"b"}]])json"));
  EXPECT_EQ(repeated["sameAsBefore"], Json::parse("[true, false, true, true]"))
      << "second a, changed a, a again, b again";
  EXPECT_EQ(repeated["frozen"], true);
  EXPECT_EQ(repeated["echoShared"], false);
  EXPECT_EQ(repeated["echoFrozen"], false);

  // The page table answers only its page, byte for byte; the page cannot read files.
  EXPECT_EQ(r["missing"], "failed");
  EXPECT_TRUE(r["self"] == page) << "the page arrived changed";
  EXPECT_EQ(r["fileRead"], false);

  // No new views, and no navigation away from the page.
  EXPECT_EQ(r["windowOpen"], "null");
  EXPECT_EQ(r["hrefAfterNavigation"], "jorvel://app/index.html");

  // A close request reaches the listeners, which hide the window instead.
  EXPECT_TRUE(first.close_refused);
  EXPECT_TRUE(first.window_hidden_after_close);
  for (const auto& call : first.calls) EXPECT_EQ(call.substr(call.find('@')), "@main") << call;

  EXPECT_EQ(r["storage"], "1");
}

}  // namespace
}  // namespace jorvel::gtk

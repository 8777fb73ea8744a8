// The desktop notifier against fake-notification-server on a private session bus.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <pango/pango.h>
#include <stdlib.h>

#include "child_process.hpp"
#include "fakes/fake_folder_picker.hpp"
#include "commands/dispatch_command.hpp"
#include "gtk/desktop_notifier.hpp"
#include "runtime/thread_pool.hpp"
#include "test_support/temp_dir.hpp"

namespace jorvel::gtk {

using platform::AppHandle;
using platform::FakeFolderPicker;
using platform::FolderPicker;
using platform::Notifier;
using platform::Responder;
using platform::Runtime;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One private session bus for the whole program: GDBus keeps one session connection per
// process, so the bus must outlive every test.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    // stop, not down: down waits for every user of the connection to let go of it.
    g_test_dbus_stop(bus_);
    g_object_unref(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = (dir_ / "notifications.log").string();
  }
  void TearDown() override {
    server_.reset();
  }

  void start_server(std::vector<std::string> flags) {
    std::vector<std::string> argv = {FAKE_NOTIFICATION_SERVER_PATH, "--log", log_, "--log-app"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto server = std::make_unique<testing::ChildProcess>(argv);
    ASSERT_TRUE(server->started());
    ASSERT_TRUE(server->wait_line("ready", 10s));
    // A server already running has lost the name to this one by now, and ends.
    server_ = std::move(server);
  }

  // The log's lines once it has at least `count` of them (or what it has after a while).
  std::vector<std::string> wait_log(std::size_t count) {
    std::vector<std::string> lines;
    const auto deadline = Clock::now() + 10s;
    do {
      lines.clear();
      std::ifstream file(log_);
      for (std::string line; std::getline(file, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    } while (Clock::now() < deadline);
    return lines;
  }

  test_support::TempDir dir_{"notify"};
  std::string log_;
  std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(DesktopNotifierTest, DeliversTitleAndBodyInOrderAsWritten) {
  start_server({});
  {
    DesktopNotifier notifier;
    ASSERT_TRUE(notifier.show("新しい依頼が届きました", "佐藤: 見積もり <至急> & \"確認\"").ok());
    ASSERT_TRUE(notifier.show("依頼が完了しました", "").ok());
    ASSERT_TRUE(notifier.show("", "三行\n目 😀").ok());
    EXPECT_EQ(wait_log(3),
              (std::vector<std::string>{
                  R"({"app":"ジョルベルハブ","title":"新しい依頼が届きました","body":"佐藤: 見積もり <至急> & \"確認\""})",
                  R"({"app":"ジョルベルハブ","title":"依頼が完了しました","body":""})",
                  R"({"app":"ジョルベルハブ","title":"","body":"三行\n目 😀"})"}));
  }
}

TEST_F(DesktopNotifierTest, EscapesTheBodyWhenTheServerReadsMarkup) {
  start_server({"--markup"});
  {
    DesktopNotifier notifier;
    ASSERT_TRUE(notifier.show("<t> & 題", "<b>A&B</b> > x &amp;").ok());
    EXPECT_EQ(wait_log(1),
              (std::vector<std::string>{
                  R"({"app":"ジョルベルハブ","title":"<t> & 題","body":"&lt;b&gt;A&amp;B&lt;/b&gt; &gt; x &amp;amp;"})"}));
  }
}

// Servers come and go while the program runs (a restart, or another desktop's server taking
// over the name): each notification goes to the server that has the name when it is sent.
TEST_F(DesktopNotifierTest, ANewServerGetsTheVeryNextNotification) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced while running" : "stopped and started again");
    std::filesystem::remove(log_);
    start_server({});
    DesktopNotifier notifier;
    ASSERT_TRUE(notifier.show("1", "a").ok());
    ASSERT_EQ(wait_log(1).size(), 1u);
    if (!replaced) server_->stop();
    start_server({});
    ASSERT_TRUE(notifier.show("2", "b").ok());
    EXPECT_EQ(wait_log(2), (std::vector<std::string>{
                               R"({"app":"ジョルベルハブ","title":"1","body":"a"})",
                               R"({"app":"ジョルベルハブ","title":"2","body":"b"})"}));
  }
}

// Threads of this process with the given name, as the system lists them.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST_F(DesktopNotifierTest, NoServerOnTheBusIsNoFailureOfTheCaller) {
  const auto start = Clock::now();
  {
    DesktopNotifier notifier;
    EXPECT_TRUE(notifier.show("t", "b").ok());
  }
  EXPECT_LT(Clock::now() - start, 10s);
}

class NoFolders final : public AppHandle {
 public:
  Notifier& notifier() override { return notifier_; }
  FolderPicker& folder_picker() override { return picker_; }
  Runtime& runtime() override { return pool_; }

 private:
  runtime::ThreadPool pool_;
  FakeFolderPicker picker_;
  DesktopNotifier notifier_;
};

// The answer of one call, from whichever thread gives it: notify answers before dispatch returns,
// list_tasks from its folder's queue.
std::string dispatch(platform::AppHandle& app, const std::string& name, Json args) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto answered = answer->get_future();
  commands::CommandCall call{name, std::move(args), Responder([answer](Result<Json> outcome) {
                     answer->set_value(outcome ? compact_text(*outcome) : "err:" + outcome.error());
                   })};
  commands::dispatch_command(app, call);
  if (answered.wait_for(10s) != std::future_status::ready) return "(no answer)";
  return answered.get();
}

// A server that does not answer holds up neither the event-loop thread, on which the dispatcher
// runs notify, nor the program's exit, and the notifier's worker does not outlive the notifier: a
// thread left inside a bus call while the process ends can crash it.
TEST_F(DesktopNotifierTest, HungServerHoldsUpNeitherTheDispatcherNorTheExit) {
  start_server({"--hang"});
  auto app = std::make_unique<NoFolders>();
  EXPECT_EQ(dispatch(*app, "notify", {{"title", "1"}, {"body", "a"}}), "null");
  ASSERT_EQ(wait_log(1).size(), 1u);  // the server has it and will never answer

  const auto start = Clock::now();
  for (const char* title : {"2", "3", "4"}) {
    EXPECT_EQ(dispatch(*app, "notify", {{"title", title}, {"body", "b"}}), "null");
  }
  EXPECT_EQ(dispatch(*app, "list_tasks", {{"root", dir_.str() + "/none"}}), "[]");
  EXPECT_LT(Clock::now() - start, 5s);

  ASSERT_EQ(threads_named("jorvel-notify"), 1);
  const auto exit_start = Clock::now();
  app.reset();
  EXPECT_LT(Clock::now() - exit_start, 5s);
  EXPECT_EQ(threads_named("jorvel-notify"), 0) << "the worker was left running";
}

// The text a markup-reading server shows for a body: servers render it as Pango markup.
std::string shown_as_markup(const std::string& markup) {
  char* text = nullptr;
  GError* raw = nullptr;
  if (!pango_parse_markup(markup.c_str(), -1, 0, nullptr, &text, nullptr, &raw)) {
    const std::string message = raw != nullptr ? raw->message : "?";
    g_clear_error(&raw);
    return "(not markup: " + message + ")";
  }
  std::string shown(text);
  g_free(text);
  return shown;
}

// A markup server shows the text exactly as written; any other server gets it untouched.
TEST(NotificationBody, AMarkupServerShowsTheTextAsWritten) {
  const char* const bodies[] = {
      "<b>&</b>",
      "a \"q\" 'x' 日本語",
      "&amp; &lt; &#x41; &bogus;",
      "</i> <!-- --> <![CDATA[x]]>",
      "a\tb\nc\x01\x1f end",
      "",
  };
  for (const char* body : bodies) {
    EXPECT_EQ(notification_body(body, false), body);
    EXPECT_EQ(shown_as_markup(notification_body(body, true)), body) << body;
  }
  // Escaping is markup's own: no stray tags or entities survive for the server to read.
  EXPECT_EQ(notification_body("<b>&</b>", true), "&lt;b&gt;&amp;&lt;/b&gt;");
}

}  // namespace
}  // namespace jorvel::gtk

// The store commands on their folders' queues, with the real store and a folder that hangs in its
// reads as a dead network mount does (stuck_folder_shim.cpp, preloaded: opening anything under a
// folder named "stuck-folder" waits while "stuck-folder.hold" stands beside it), or one that
// answers every read late, as a share over a slow link does (under "slow-folder", every open takes
// JORVEL_TEST_SLOW_OPEN_MS).

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

#include "answer_sink.hpp"
#include "base/os_error.hpp"
#include "fakes/fake_app_handle.hpp"
#include "commands/dispatch_command.hpp"
#include "runtime/serial_queue.hpp"
#include "test_support/temp_dir.hpp"

#include <errno.h>

namespace jorvel::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AnswerSlot;
using testing::describe;

constexpr auto kPatience = 10s;  // only a hang reaches this
// Far below the program's bound, so the test need not wait for that; far above what a healthy
// folder's command takes here.
constexpr auto kShortBound = 500ms;
constexpr std::size_t kThreads = 4;

const std::string kTask =
    "---\nfrom: 佐藤\nto: 鈴木\ntitle: 見積もり\nstatus: open\ncreated: 2026-03-04T12:05:09+09:00\n---\n本文\n";

class StuckFolder : public ::testing::Test {
 protected:
  StuckFolder() {
    for (const auto& root : {stuck_, healthy_}) {
      fs::create_directories(root / "inbox");
      fs::create_directories(root / "archive");
      std::ofstream(root / "inbox" / "a.md") << kTask;
      std::ofstream(root / "members.json") << R"([{"name":"佐藤","yomi":"さとう","icon":""}])";
    }
  }
  ~StuckFolder() override { release(); }

  void hold() { std::ofstream(hold_file_) << ""; }
  void release() {
    std::error_code ignored;
    fs::remove(hold_file_, ignored);
  }
  // Whether a command is held in the stuck folder's reads.
  bool wait_held() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!fs::exists(waiting_file_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Sends one call; its answer comes to the slot.
  void send(runtime::SerialQueues& queues, AnswerSlot& slot, const std::string& name, Json args) {
    CommandCall call{name, std::move(args), slot.responder()};
    ASSERT_TRUE(dispatch_command(app_, call, queues)) << name;
  }
  std::string answer(AnswerSlot& slot) {
    auto outcome = slot.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
    return outcome ? describe(*outcome) : "(no answer)";
  }

  platform::FakeAppHandle app_;
  test_support::TempDir dir_{"stuck"};
  const fs::path stuck_ = dir_.path() / "stuck-folder";
  const fs::path hold_file_ = dir_.path() / "stuck-folder.hold";
  const fs::path waiting_file_ = dir_.path() / "stuck-folder.waiting";
  const fs::path healthy_ = dir_.path() / "healthy";
  const std::string timed_out_ = "err:" + os_error_text(ETIMEDOUT);
};

// While one folder hangs, another folder's listing and member list are answered, and so is
// notify, on the spot.
TEST_F(StuckFolder, OtherFoldersAndNotifyAreAnsweredMeanwhile) {
  runtime::SerialQueues queues(kPatience, kThreads);
  hold();
  AnswerSlot stuck_list;
  send(queues, stuck_list, "list_tasks", {{"root", stuck_.string()}});
  ASSERT_TRUE(wait_held());
  AnswerSlot healthy_list, healthy_members, notify;
  send(queues, healthy_list, "list_tasks", {{"root", healthy_.string()}});
  send(queues, healthy_members, "read_members", {{"root", healthy_.string()}});
  send(queues, notify, "notify", {{"title", "t"}, {"body", "b"}});
  EXPECT_TRUE(notify.answered()) << "notify waited";
  EXPECT_EQ(answer(notify), "ok:null");
  EXPECT_NE(answer(healthy_list).find("見積もり"), std::string::npos);
  EXPECT_EQ(answer(healthy_members), R"(ok:[{"name":"佐藤","yomi":"さとう","icon":""}])");
  EXPECT_FALSE(stuck_list.answered());
  release();
  EXPECT_NE(answer(stuck_list).find("見積もり"), std::string::npos);
}

// A command not answered within the bound answers the timeout; later commands on that folder
// answer the same at once while it stays stuck; the stuck command's late result is dropped, and
// then the folder works again.
TEST_F(StuckFolder, AnOverdueCommandTimesOutAndItsFolderAnswersAtOnceUntilItReturns) {
  runtime::SerialQueues queues(kShortBound, kThreads);
  hold();
  AnswerSlot first, behind;
  send(queues, first, "list_tasks", {{"root", stuck_.string()}});
  ASSERT_TRUE(wait_held());
  send(queues, behind, "read_members", {{"root", stuck_.string()}});
  EXPECT_EQ(answer(first), timed_out_);
  EXPECT_EQ(answer(behind), timed_out_);
  EXPECT_EQ(timed_out_, "err:Connection timed out (os error 110)");

  for (const char* name : {"list_tasks", "read_members", "archive_task"}) {
    AnswerSlot later;
    send(queues, later, name, {{"root", stuck_.string()}, {"file", "a.md"}});
    EXPECT_TRUE(later.answered()) << name << " waited behind the stuck folder";
    EXPECT_EQ(answer(later), timed_out_) << name;
  }
  AnswerSlot healthy;
  send(queues, healthy, "list_tasks", {{"root", healthy_.string()}});
  EXPECT_NE(answer(healthy).find("見積もり"), std::string::npos);

  release();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (queues.busy() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(queues.busy()) << "the stuck command never returned";
  EXPECT_EQ(first.answers(), 1) << "the late result reached the page";
  AnswerSlot again;
  send(queues, again, "list_tasks", {{"root", stuck_.string()}});
  EXPECT_NE(answer(again).find("見積もり"), std::string::npos);
  // archive_task was answered, never run: the task is still open.
  EXPECT_TRUE(fs::exists(stuck_ / "inbox" / "a.md"));
}

// The commands on one folder run in the order sent, each after the one before has ended: a write
// sent behind a stuck listing waits for it, and a read sent behind the write sees what it wrote.
TEST_F(StuckFolder, CommandsOnOneFolderKeepTheirOrderAndNeverOverlap) {
  runtime::SerialQueues queues(kPatience, kThreads);
  hold();
  AnswerSlot list, write, read;
  send(queues, list, "list_tasks", {{"root", stuck_.string()}});
  ASSERT_TRUE(wait_held());
  send(queues, write, "write_members",
       {{"root", stuck_.string()}, {"members", Json::array({Json{{"name", "鈴木"}}})}});
  send(queues, read, "read_members", {{"root", stuck_.string()}});
  std::this_thread::sleep_for(50ms);  // time enough for a write that did not wait to answer
  EXPECT_FALSE(write.answered());
  EXPECT_FALSE(read.answered());
  release();
  EXPECT_NE(answer(list).find("見積もり"), std::string::npos);
  EXPECT_EQ(answer(write), "ok:null");
  EXPECT_EQ(answer(read), R"(ok:[{"name":"鈴木","yomi":"","icon":""}])");
}

// A folder that answers every read late but keeps answering lists, however many bounds its
// listing takes, and a command sent behind the listing runs after it: a share over a slow link.
TEST_F(StuckFolder, ASlowFolderThatKeepsAnsweringListsAndRunsItsCommandsInOrder) {
  // Two and a half bounds of reading, one file at a time, each far within the bound; the bound is
  // longer than the other tests', as a command stalled for a bound fails this test.
  constexpr auto kSlowBound = 1s;
  constexpr int kSlowOpenMs = 20;
  constexpr int kTasks = 5 * static_cast<int>(kSlowBound / std::chrono::milliseconds(kSlowOpenMs)) / 2;
  const fs::path slow = dir_.path() / "slow-folder";
  fs::create_directories(slow / "inbox");
  fs::create_directories(slow / "archive");
  for (int i = 0; i < kTasks; ++i) std::ofstream(slow / "inbox" / ("t" + std::to_string(i) + ".md")) << kTask;
  ASSERT_EQ(::setenv("JORVEL_TEST_SLOW_OPEN_MS", std::to_string(kSlowOpenMs).c_str(), 1), 0);
  struct Unset {
    ~Unset() { ::unsetenv("JORVEL_TEST_SLOW_OPEN_MS"); }
  } unset;

  runtime::SerialQueues queues(kSlowBound, kThreads);
  AnswerSlot list, create;
  send(queues, list, "list_tasks", {{"root", slow.string()}});
  send(queues, create, "create_task",
       {{"root", slow.string()},
        {"task", {{"from", "鈴木"}, {"to", "佐藤"}, {"title", "後から"}, {"body", ""}}}});
  const auto listed = list.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
  ASSERT_TRUE(listed.has_value()) << "no answer";
  ASSERT_TRUE(listed->ok()) << describe(*listed);
  EXPECT_EQ(listed->value().size(), static_cast<std::size_t>(kTasks));
  EXPECT_EQ(describe(*listed).find("後から"), std::string::npos) << "the later command ran first";
  EXPECT_EQ(answer(create).rfind("ok:", 0), 0u) << answer(create);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(slow / "inbox")) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, static_cast<std::size_t>(kTasks) + 1);
}

}  // namespace
}  // namespace jorvel::commands

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <time.h>

#include "answer_sink.hpp"
#include "fakes/fake_app_handle.hpp"
#include "commands/dispatch_command.hpp"
#include "task/store.hpp"
#include "test_support/temp_dir.hpp"

namespace jorvel::commands {
namespace {

namespace fs = std::filesystem;
constexpr auto kPatience = std::chrono::seconds(10);  // only a hang reaches this
using testing::AnswerSlot;
using testing::describe;

struct TempFolder : test_support::TempDir {
  TempFolder() : TempDir("commands") {}
};

class Dispatch : public ::testing::Test {
 protected:
  // Dispatches one call and waits for its answer: "ok:<reply>" or "err:<text>". A command that
  // runs now has answered before dispatch_command returned.
  std::string call(const std::string& name, Json args) {
    AnswerSlot slot;
    CommandCall command{name, std::move(args), slot.responder()};
    EXPECT_TRUE(dispatch_command(app_, command)) << name;
    if (command_route(name) == CommandRoute::Now) {
      EXPECT_TRUE(slot.answered()) << name << " answered after returning";
    }
    auto outcome = slot.wait(kPatience);
    return outcome ? describe(*outcome) : "(no answer)";
  }

  bool folder_is_empty() const { return fs::is_empty(root_.path()); }

  // The reply text of one listing of `root`, as the bridge receives it.
  std::shared_ptr<const std::string> reply_text(const std::string& root) {
    auto text = std::make_shared<std::promise<std::shared_ptr<const std::string>>>();
    CommandCall command{
        "list_tasks", Json{{"root", root}},
        platform::Responder(
            [text](Result<Json> outcome) {
              ADD_FAILURE() << describe(outcome);
              text->set_value(nullptr);
            },
            [text](std::shared_ptr<const std::string> got) { text->set_value(std::move(got)); })};
    auto answer = text->get_future();
    EXPECT_TRUE(dispatch_command(app_, command));
    EXPECT_EQ(answer.wait_for(kPatience), std::future_status::ready);
    return answer.get();
  }

  platform::FakeAppHandle app_;
  TempFolder root_;
};

TEST_F(Dispatch, UnknownNamesAreLeftToTheBridge) {
  for (const char* name : {"List_tasks", "list_tasks ", " notify", "PICK_FOLDER", "", "list"}) {
    AnswerSlot slot;
    CommandCall command{name, Json{{"root", root_.str()}}, slot.responder()};
    EXPECT_FALSE(dispatch_command(app_, command)) << '"' << name << '"';
    EXPECT_TRUE(command.responder.pending()) << '"' << name << '"';
  }
  EXPECT_EQ(app_.fake_picker().opened(), 0u);
  EXPECT_TRUE(app_.fake_notifier().shown().empty());
  EXPECT_EQ(command_not_found_text("List_tasks"), "Command List_tasks not found");
}

// Where each command runs. A store command on the event loop would freeze the window while a
// folder hangs; one off its folder's queue could overlap another on the same folder; notify on a
// folder's queue would wait behind a stuck folder; pick_folder anywhere but a task of its own
// would hold the thread it ran on until the user chose.
TEST(CommandRoutes, EveryCommandRunsWhereItMust) {
  struct RouteCase {
    const char* name;
    CommandRoute route;
  };
  const RouteCase cases[] = {
      {"list_tasks", CommandRoute::FolderQueue},     {"create_task", CommandRoute::FolderQueue},
      {"archive_task", CommandRoute::FolderQueue},   {"unarchive_task", CommandRoute::FolderQueue},
      {"read_members", CommandRoute::FolderQueue},   {"write_members", CommandRoute::FolderQueue},
      {"notify", CommandRoute::Now},                 {"pick_folder", CommandRoute::OwnTask},
  };
  for (const auto& row : cases) {
    EXPECT_TRUE(is_command(row.name)) << row.name;
    EXPECT_EQ(command_route(row.name), std::optional<CommandRoute>(row.route)) << row.name;
  }
  EXPECT_EQ(command_route("List_tasks"), std::nullopt);
}

// A folder command runs off the caller's thread, even when its folder is idle and it would be
// quick; so does each of a folder's commands sent in a row.
TEST_F(Dispatch, FolderCommandsAreAnsweredOffTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  for (const char* name : {"list_tasks", "read_members", "create_task", "write_members"}) {
    auto thread = std::make_shared<std::promise<std::thread::id>>();
    auto answered_on = thread->get_future();
    CommandCall command{name,
                        Json{{"root", root_.str()}, {"task", Json::object()}, {"members", Json::array()}},
                        platform::Responder([thread](Result<Json>) { thread->set_value(std::this_thread::get_id()); })};
    ASSERT_TRUE(dispatch_command(app_, command));
    ASSERT_EQ(answered_on.wait_for(kPatience), std::future_status::ready) << name;
    EXPECT_NE(answered_on.get(), caller) << name;
  }
}

struct ArgCase {
  const char* name;
  Json args;  // "ROOT" stands for the temporary storage folder
  const char* expected;
};

class BadArguments : public Dispatch, public ::testing::WithParamInterface<ArgCase> {};

Json with_root(Json args, const std::string& root) {
  if (args.is_object() && args.contains("root") && args["root"] == "ROOT") args["root"] = root;
  return args;
}

TEST_P(BadArguments, RejectTheCallAndTouchNothing) {
  const auto& c = GetParam();
  EXPECT_EQ(call(c.name, with_root(c.args, root_.str())), std::string("err:") + c.expected);
  EXPECT_TRUE(folder_is_empty());
  EXPECT_TRUE(app_.fake_notifier().shown().empty());
}

#define MISSING(cmd, key) \
  "invalid args `" key "` for command `" cmd "`: command " cmd " missing required key " key

INSTANTIATE_TEST_SUITE_P(
    MissingKeys, BadArguments,
    ::testing::Values(
        ArgCase{"list_tasks", Json::object(), MISSING("list_tasks", "root")},
        ArgCase{"list_tasks", Json{{"Root", "ROOT"}}, MISSING("list_tasks", "root")},
        ArgCase{"read_members", Json(nullptr), MISSING("read_members", "root")},
        ArgCase{"read_members", Json::array({"ROOT"}), MISSING("read_members", "root")},
        ArgCase{"read_members", Json("ROOT"), MISSING("read_members", "root")},
        // The first missing key ends the call: `task` is not mentioned.
        ArgCase{"create_task", Json::object(), MISSING("create_task", "root")},
        ArgCase{"create_task", Json{{"root", "ROOT"}}, MISSING("create_task", "task")},
        ArgCase{"archive_task", Json{{"root", "ROOT"}}, MISSING("archive_task", "file")},
        ArgCase{"unarchive_task", Json{{"file", "inbox/a.md"}}, MISSING("unarchive_task", "root")},
        ArgCase{"write_members", Json{{"root", "ROOT"}}, MISSING("write_members", "members")},
        ArgCase{"notify", Json{{"body", "b"}}, MISSING("notify", "title")},
        ArgCase{"notify", Json{{"title", "t"}}, MISSING("notify", "body")}));

INSTANTIATE_TEST_SUITE_P(
    WrongKinds, BadArguments,
    ::testing::Values(
        ArgCase{"list_tasks", Json{{"root", nullptr}},
                "invalid args `root` for command `list_tasks`: "
                "invalid type: null, expected a string"},
        ArgCase{"read_members", Json{{"root", 5}},
                "invalid args `root` for command `read_members`: "
                "invalid type: integer `5`, expected a string"},
        ArgCase{"archive_task", Json{{"root", "ROOT"}, {"file", Json::array()}},
                "invalid args `file` for command `archive_task`: "
                "invalid type: sequence, expected a string"},
        ArgCase{"notify", Json{{"title", "t"}, {"body", Json::object()}},
                "invalid args `body` for command `notify`: invalid type: map, expected a string"},
        // A bad first argument ends the call before the second is looked at.
        ArgCase{"create_task", Json{{"root", true}},
                "invalid args `root` for command `create_task`: "
                "invalid type: boolean `true`, expected a string"},
        ArgCase{"create_task", Json{{"root", "ROOT"}, {"task", "x"}},
                "invalid args `task` for command `create_task`: "
                "invalid type: string \"x\", expected struct Task"},
        ArgCase{"create_task", Json{{"root", "ROOT"}, {"task", {{"title", "t"}, {"due", nullptr}}}},
                "invalid args `task` for command `create_task`: "
                "invalid type: null, expected a string"},
        ArgCase{"write_members", Json{{"root", "ROOT"}, {"members", Json::object()}},
                "invalid args `members` for command `write_members`: "
                "invalid type: map, expected a sequence"},
        ArgCase{"write_members", Json{{"root", "ROOT"}, {"members", "山田"}},
                "invalid args `members` for command `write_members`: "
                "invalid type: string \"山田\", expected a sequence"},
        // The member list file accepts a plain name; the command does not.
        ArgCase{"write_members",
                Json{{"root", "ROOT"}, {"members", Json::array({{{"name", "a"}}, "bob"})}},
                "invalid args `members` for command `write_members`: "
                "invalid type: string \"bob\", expected struct Member"},
        ArgCase{"write_members",
                Json{{"root", "ROOT"}, {"members", Json::array({{{"name", "a"}}, {{"yomi", "b"}}})}},
                "invalid args `members` for command `write_members`: missing field `name`"},
        ArgCase{"write_members",
                Json{{"root", "ROOT"}, {"members", Json::array({{{"name", "a"}, {"icon", 1}}})}},
                "invalid args `members` for command `write_members`: "
                "invalid type: integer `1`, expected a string"}));

TEST_F(Dispatch, TaskRoundTripRepliesInTheStoresOrderAndForm) {
  EXPECT_EQ(call("list_tasks", {{"root", root_.str()}}), "ok:[]");

  const Json sent = {{"from", "佐藤"}, {"to", "鈴木"},  {"title", "見積もり \"至急\""},
                     {"due", "2026-12-20"}, {"ref", "https://example.com/a?b=c"},
                     {"body", "一行目\n二行目\t😀"}, {"status", "open"},
                     {"root", "ignored"},   {"rootName", "ignored"}};
  const std::string created = call("create_task", {{"root", root_.str()}, {"task", sent}});
  ASSERT_EQ(created.rfind("ok:", 0), 0u) << created;
  const Json task = Json::parse(created.substr(3));
  const std::string file = task["file"];
  const std::string stamp = task["created"];
  ASSERT_EQ(file.rfind("inbox/", 0), 0u);
  ASSERT_FALSE(stamp.empty());

  const auto expected = [&](const std::string& where, const char* status) {
    return R"({"file":")" + where + R"(","from":"佐藤","to":"鈴木","title":"見積もり \"至急\"",)" +
           R"("due":"2026-12-20","ref":"https://example.com/a?b=c","status":")" + status +
           R"(","created":")" + stamp + R"(","body":"一行目\n二行目\t😀"})";
  };
  EXPECT_EQ(created, "ok:" + expected(file, "open"));
  EXPECT_EQ(call("list_tasks", {{"root", root_.str()}}), "ok:[" + expected(file, "open") + "]");

  const std::string archived_file = "archive/" + file.substr(6);
  EXPECT_EQ(call("archive_task", {{"root", root_.str()}, {"file", file}, {"extra", 1}}),
            "ok:" + expected(archived_file, "done"));
  EXPECT_EQ(call("unarchive_task", {{"file", archived_file}, {"root", root_.str()}}),
            "ok:" + expected(file, "open"));
  EXPECT_EQ(call("list_tasks", {{"root", root_.str()}}), "ok:[" + expected(file, "open") + "]");
}

TEST_F(Dispatch, AnUnchangedFolderIsAnsweredWithTheSameReplyText) {
  const std::string root = root_.str();
  const auto file = [&](const char* name) { return (root_.path() / name).string(); };
  const auto task_text = [](const char* title) {
    return "---\nfrom: 佐藤\nto: 鈴木\ntitle: " + std::string(title) +
           "\nstatus: open\ncreated: 2026-03-04T12:05:09+09:00\n---\n本文\n";
  };
  fs::create_directories(root_.path() / "inbox");
  fs::create_directories(root_.path() / "archive");
  std::ofstream(file("inbox/a.md")) << task_text("A-1");
  std::ofstream(file("archive/b.md")) << task_text("B-1");
  // Files changed within a few seconds of a listing are read again at every listing; only
  // settled files show the reply being kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));

  // The reply as a sink that takes text gets it.
  const auto list_text = [&] { return reply_text(root); };
  const auto first = list_text();
  ASSERT_TRUE(first);
  const auto second = list_text();
  EXPECT_EQ(second, first) << "an unchanged folder's reply was made again";
  // Another copy's file being written leaves the listing as it was.
  std::ofstream(file("inbox/~$jorvel-0123456789abcdef.tmp")) << "---\nhalf";
  EXPECT_EQ(list_text(), first);
  // The same bytes as a reply made afresh, and the same value for a sink that takes values.
  const auto fresh = task::list(root);
  ASSERT_TRUE(fresh);
  Json expected = Json::array();
  for (const auto& task : *fresh) expected.push_back(task.to_json());
  EXPECT_EQ(*second, compact_text(expected));
  EXPECT_EQ(call("list_tasks", {{"root", root}}), "ok:" + compact_text(expected));

  // An edit in place that keeps the size and the modification time, as a sync tool writes it.
  const auto mtime = fs::last_write_time(file("inbox/a.md"));
  std::ofstream(file("inbox/a.md")) << task_text("A-2");
  fs::last_write_time(file("inbox/a.md"), mtime);
  const auto edited = list_text();
  ASSERT_TRUE(edited);
  EXPECT_NE(edited, first);
  EXPECT_NE(edited->find("A-2"), std::string::npos) << *edited;
  EXPECT_EQ("ok:" + *edited, call("list_tasks", {{"root", root}}));
}

// The listing state the dispatcher keeps per folder, with clocks the test moves: the cache's
// wall clock an hour ahead, so that no file just written is too fresh to be trusted, and an
// uptime that tells how long a folder's state has gone unused.
class KeptListings : public Dispatch {
 protected:
  KeptListings() {
    task::ListCache::Options options;
    options.clock = [] {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      now.tv_sec += kAnHour;
      return now;
    };
    options.uptime = [uptime = uptime_] { return *uptime; };
    set_listing_options(std::move(options));
  }
  ~KeptListings() override { set_listing_options({}); }

  static void write_task(const fs::path& root) {
    fs::create_directories(root / "inbox");
    std::ofstream(root / "inbox/a.md") << "---\ntitle: A\nstatus: open\n---\n本文\n";
  }

  void advance(std::chrono::steady_clock::duration by) { *uptime_ += by; }

 private:
  static constexpr time_t kAnHour = 60 * 60;
  std::shared_ptr<std::chrono::steady_clock::time_point> uptime_ =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
};

// The page lists every folder it shows in turn, every 5 seconds: however many there are, each
// unchanged one is answered from what its last listing made, and only one left unlisted for long
// is forgotten.
TEST_F(KeptListings, EveryFolderInUseKeepsItsStateAndOneUnusedForLongIsForgotten) {
  // Far more than any bound on their number that a user's folders would still fit in.
  constexpr int kFolders = 40;
  constexpr auto kPollEvery = std::chrono::seconds(5);
  std::vector<std::unique_ptr<TempFolder>> folders;
  std::vector<std::shared_ptr<const std::string>> first;
  for (int i = 0; i < kFolders; ++i) {
    folders.push_back(std::make_unique<TempFolder>());
    write_task(folders.back()->path());
    first.push_back(reply_text(folders.back()->str()));
    ASSERT_TRUE(first.back());
  }
  for (int round = 0; round < 3; ++round) {
    advance(kPollEvery);
    std::string made_again;
    for (int i = 0; i < kFolders; ++i) {
      if (reply_text(folders[i]->str()) != first[i]) made_again += " " + std::to_string(i);
    }
    EXPECT_EQ(made_again, "") << "folders whose reply was made again in round " << round;
  }

  // From now on only the first folder is shown.
  const auto until = task::kForgetUnusedAfter + std::chrono::minutes(1);
  for (std::chrono::steady_clock::duration passed{}; passed < until; passed += kPollEvery) {
    advance(kPollEvery);
    ASSERT_EQ(reply_text(folders[0]->str()), first[0]);
  }
  const auto again = reply_text(folders[1]->str());
  ASSERT_TRUE(again);
  EXPECT_NE(again, first[1]) << "a folder unused for long was kept";
  EXPECT_EQ(*again, *first[1]);
}

// Locks lie beside inbox/ and archive/, where the check of an unchanged folder does not look: a
// lock left by a mover killed in a folder where nothing else changes still goes, at a poll
// within a minute or so.
TEST_F(KeptListings, AnUnchangedFolderStillLosesTheLocksOfDeadMovers) {
  const std::string root = root_.str();
  write_task(root_.path());
  const auto listed = reply_text(root);
  ASSERT_TRUE(listed);
  const fs::path lock = root_.path() / "~$jorvel-lock-0123456789abcdef";
  std::ofstream(lock).flush();  // made, and its mover killed before it wrote who it is
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::hours(1));

  advance(kTidyLocksEvery);
  EXPECT_EQ(reply_text(root), listed) << "the folder was listed afresh";
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(Dispatch, EmptyTaskObjectIsStoredWithEmptyFields) {
  const std::string reply = call("create_task", {{"root", root_.str()}, {"task", Json::object()}});
  ASSERT_EQ(reply.rfind("ok:", 0), 0u) << reply;
  const Json task = Json::parse(reply.substr(3));
  for (const char* key : {"from", "to", "title", "due", "ref", "body"}) {
    EXPECT_EQ(task[key], "") << key;
  }
  EXPECT_EQ(task["status"], "open");
}

TEST_F(Dispatch, StoreErrorsPassUnchanged) {
  const std::string root = root_.str();
  // The dispatcher refuses no value: an empty root or file goes to the store as it is.
  for (const std::string& file : {std::string("inbox/none.md"), std::string("")}) {
    EXPECT_EQ(call("archive_task", {{"root", root}, {"file", file}}),
              "err:" + task::archive(root, file).error());
    EXPECT_EQ(call("unarchive_task", {{"root", root}, {"file", file}}),
              "err:" + task::unarchive(root, file).error());
  }
  std::ofstream(root_.path() / "inbox") << "not a folder";
  EXPECT_EQ(call("list_tasks", {{"root", root}}), "err:" + task::list(root).error());
}

TEST_F(Dispatch, MembersWriteThenRead) {
  const std::string root = root_.str();
  EXPECT_EQ(call("read_members", {{"root", root}}), "ok:[]");  // no members.json yet

  const Json members = Json::array({{{"name", "山田"}, {"yomi", "やまだ"}, {"icon", "🐱"}},
                                    {{"yomi", "すずき"}, {"name", "鈴木"}, {"x", 1}},
                                    {{"name", ""}}});
  EXPECT_EQ(call("write_members", {{"root", root}, {"members", members}}), "ok:null");
  EXPECT_EQ(call("read_members", {{"root", root}}),
            R"(ok:[{"name":"山田","yomi":"やまだ","icon":"🐱"},)"
            R"({"name":"鈴木","yomi":"すずき","icon":""},{"name":"","yomi":"","icon":""}])");

  EXPECT_EQ(call("write_members", {{"root", root}, {"members", Json::array()}}), "ok:null");
  EXPECT_EQ(call("read_members", {{"root", root}}), "ok:[]");
}

TEST_F(Dispatch, ReadMembersFailureIsTheStoresText) {
  std::ofstream(root_.path() / "members.json") << "{";
  EXPECT_EQ(call("read_members", {{"root", root_.str()}}),
            "err:" + task::read_members(root_.str()).error());
}

TEST_F(Dispatch, NotifyHandsTitleAndBodyToTheService) {
  EXPECT_EQ(call("notify", {{"title", "新しい依頼が届きました"}, {"body", "<b>&見積もり</b>"}, {"x", 0}}),
            "ok:null");
  EXPECT_EQ(call("notify", {{"title", ""}, {"body", ""}}), "ok:null");
  const std::vector<platform::FakeNotifier::Shown> expected = {
      {"新しい依頼が届きました", "<b>&見積もり</b>"}, {"", ""}};
  EXPECT_EQ(app_.fake_notifier().shown(), expected);

  app_.fake_notifier().refuse_with("notification server unavailable");
  EXPECT_EQ(call("notify", {{"title", "t"}, {"body", "b"}}), "err:notification server unavailable");
}

}  // namespace
}  // namespace jorvel::commands

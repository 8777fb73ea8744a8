// Moves of one request made on two machines that share its folder through a sync tool, and moves
// that stand still for over a minute (a laptop's sleep, a mount that stopped answering) while
// other copies and people go on: every version a person made stays, and the task is never lost.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "move_support.hpp"
#include "support.hpp"
#include "task/folder.hpp"
#include "task/store_hooks.hpp"

namespace jorvel::task {
namespace {

using testing::everything;
using testing::Hooks;
using testing::kChangedMeanwhile;
using testing::kNoSuchFile;
using testing::once_at;
using testing::read_file;
using testing::save_by_rename;
using testing::task_text;
using testing::TempDir;
using testing::Tree;
using testing::tree_of;
using testing::write_file;

// Syncs two machines' copies of a folder as common sync tools do: a change on one side since the
// last sync (`base`) goes to the other, and where one side changed a file that the other removed,
// the change wins and the file comes back.
void sync(const std::string& a, const std::string& b, Tree& base) {
  const Tree in_a = tree_of(a);
  const Tree in_b = tree_of(b);
  std::set<std::string> names;
  for (const Tree* tree : {&in_a, &in_b, static_cast<const Tree*>(&base)}) {
    for (const auto& [name, text] : *tree) names.insert(name);
  }
  const auto at = [](const Tree& tree, const std::string& name) -> std::optional<std::string> {
    const auto found = tree.find(name);
    if (found == tree.end()) return std::nullopt;
    return found->second;
  };
  for (const std::string& name : names) {
    const auto on_a = at(in_a, name);
    const auto on_b = at(in_b, name);
    const auto before = at(base, name);
    std::optional<std::string> result = on_a;
    if (on_a == before) result = on_b;
    if (on_a != before && on_b != before && !on_a) result = on_b;
    for (const std::string& root : {a, b}) {
      const std::string path = std::string(root).append("/").append(name);
      if (result) {
        if (at(root == a ? in_a : in_b, name) != result) write_file(path, *result);
      } else {
        std::filesystem::remove(path);
      }
    }
    if (result) {
      base[name] = *result;
    } else {
      base.erase(name);
    }
  }
}

// Two machines act on one request within the sync delay, which leaves it open on one side and
// done on the other, one of them edited; the next click moves one of the two. However it goes,
// every version that a person made stays on both machines: a copy with other content is never
// replaced, the moved task goes beside it under "-N".
TEST(SyncedFolder, AMoveNeverReplacesAnotherCopyOfTheTaskThatHoldsAnEdit) {
  const std::string edited_open = task_text("edited");
  const std::string edited_done = task_text("edited", "done");
  struct Case {
    const char* what;
    Tree start;
    std::function<void(const std::string& root)> on_a;
    std::function<void(const std::string& root)> on_b;
    std::function<Result<Task>(const std::string& root)> click;  // on machine a, after a sync
    Tree left;                                                   // on both, after a last sync
  };
  const auto archive_x = [](const std::string& root) { return archive(root, "inbox/x.md"); };
  const auto unarchive_x = [](const std::string& root) { return unarchive(root, "archive/x.md"); };
  const Case cases[] = {
      {"edited open on one machine while completed on the other; the done copy reopened",
       {{"inbox/x.md", task_text("X")}},
       [&](const std::string& root) { write_file(root + "/inbox/x.md", edited_open); },
       [&](const std::string& root) { ASSERT_TRUE(archive_x(root)); },
       unarchive_x,
       {{"inbox/x-2.md", task_text("X")}, {"inbox/x.md", edited_open}}},
      {"edited open on one machine while completed on the other; the edited copy completed",
       {{"inbox/x.md", task_text("X")}},
       [&](const std::string& root) { write_file(root + "/inbox/x.md", edited_open); },
       [&](const std::string& root) { ASSERT_TRUE(archive_x(root)); },
       archive_x,
       {{"archive/x-2.md", edited_done}, {"archive/x.md", task_text("X", "done")}}},
      {"edited done on one machine while reopened on the other; the open copy completed",
       {{"archive/x.md", task_text("X", "done")}},
       [&](const std::string& root) { write_file(root + "/archive/x.md", edited_done); },
       [&](const std::string& root) { ASSERT_TRUE(unarchive_x(root)); },
       archive_x,
       {{"archive/x-2.md", task_text("X", "done")}, {"archive/x.md", edited_done}}},
      {"open and done with the same content (a completion whose source could not be removed)",
       {{"archive/x.md", task_text("X", "done")}, {"inbox/x.md", task_text("X")}},
       [](const std::string&) {},
       [](const std::string&) {},
       archive_x,
       {{"archive/x.md", task_text("X", "done")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir a;
    TempDir b;
    for (const auto& [name, text] : c.start) {
      write_file(a / name, text);
      write_file(b / name, text);
    }
    Tree base = c.start;
    c.on_a(a.path());
    c.on_b(b.path());
    sync(a.path(), b.path(), base);
    ASSERT_EQ(tree_of(a.path()).size(), 2u) << "the sync left no second copy to move";
    const auto clicked = c.click(a.path());
    ASSERT_TRUE(clicked) << clicked.error();
    sync(a.path(), b.path(), base);
    EXPECT_EQ(tree_of(a.path()), c.left);
    EXPECT_EQ(tree_of(b.path()), c.left);
    EXPECT_EQ(everything(a).size(), c.left.size()) << "a claim, lock or temporary file was left";
  }
}

// A move that stands still for over a minute at one step (a laptop's sleep, a mount that stopped
// answering) while another copy, its lock and claim counting as a dead copy's by then, works on
// the same task, and a person edits it. After each the task stands once, or where two differing
// copies stand both, with the latest edit; the move answers what became of it.
TEST(MoveStall, AMoveStalledForOverAMinuteLosesNeitherTheTaskNorAnEdit) {
  constexpr std::time_t kStall = 66;
  const std::string edited_done = task_text("edited", "done");
  const auto edit_done = [&](const std::string& root) {
    save_by_rename(root + "/archive/x.md", edited_done);
  };
  const auto complete = [](const std::string& root) {
    const auto moved = archive(root, "inbox/x.md");
    ASSERT_TRUE(moved) << moved.error();
  };
  const auto lists = [](const std::string& root) { ASSERT_TRUE(list(root)); };
  struct Case {
    const char* what;
    StoreStep step;
    std::vector<std::function<void(const std::string& root)>> meanwhile;
    const char* error;  // nullptr: the move answers the task completed
    Tree left;
  };
  const Case cases[] = {
      {"after claiming its source, while another copy lists",
       StoreStep::kSourceClaimed,
       {lists},
       nullptr,
       {{"archive/x.md", task_text("X", "done")}}},
      {"after claiming its source, while another copy lists and a person edits the done file",
       StoreStep::kSourceClaimed,
       {lists, edit_done},
       kChangedMeanwhile,
       {{"archive/x.md", edited_done}}},
      {"after claiming its source, while a person edits the new file and another copy lists",
       StoreStep::kSourceClaimed,
       {edit_done, lists},
       kChangedMeanwhile,
       {{"archive/x.md", edited_done}, {"inbox/x.md", task_text("X")}}},
      {"before placing its new file, while another copy completes it and a person edits it",
       StoreStep::kSourceRead,
       {complete, edit_done},
       kNoSuchFile,
       {{"archive/x.md", edited_done}}},
      {"after placing its new file, while another copy completes it and a person edits it",
       StoreStep::kPlaced,
       {complete, edit_done},
       kNoSuchFile,
       {{"archive/x.md", edited_done}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "inbox/x.md", task_text("X"));
    std::atomic<std::time_t> skew = 0;
    Hooks hooks({.at = once_at(c.step,
                               [&](const std::string&) {
                                 skew = kStall;
                                 for (const auto& act : c.meanwhile) act(dir.path());
                               }),
                 .now = [&] { return std::time(nullptr) + skew; }});
    const auto moved = archive(dir.path(), "inbox/x.md");
    if (c.error == nullptr) {
      ASSERT_TRUE(moved) << moved.error();
      EXPECT_EQ(moved->file, "archive/x.md");
      EXPECT_EQ(read_file(dir / moved->file), serialize(*moved));
    } else {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), c.error);
    }
    EXPECT_EQ(tree_of(dir.path()), c.left);
    EXPECT_EQ(everything(dir).size(), c.left.size()) << "a claim, lock or temporary file was left";
  }
}

}  // namespace
}  // namespace jorvel::task

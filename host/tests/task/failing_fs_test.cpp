// The store on a file system that fails a move's claim (a full disk, an I/O error, a folder that
// became read-only or forbidden) and on a FUSE mount, which keeps a file removed while open as a
// hidden entry until it is closed. The test runs with a preloaded library that answers so
// (failing_fs_shim.cpp).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "movers.hpp"
#include "support.hpp"
#include "task/folder.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string task_text(const std::string& status) {
  Task task;
  task.title = "X";
  task.status = status;
  task.created = "2026-05-06T07:08:09.123+09:00";
  task.body = "note";
  return serialize(task);
}

// Every name in the folder and its two sub-folders, hidden ones included.
std::vector<std::string> everything(const TempDir& dir) {
  std::vector<std::string> all;
  for (const std::string& name : names_in(dir.path())) {
    if (name != "inbox" && name != "archive") {
      all.push_back(name);
      continue;
    }
    for (const std::string& inside : names_in(dir / name)) all.push_back(std::string(name).append("/").append(inside));
  }
  return all;
}

// Sets an environment variable of the shim for one scope.
class Armed {
 public:
  Armed(const char* variable, int value) : variable_(variable) {
    ::setenv(variable, std::to_string(value).c_str(), 1);
  }
  ~Armed() { ::unsetenv(variable_); }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

 private:
  const char* variable_;
};

TEST(FailingFileSystem, TheShimAnswersAsTheFileSystemsDo) {
  TempDir dir;
  {
    Armed armed("JORVEL_FAIL_CLAIM_MKDIR", ENOSPC);
    errno = 0;
    EXPECT_NE(::mkdir((dir / "~$jorvel-claim-1-0123abcd").c_str(), 0777), 0);
    EXPECT_EQ(errno, ENOSPC) << "run with the failing file-system library preloaded";
    EXPECT_EQ(::mkdir((dir / "other").c_str(), 0777), 0);
  }
  Armed fuse("JORVEL_FUSE_HIDDEN", 1);
  write_file(dir / "other/f", "x");
  const int fd = ::open((dir / "other/f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::unlink((dir / "other/f").c_str()), 0);
  ASSERT_EQ(names_in(dir / "other").size(), 1u);
  EXPECT_TRUE(names_in(dir / "other")[0].starts_with(".fuse_hidden"));
  EXPECT_NE(::rmdir((dir / "other").c_str()), 0);
  ::close(fd);
  EXPECT_EQ(names_in(dir / "other"), std::vector<std::string>{});
}

// A move whose source cannot be taken under a claim answers the error, and the task stays once,
// where it was: the new file goes, although taking it back cannot make a claim's folder either.
TEST(FailingFileSystem, AMoveWhoseClaimFailsLeavesTheTaskOnceWhereItWas) {
  struct Case {
    const char* variable;
    int error;
  };
  const Case cases[] = {
      {"JORVEL_FAIL_CLAIM_MKDIR", ENOSPC}, {"JORVEL_FAIL_CLAIM_MKDIR", EIO},
      {"JORVEL_FAIL_CLAIM_MKDIR", EACCES}, {"JORVEL_FAIL_CLAIM_MKDIR", EROFS},
      {"JORVEL_FAIL_CLAIM_MKDIR", EPERM},  {"JORVEL_FAIL_CLAIM_RENAME", ENOSPC},
      {"JORVEL_FAIL_CLAIM_RENAME", EIO},   {"JORVEL_FAIL_CLAIM_RENAME", EACCES},
      {"JORVEL_FAIL_CLAIM_RENAME", EROFS}, {"JORVEL_FAIL_CLAIM_RENAME", EPERM},
  };
  for (const Case& c : cases) {
    for (const bool reopen : {false, true}) {
      SCOPED_TRACE(std::string(c.variable) + " " + os_error_text(c.error) +
                   (reopen ? ", reopening" : ", completing"));
      TempDir dir;
      const std::string file = reopen ? "archive/x.md" : "inbox/x.md";
      const std::string text = task_text(reopen ? "done" : "open");
      write_file(dir / file, text);
      Armed armed(c.variable, c.error);
      const auto moved = reopen ? unarchive(dir.path(), file) : archive(dir.path(), file);
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), os_error_text(c.error));
      EXPECT_EQ(everything(dir), (std::vector<std::string>{file}));
      EXPECT_EQ(read_file(dir / file), text);
    }
  }
}

// On a FUSE mount a move leaves no empty claim folder behind for a listing to find a minute later.
TEST(FailingFileSystem, OnAFuseMountAMoveLeavesNoClaimFolder) {
  TempDir dir;
  write_file(dir / "inbox/x.md", task_text("open"));
  Armed fuse("JORVEL_FUSE_HIDDEN", 1);
  const auto done = archive(dir.path(), "inbox/x.md");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(everything(dir), std::vector<std::string>{"archive/x.md"});
  const auto reopened = unarchive(dir.path(), "archive/x.md");
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(everything(dir), std::vector<std::string>{"inbox/x.md"});
}

TEST(FailingFileSystem, OnAFuseMountCopiesMovingOneTaskLeaveItExactlyOnce) {
  constexpr int kRounds = 300;
  constexpr auto kBudget = std::chrono::seconds(3);
  Armed fuse("JORVEL_FUSE_HIDDEN", 1);
  for (const int copies : {2, 3}) {
    TempDir dir;
    EXPECT_EQ(testing::race_movers(dir.path(), copies, kRounds, kBudget), "") << copies << " copies";
  }
}

}  // namespace
}  // namespace jorvel::task

/*
 * Exercises the task store that keeps task files in inbox/ and archive/ under a root folder. It
 * covers listing them, creating stamped tasks, and moving them between the two folders with
 * archive and unarchive, along with the clock texts and slugs that creation uses. Each test builds
 * its own TempDir root and checks both the returned Task values and what is left on disk.
 * UmaskScope and TimeZoneScope change process-wide state only for one test and restore it
 * afterwards. Cases that could hang or read without bound run through run_in_child, which adds a
 * watchdog and a memory cap.
 */
#include "task/folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "support.hpp"
#include "task/clock.hpp"
#include "task/file_io.hpp"
#include "task/members.hpp"
#include "task/slug.hpp"
#include "task/task_file.hpp"

namespace jorvel::task {
namespace {

using testing::exists;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A fixed clock reading of 12:05:09.120 local time at offset 9*3600 = +09:00. Creation turns it
// into the created text "2026-03-04T12:05:09.120+09:00". The file stamp drops the fraction and the
// offset, which gives kNoonStem.
constexpr LocalTime kNoon{2026, 3, 4, 12, 5, 9, 120'000'000, 9 * 3600};
constexpr const char* kNoonStem = "task_20260304120509_";

// Builds the exact text the store writes for a task with these fields and body "body of <title>".
// Tests can therefore compare files byte for byte and also seed folders with valid task files.
std::string task_text(std::string_view title, std::string_view created, std::string_view status = "open") {
  Task task;
  task.title = std::string(title);
  task.created = std::string(created);
  task.status = std::string(status);
  task.body = "body of " + std::string(title);
  return serialize(task);
}

// EXPECT_EQ is used rather than ASSERT_EQ because gtest allows ASSERT_* only in functions
// returning void. Masking with 07777 drops the file-type bits, so results compare directly with
// literals such as 0644.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the umask for one test.
class UmaskScope {
 public:
  // umask returns the previous mask, which is kept here so the destructor can restore it.
  // Otherwise every later test in the process would create files under this mask.
  explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskScope() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// Sets TZ for one test.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone) {
    // The old value is copied before setenv, which may reuse the storage that getenv pointed into.
    // tzset makes the local-time conversions read the new TZ.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // When TZ was unset before, it is removed again rather than set to some value, so the process
  // returns to its default zone.
  ~TimeZoneScope() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which keeps that case apart from a TZ set to an empty text.
  std::optional<std::string> saved_;
};

// ---- Listing ----

TEST(List, MissingFoldersListAsEmpty) {
  TempDir dir;
  // A root that does not exist is an empty store, not an error.
  auto none = list(dir / "no/such/root");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());

  // With only archive/ present, the listing still succeeds. Status comes from the file's
  // frontmatter, and file is the path relative to the root.
  write_file(dir / "archive/a.md", task_text("done one", "c1", "done"));
  auto only_archive = list(dir.path());
  ASSERT_TRUE(only_archive.ok()) << only_archive.error();
  ASSERT_EQ(only_archive->size(), 1u);
  EXPECT_EQ((*only_archive)[0].file, "archive/a.md");
  EXPECT_EQ((*only_archive)[0].status, "done");
}

TEST(List, InboxComesFirstAndFileIsDerivedFromThePlace) {
  TempDir dir;
  write_file(dir / "archive/b.md", task_text("b", "c2", "done"));
  // The frontmatter carries a forged file key. The listing ignores it and reports where the file
  // actually lies.
  write_file(dir / "inbox/a.md", "---\nfile: \"archive/forged.md\"\ntitle: a\n---\n");
  // A trailing slash on the root must not leak into the reported paths as a doubled slash.
  const std::string root_with_slash = dir.path() + "/";
  auto tasks = list(root_with_slash);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 2u);
  // Inbox tasks are listed before archive tasks.
  EXPECT_EQ((*tasks)[0].file, "inbox/a.md");
  EXPECT_EQ((*tasks)[0].title, "a");
  EXPECT_EQ((*tasks)[1].file, "archive/b.md");
}

// Only regular files directly in inbox/ whose name ends in lowercase ".md" with a non-empty stem,
// and that start like a task file, are listed. The other files here are all passed over without
// error: the uppercase extension, the bare ".md", the note, the store's temporary name, and the
// file in a subfolder.
TEST(List, LeavesOutWhatIsNoTaskFile) {
  TempDir dir;
  write_file(dir / "inbox/real.md", task_text("real", "c"));
  write_file(dir / "inbox/upper.MD", task_text("upper", "c"));
  write_file(dir / "inbox/.md", task_text("dot", "c"));
  write_file(dir / "inbox/plain.txt", task_text("txt", "c"));
  write_file(dir / "inbox/md", task_text("bare", "c"));
  write_file(dir / "inbox/note.md", "# only a note\n");
  write_file(dir / "inbox/~$jorvel-0123456789abcdef.tmp", task_text("temp", "c"));
  std::filesystem::create_directories(dir / "inbox/sub");
  write_file(dir / "inbox/sub/deep.md", task_text("deep", "c"));
  auto tasks = list(dir.path());
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].title, "real");
}

TEST(List, UnreadableEntriesFailTheWholeListing) {
  // Errors read "<system message> (os error N)". A directory named like a task file, or a link to
  // one, fails the listing, whereas pipes and devices are skipped. An inbox that is a plain file
  // gives error 20.
  const struct {
    const char* what;
    void (*make)(const TempDir&);
    const char* error;
  } cases[] = {
      {"inbox is a file", [](const TempDir& d) { write_file(d / "inbox", "x"); },
       "Not a directory (os error 20)"},
      {"folder with the md extension",
       [](const TempDir& d) { std::filesystem::create_directories(d / "inbox/folder.md"); },
       "Is a directory (os error 21)"},
      {"link to a folder with the md extension",
       [](const TempDir& d) { std::filesystem::create_directory_symlink("/", d / "archive/root.md"); },
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "archive/good.md", task_text("good", "c", "done"));
    c.make(dir);
    auto tasks = list(dir.path());
    ASSERT_FALSE(tasks.ok()) << c.what;
    EXPECT_EQ(tasks.error(), c.error) << c.what;
  }
}

// A task file the user may not read fails the listing as before: only foreign and special files
// are passed over. Run as "nobody" when the tests run as root, for whom every file is readable.
TEST(List, ATaskFileTheUserMayNotReadFailsTheListing) {
  TempDir dir;
  write_file(dir / "inbox/good.md", task_text("good", "c"));
  write_file(dir / "inbox/secret.md", task_text("secret", "c"));
  ::chmod((dir / "inbox/secret.md").c_str(), 0);
  ::chmod(dir.path().c_str(), 0755);
  const std::string root = dir.path();
  const std::string faults = testing::run_in_child(
      [&] {
        auto tasks = list(root);
        if (tasks) return std::string("listed ") + std::to_string(tasks->size()) + " tasks";
        if (tasks.error() != "Permission denied (os error 13)") return "failed with " + tasks.error();
        return std::string();
      },
      {.unprivileged = true});
  EXPECT_EQ(faults, "");
}

// Anything may lie in a shared folder. None of these may hang a listing or read it until memory
// runs out: the listing passes over them, and completing one, or reading one as the member
// list, fails with a text. Each case runs in a child with a watchdog and, outside
// AddressSanitizer, a capped address space.
TEST(SpecialFiles, AreNeverReadAndNeverHang) {
  // Each case's make is applied three times: to an inbox entry, an archive entry and members.json.
  // The sparse cases first write "---\n" through the comma expression and then grow the file to
  // its size without writing data, so the size alone must trigger error 27.
  const struct {
    const char* what;
    void (*make)(const std::string& path);
    const char* error;
  } cases[] = {
      {"named pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }, "Invalid argument (os error 22)"},
      {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "Invalid argument (os error 22)"},
      {"link to /dev/urandom", [](const std::string& p) { std::filesystem::create_symlink("/dev/urandom", p); },
       "Invalid argument (os error 22)"},
      {"character device", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); },
       "Invalid argument (os error 22)"},
      {"sparse file one byte over the bound",
       [](const std::string& p) { std::filesystem::resize_file((write_file(p, "---\n"), p), kMaxFileBytes + 1); },
       "File too large (os error 27)"},
      {"sparse file of 3 GiB",
       [](const std::string& p) { std::filesystem::resize_file((write_file(p, "---\n"), p), std::uintmax_t{3} << 30); },
       "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "inbox/good.md", task_text("good", "c"));
    std::filesystem::create_directories(dir / "archive");
    c.make(dir / "inbox/special.md");
    c.make(dir / "archive/special.md");
    // members.json gets the same special file, so read_members is expected to fail with the same
    // text as archive and unarchive.
    c.make(dir / "members.json");
    const std::string root = dir.path();
    const std::string faults = testing::run_in_child(
        [&] {
          std::string found;
          auto tasks = list(root);
          if (!tasks) {
            found += "list failed: " + tasks.error() + "; ";
          } else if (tasks->size() != 1 || (*tasks)[0].file != "inbox/good.md") {
            found += "list gave " + std::to_string(tasks->size()) + " tasks; ";
          }
          // Both moves must fail with the case's error. A success is recorded as a fault too, as
          // is any other error text.
          for (const auto& [outcome, name] : {std::pair{archive(root, "inbox/special.md"), "archive"},
                                              std::pair{unarchive(root, "archive/special.md"), "unarchive"}}) {
            if (outcome) found += std::string(name) + " succeeded; ";
            else if (outcome.error() != c.error) found += std::string(name) + ": " + outcome.error() + "; ";
          }
          auto members = read_members(root);
          if (members) found += "read_members succeeded; ";
          else if (members.error() != c.error) found += "read_members: " + members.error() + "; ";
          return found;
        },
        {.watchdog_seconds = 20, .memory_limit_bytes = std::size_t{1} << 30});
    EXPECT_EQ(faults, "") << c.what;
    // The failed unarchive must leave archive/special.md in place, and the failed archive must add
    // nothing beside it.
    EXPECT_EQ(names_in(dir / "archive"), std::vector<std::string>{"special.md"}) << c.what;
  }
}

TEST(SpecialFiles, AFileAtTheBoundIsStillRead) {
  TempDir dir;
  std::string text = task_text("big", "c");
  // Padding to kMaxFileBytes - 1 and appending '\n' gives a file of exactly kMaxFileBytes bytes.
  // This is the largest size that is still read, one byte under the sparse case above.
  text.resize(kMaxFileBytes - 1, 'x');
  text += '\n';
  write_file(dir / "inbox/big.md", text);
  auto tasks = list(dir.path());
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].title, "big");
}

// A file that does not begin like a task file is none, whatever its bytes; one that does but is
// not valid UTF-8 is shown with U+FFFD and never rewritten from that reading.
TEST(List, ForeignFilesHideNoTask) {
  TempDir dir;
  write_file(dir / "inbox/open.md", task_text("open", "c1"));
  write_file(dir / "archive/done.md", task_text("done", "c2", "done"));
  // What macOS leaves beside every file on SMB, FAT and exFAT shares: AppleDouble binary data.
  static constexpr char kAppleDouble[] = "\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        \x00\x02\xff\xfe\x80";
  // Building from a pointer and length keeps the embedded NUL bytes, which the const char*
  // constructor would stop at. The minus one drops the array's terminating NUL.
  const std::string apple_double(kAppleDouble, sizeof kAppleDouble - 1);
  write_file(dir / "archive/._done.md", apple_double);
  write_file(dir / "inbox/._open.md", apple_double);
  write_file(dir / "inbox/photo.md", "\xff\xd8\xff\xe0\x00\x10JFIF");
  // "見積" in Shift_JIS, as an editor may save a request.
  const std::string sjis = "---\ntitle: \x8c\xa9\x90\xcf\nstatus: open\ncreated: \"c3\"\n---\n\n\x96\x7b\x95\xb6\n";
  write_file(dir / "inbox/sjis.md", sjis);
  auto tasks = list(dir.path());
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  std::map<std::string, Task> by_file;
  for (const Task& task : *tasks) by_file[task.file] = task;
  // Only three tasks are listed: open.md, done.md and the Shift_JIS file. The AppleDouble
  // companions and the JPEG-headed photo.md are dropped without failing the listing.
  ASSERT_EQ(by_file.size(), 3u);
  EXPECT_EQ(by_file["inbox/open.md"].title, "open");
  EXPECT_EQ(by_file["archive/done.md"].title, "done");
  // Each invalid byte of the title becomes one U+FFFD. In the body, the plain ASCII byte survives
  // between replacements.
  EXPECT_EQ(by_file["inbox/sjis.md"].title, "\uFFFD\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(by_file["inbox/sjis.md"].body, "\uFFFD{\uFFFD\uFFFD");
  EXPECT_EQ(by_file["inbox/sjis.md"].created, "c3");

  // Completing would rewrite the file from a lossy reading, so it is refused. The source bytes
  // stay unchanged and no archive copy appears.
  auto done = archive(dir.path(), "inbox/sjis.md");
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(dir / "inbox/sjis.md"), sjis);
  EXPECT_FALSE(exists(dir / "archive/sjis.md"));
}

void set_age(const std::string& path, std::time_t seconds) {
  // Sets both access and modification time to the given number of seconds ago. AT_SYMLINK_NOFOLLOW
  // changes the entry itself rather than a link's target.
  const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Only names of the form "~$jorvel-" + 16 hex digits + ".tmp" count as the store's temporary
// files. They are removed only when old, in either folder, and the age threshold lies between half
// an hour and two hours. The 14-digit name, the office lock file and the old .md file are all
// kept. old.md is not listed because its text has no frontmatter.
TEST(List, RemovesOnlyTheStoresOwnTemporaryFilesLeftLongAgo) {
  constexpr std::time_t kTwoHours = 2 * 60 * 60;
  constexpr std::time_t kHalfAnHour = 30 * 60;
  TempDir dir;
  write_file(dir / "inbox/t.md", task_text("t", "c"));
  const struct {
    const char* name;
    std::time_t age;
    bool kept;
  } cases[] = {
      {"inbox/~$jorvel-0123456789abcdef.tmp", kTwoHours, false},
      {"archive/~$jorvel-0123456789abcdef.tmp", kTwoHours, false},
      {"inbox/~$jorvel-fedcba9876543210.tmp", kHalfAnHour, true},  // another copy may be writing it
      {"inbox/~$jorvel-fedcba98765432.tmp", kTwoHours, true},      // not a name the store gives
      {"inbox/~$report.docx", kTwoHours, true},                     // an office program's own
      {"inbox/old.md", kTwoHours, true},
  };
  for (const auto& c : cases) {
    write_file(dir / c.name, "x");
    set_age(dir / c.name, c.age);
  }
  auto tasks = list(dir.path());
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  EXPECT_EQ(tasks->size(), 1u);
  for (const auto& c : cases) EXPECT_EQ(exists(dir / c.name), c.kept) << c.name;
}

// A move takes its source away under a claim name just before removing it. A claim left by a copy
// that died in between goes back under its own name, or beside a file that took its name
// meanwhile under the next free "-N" name; a fresh claim belongs to a move in progress and is
// left alone.
TEST(List, PutsBackTheSourceOfAMoveThatDiedHalfWay) {
  TempDir dir;
  // Claim names are built as "~$jorvel-claim-<seconds>-<8 hex digits>-<original name>". A stamp of
  // 1000000000 seconds is long past, so both of the first two claims count as stale, while the
  // current time makes the third fresh.
  const std::string stale = "~$jorvel-claim-1000000000-0123abcd-t.md";
  const std::string taken = "~$jorvel-claim-1000000000-0123abce-u.md";
  const std::string fresh = "~$jorvel-claim-" + std::to_string(std::time(nullptr)) + "-0123abcd-v.md";
  write_file(dir / ("inbox/" + stale), task_text("t", "c1"));
  write_file(dir / ("inbox/" + taken), task_text("u", "c2"));
  write_file(dir / "inbox/u.md", task_text("another u", "c3"));
  write_file(dir / ("inbox/" + fresh), task_text("v", "c4"));
  // The first listing performs the restoring. The name checks that follow run on the folder as
  // that listing left it.
  ASSERT_TRUE(list(dir.path()).ok());
  auto names = names_in(dir / "inbox");
  EXPECT_EQ(std::count(names.begin(), names.end(), "t.md"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "u.md"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), fresh), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "u-2.md"), 1);
  auto tasks = list(dir.path());
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  std::vector<std::string> titles;
  for (const Task& task : *tasks) titles.push_back(task.title);
  std::sort(titles.begin(), titles.end());
  // The second listing shows the two restored tasks and the one that held u.md. The fresh claim is
  // still on disk but is not listed, so "v" is absent.
  EXPECT_EQ(titles, (std::vector<std::string>{"another u", "t", "u"}));
}

// Entries that can never hold a task are passed over like pipes and devices, not read as errors.
TEST(List, PassesOverSocketsAndLinksThatLeadRoundInACircle) {
  TempDir dir;
  write_file(dir / "inbox/good.md", task_text("good", "c"));
  std::filesystem::create_directories(dir / "archive");
  // A Unix socket bound to a name that a listing reads.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir / "inbox/socket.md";
  // sun_path has a fixed size, and a long temporary path would not fit with its terminating NUL.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // A link to itself, and two links pointing at each other, can never be resolved. Following them
  // fails with a loop error, which the listing must treat as an entry to skip.
  std::filesystem::create_symlink("loop.md", dir / "archive/loop.md");
  std::filesystem::create_symlink("b.md", dir / "archive/a.md");
  std::filesystem::create_symlink("a.md", dir / "archive/b.md");
  // The socket stays bound while listing, so the entry is a live socket.
  auto tasks = list(dir.path());
  ::close(sock);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].file, "inbox/good.md");
}

TEST(List, SkipsBrokenLinksToFoldersAndEntriesThatVanished) {
  TempDir dir;
  std::filesystem::create_directories(dir / "archive");
  // The inbox is a link to a folder that does not exist. It is treated like a missing inbox
  // instead of failing the listing.
  std::filesystem::create_directory_symlink(dir / "nowhere", dir / "inbox");
  write_file(dir / "archive/x.md", task_text("x", "c", "done"));
  // An entry that is gone when it is read: a link whose target another copy just removed.
  std::filesystem::create_symlink(dir / "archive/gone.md", dir / "archive/vanished.md");
  auto tasks = list(dir.path());
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 1u);
  EXPECT_EQ((*tasks)[0].file, "archive/x.md");
}

TEST(List, FileNameThatIsNotUtf8IsDecodedWithReplacementCharacters) {
  TempDir dir;
  write_file(dir / "inbox/a\xff\xfe.md", task_text("bytes", "c"));
  auto tasks = list(dir.path());
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 1u);
  // Each of the two invalid bytes in the name becomes one U+FFFD in the reported file path.
  EXPECT_EQ((*tasks)[0].file, "inbox/a\uFFFD\uFFFD.md");
}

// ---- Clock texts ----

TEST(Clock, Rfc3339SubSecondDigitsAndNumericOffset) {
  const struct {
    std::uint32_t nanosecond;
    int offset;
    const char* text;
  } cases[] = {
      {0, 0, "2026-03-04T12:05:09+00:00"},
      {120'000'000, 9 * 3600, "2026-03-04T12:05:09.120+09:00"},
      {1'000'000, 0, "2026-03-04T12:05:09.001+00:00"},
      {123'456'000, -(3 * 3600 + 30 * 60), "2026-03-04T12:05:09.123456-03:30"},
      {1'000, 0, "2026-03-04T12:05:09.000001+00:00"},
      {123'456'789, 5 * 3600 + 45 * 60, "2026-03-04T12:05:09.123456789+05:45"},
      {1, -12 * 3600, "2026-03-04T12:05:09.000000001-12:00"},
  };
  // Fractions are written in groups of three digits, using as few groups as the value needs. Zero
  // nanoseconds gives no fraction, 1'000'000 gives ".001", 123'456'000 gives ".123456", and 1
  // gives nine digits. An offset of -(3*3600 + 30*60) seconds is written "-03:30".
  for (const auto& [nanosecond, offset, text] : cases) {
    LocalTime time = kNoon;
    time.nanosecond = nanosecond;
    time.offset_seconds = offset;
    EXPECT_EQ(rfc3339(time), text);
  }
  // The file stamp is the local date and time as fourteen digits, with no fraction and no offset.
  EXPECT_EQ(file_stamp(LocalTime{2026, 1, 2, 3, 4, 5, 0, 0}), "20260102030405");
}

TEST(Clock, LocalTimeCarriesTheZoneOffset) {
  const struct {
    const char* zone;
    const char* offset;
  } cases[] = {{"UTC0", "+00:00"}, {"JST-9", "+09:00"}, {"NST3:30", "-03:30"}};
  for (const auto& [zone, offset] : cases) {
    TimeZoneScope scope(zone);
    const std::string created = rfc3339(local_now());
    EXPECT_TRUE(created.ends_with(offset)) << zone << ": " << created;
    EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
        << created;
  }
}

// ---- Slug ----

TEST(Slug, KeepsLettersDigitsAndHyphens) {
  // An empty title becomes "task". Each code point that is not a letter, number, hyphen or
  // underscore becomes one "_", so "." and "\t" are replaced, and the two code points of the toned
  // emoji give "__". Case is kept, and the result is cut to 30 code points: the 31-digit title
  // loses its last digit and the 35-kana title keeps its first 30.
  const struct {
    const char* title;
    const char* slug;
  } cases[] = {
      {"", "task"},
      {"a/b:c.d e", "a_b_c_d_e"},
      {"  two", "__two"},
      {"under_score", "under_score"},
      {"見積もり作成ー２０２６", "見積もり作成ー２０２６"},  // kana, kanji, long vowel mark, full-width digits
      {"Ⅻ½٣", "Ⅻ½٣"},                                   // Nl, No, Nd
      {"日本語\u3000タイトル", "日本語_タイトル"},
      {"🙂", "_"},
      {"👍🏽", "__"},  // one per code point
      {"a\tb\nc", "a_b_c"},
      {"ÉTÉ-ıİ", "ÉTÉ-ıİ"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1234567890123456789012345678901", "123456789012345678901234567890"},
      {"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめも", "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほ"},
      {"..", "__"},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(slug(title), expected) << title;
}

// ---- Creating ----

TEST(Create, MakesTheFolderAndWritesTheStoredTask) {
  UmaskScope mask(022);
  TempDir dir;
  const std::string root = dir / "new/root";
  // The sent file, status and created are ignored by creation. The slug comes from the title, so
  // "見積もり a/b" turns into "見積もり_a_b".
  Task sent{"archive/forged.md", "佐藤", "鈴木", "見積もり a/b", "2026-03-10", "https://e.example/x",
            "done", "2000-01-01T00:00:00+00:00", "  本文\n"};
  auto stored = create_at(root, sent, kNoon);
  ASSERT_TRUE(stored.ok()) << stored.error();

  const std::string name = std::string(kNoonStem) + "見積もり_a_b.md";
  Task expected = sent;
  expected.file = "inbox/" + name;
  expected.status = "open";
  expected.created = "2026-03-04T12:05:09.120+09:00";
  // The returned task keeps the body untrimmed, while the written file below holds it trimmed
  // after a blank line.
  EXPECT_EQ(*stored, expected);  // the body as sent, untrimmed

  // Keys are written in a fixed order with quoted values, except status, which is unquoted.
  EXPECT_EQ(read_file(root + "/inbox/" + name),
            "---\nfrom: \"佐藤\"\nto: \"鈴木\"\ntitle: \"見積もり a/b\"\ndue: \"2026-03-10\"\n"
            "ref: \"https://e.example/x\"\nstatus: open\ncreated: \"2026-03-04T12:05:09.120+09:00\"\n"
            "---\n\n本文\n");
  EXPECT_EQ(mode_of(root + "/inbox/" + name), 0644u);
  EXPECT_EQ(mode_of(root + "/inbox"), 0755u);
  EXPECT_EQ(mode_of(root), 0755u);
  // The only entry is the task, so whatever temporary file was used for writing has been renamed
  // or removed.
  EXPECT_EQ(names_in(root + "/inbox"), std::vector<std::string>{name});  // no temporary file left
}

TEST(Create, FileModeFollowsTheUmask) {
  // New files get 0666 and folders 0777, minus the mask: 0666 & ~027 = 0640 and 0777 & ~027 =
  // 0750.
  UmaskScope mask(027);
  TempDir dir;
  auto stored = create_at(dir.path(), Task{}, kNoon);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(mode_of(dir / stored->file), 0640u);
  EXPECT_EQ(mode_of(dir / "inbox"), 0750u);
}

TEST(Create, SameTitleInTheSameSecondGetsNumberedNames) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    LocalTime time = kNoon;
    // Only the nanosecond differs, and the stamp keeps whole seconds, so all three tasks want the
    // same name. The second gets "-2" before the extension and the third "-3".
    time.nanosecond = static_cast<std::uint32_t>(i);
    auto stored = create_at(dir.path(), Task{"", "a", "b", "同じ", "", "", "", "", ""}, time);
    ASSERT_TRUE(stored.ok()) << stored.error();
    files.push_back(stored->file);
  }
  const std::string stem = std::string("inbox/") + kNoonStem + "同じ";
  EXPECT_EQ(files, (std::vector<std::string>{stem + ".md", stem + "-2.md", stem + "-3.md"}));
  auto tasks = list(dir.path());
  ASSERT_TRUE(tasks.ok());
  EXPECT_EQ(tasks->size(), 3u);
}

TEST(Create, NeverReplacesWhatIsAlreadyThere) {
  TempDir dir;
  const std::string stem = dir / "inbox/" + kNoonStem + "x";
  // A folder, a dangling link and another file all count as taken names, so the new task lands on
  // "-4". Writing must not follow the dangling link, which is why "nowhere" must still not exist
  // afterwards.
  std::filesystem::create_directories(stem + ".md");  // a folder
  std::filesystem::create_symlink(dir / "nowhere", stem + "-2.md");  // a link leading nowhere
  write_file(stem + "-3.md", "someone else's");
  auto stored = create_at(dir.path(), Task{"", "", "", "x", "", "", "", "", ""}, kNoon);
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored->file, std::string("inbox/") + kNoonStem + "x-4.md");
  EXPECT_FALSE(exists(dir / "nowhere"));
  EXPECT_EQ(read_file(stem + "-3.md"), "someone else's");
}

TEST(Create, FailsWhenTheInboxCannotBeMade) {
  TempDir dir;
  write_file(dir / "inbox", "a file");
  auto stored = create_at(dir.path(), Task{}, kNoon);
  ASSERT_FALSE(stored.ok());
  // An inbox that is a plain file cannot be created as a folder, which gives error 17.
  EXPECT_EQ(stored.error(), "File exists (os error 17)");

  // The explicit length keeps the NUL inside the root path, which is refused with its own text.
  auto with_nul = create_at(std::string("a\0b", 3), Task{}, kNoon);
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error(), "file name contained an unexpected NUL byte");
}

TEST(Create, StampsTheCurrentLocalTime) {
  TimeZoneScope zone("JST-9");
  TempDir dir;
  auto stored = create(dir.path(), Task{"", "", "", "now", "", "", "", "", ""});
  ASSERT_TRUE(stored.ok()) << stored.error();
  // The name's stamp and `created` come from one clock reading.
  std::smatch created;
  // The six captured date and time fields, joined, must equal the stamp in the file name. This
  // holds only if both come from the same clock reading.
  ASSERT_TRUE(std::regex_match(stored->created, created,
                               std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?\+09:00)")));
  std::string stamp;
  for (int i = 1; i <= 6; ++i) stamp += created[i].str();
  EXPECT_EQ(stored->file, "inbox/task_" + stamp + "_now.md");
}

// ---- Completing and reopening ----

TEST(Archive, RewritesIntoArchiveAndRemovesTheSource) {
  TempDir dir;
  write_file(dir / "inbox/t.md",
             "---\n# a comment line\nstatus: open\ntitle: bare title\nextra: kept? no\n"
             "created: \"2026-01-01T00:00:00+09:00\"\nto: 'single'\n---\n\n body \n");
  auto done = archive(dir.path(), "inbox/t.md");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(*done, (Task{"archive/t.md", "", "'single'", "bare title", "", "", "done",
                         "2026-01-01T00:00:00+09:00", "body"}));
  EXPECT_FALSE(exists(dir / "inbox/t.md"));
  // The archived file is written in full form: every key even when empty, status set to done, and
  // the body trimmed.
  EXPECT_EQ(read_file(dir / "archive/t.md"),
            "---\nfrom: \"\"\nto: \"'single'\"\ntitle: \"bare title\"\ndue: \"\"\nref: \"\"\nstatus: done\n"
            "created: \"2026-01-01T00:00:00+09:00\"\n---\n\nbody\n");

  auto open = unarchive(dir.path(), "archive/t.md");
  ASSERT_TRUE(open.ok()) << open.error();
  EXPECT_EQ(open->file, "inbox/t.md");
  EXPECT_EQ(open->status, "open");
  EXPECT_EQ(open->created, "2026-01-01T00:00:00+09:00");
  EXPECT_FALSE(exists(dir / "archive/t.md"));
  // Reopening removes the archive file but leaves the archive folder itself in place.
  EXPECT_EQ(names_in(dir / "archive"), std::vector<std::string>{});  // the folder stays, empty
}

TEST(Archive, AcceptsEquivalentSpellingsOfTheSamePath) {
  // Doubled slashes, "." segments, a trailing slash and a trailing "/." all name inbox/t.md.
  for (const char* file : {"inbox/t.md", "inbox//t.md", "inbox/./t.md", "inbox/t.md/", "inbox/t.md/."}) {
    TempDir dir;
    write_file(dir / "inbox/t.md", task_text("t", "c"));
    auto done = archive(dir.path(), file);
    ASSERT_TRUE(done.ok()) << file << ": " << done.error();
    EXPECT_EQ(done->file, "archive/t.md") << file;
    EXPECT_TRUE(exists(dir / "archive/t.md")) << file;
  }
}

TEST(Archive, RefusesPathsOutsideTheSubFolder) {
  TempDir dir;
  write_file(dir / "inbox/t.md", task_text("t", "c"));
  write_file(dir / "t.md", task_text("root", "c"));
  write_file(dir / "inbox/sub/t.md", task_text("sub", "c"));
  // Refused paths include a leading "./" or "/", any ".." (even "inbox/t.md/.."), deeper paths,
  // the folder itself, the other folder, the empty path and a different letter case. Each is
  // refused with one fixed text.
  for (const char* file : {"./inbox/t.md", "/inbox/t.md", "inbox/../t.md", "inbox/sub/t.md", "inbox", "inbox/",
                           "archive/t.md", "inbox/..", "", "Inbox/t.md", "inbox/t.md/..", "../inbox/t.md"}) {
    auto done = archive(dir.path(), file);
    ASSERT_FALSE(done.ok()) << file;
    EXPECT_EQ(done.error(), "inbox/ 直下のファイルだけ完了にできます") << file;
  }
  for (const char* file : {"inbox/t.md", "archive", "archive/a/b.md"}) {
    auto open = unarchive(dir.path(), file);
    ASSERT_FALSE(open.ok()) << file;
    EXPECT_EQ(open.error(), "archive/ 直下のファイルだけ未完了に戻せます") << file;
  }
  // Refused moves create nothing, not even the archive folder.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"inbox", "t.md"}));
}

TEST(Archive, FailuresLeaveTheSourceInPlace) {
  TempDir dir;
  write_file(dir / "inbox/note.md", "just a note\n");
  write_file(dir / "inbox/bad.md", "---\n\xff\n---\n");
  write_file(dir / "inbox/t.md", task_text("t", "c"));
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {"inbox/note.md", "frontmatterを読めません"},
      {"inbox/missing.md", "No such file or directory (os error 2)"},
      {"inbox/bad.md", "stream did not contain valid UTF-8"},
      {"inbox/sub", "No such file or directory (os error 2)"},
  };
  // A note without frontmatter, a missing file, invalid UTF-8 and a subfolder name that does not
  // exist each fail with their own text.
  for (const auto& [file, error] : cases) {
    auto done = archive(dir.path(), file);
    ASSERT_FALSE(done.ok()) << file;
    EXPECT_EQ(done.error(), error) << file;
  }
  // Twelve bytes: the path, a NUL, then "x". This is refused rather than cut at the NUL.
  std::string nul_name("inbox/t.md\0x", 12);
  auto with_nul = archive(dir.path(), nul_name);
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error(), "file name contained an unexpected NUL byte");

  // With archive a plain file, the folder cannot be made (error 17). All three inbox files are
  // expected to remain as they were.
  write_file(dir / "archive", "a file, not a folder");
  auto blocked = archive(dir.path(), "inbox/t.md");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "File exists (os error 17)");
  EXPECT_EQ(names_in(dir / "inbox"), (std::vector<std::string>{"bad.md", "note.md", "t.md"}));
}

TEST(Archive, AnyExtensionCanBeCompleted) {
  TempDir dir;
  // Unlike listing, completing accepts any name directly under inbox/, and the name is kept
  // unchanged in archive/.
  write_file(dir / "inbox/plain", task_text("no extension", "c"));
  auto done = archive(dir.path(), "inbox/plain");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->file, "archive/plain");
}

TEST(Archive, KeepsAnotherTaskThatHoldsTheName) {
  TempDir dir;
  write_file(dir / "inbox/t.md", task_text("mine", "2026-01-01T00:00:00+09:00"));
  write_file(dir / "archive/t.md", task_text("other", "2025-12-31T00:00:00+09:00", "done"));
  write_file(dir / "archive/t-2.md", "not a task file");
  // archive/t.md holds a task with a different created value and t-2.md is not a task file, so
  // neither is treated as an earlier copy. The completed task takes the next free name, t-3.md.
  auto done = archive(dir.path(), "inbox/t.md");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->file, "archive/t-3.md");
  EXPECT_EQ(parse(read_file(dir / "archive/t.md"), "")->title, "other");
  EXPECT_EQ(read_file(dir / "archive/t-2.md"), "not a task file");
  EXPECT_EQ(parse(read_file(dir / "archive/t-3.md"), "")->title, "mine");
  EXPECT_FALSE(exists(dir / "inbox/t.md"));

  // Reopening into an inbox where a new task has taken the name.
  write_file(dir / "inbox/t-3.md", task_text("newer", "2026-02-01T00:00:00+09:00"));
  auto open = unarchive(dir.path(), "archive/t-3.md");
  ASSERT_TRUE(open.ok()) << open.error();
  // The suffix is added to the whole stem, so t-3 becomes t-3-2 rather than t-4.
  EXPECT_EQ(open->file, "inbox/t-3-2.md");
  EXPECT_EQ(parse(read_file(dir / "inbox/t-3.md"), "")->title, "newer");

  // Tasks without `created` are never taken for one another.
  write_file(dir / "inbox/n", task_text("no time 1", ""));
  write_file(dir / "archive/n", task_text("no time 2", "", "done"));
  // Both tasks have an empty created, which never makes them match, so the name gets "-2" at its
  // end, since there is no extension.
  auto numbered = archive(dir.path(), "inbox/n");
  ASSERT_TRUE(numbered.ok()) << numbered.error();
  EXPECT_EQ(numbered->file, "archive/n-2");
}

TEST(Archive, ReplacesAnEarlierCopyOfTheSameTask) {
  UmaskScope mask(022);
  TempDir dir;
  // A completion whose source could not be removed left its copy behind, with the same content;
  // a copy with other content is kept (move_test.cpp).
  write_file(dir / "inbox/t.md", task_text("t", "2026-01-01T00:00:00+09:00"));
  // The archive already holds the same text this completion would write, so it is treated as an
  // earlier copy of this task rather than another task.
  write_file(dir / "archive/t.md", task_text("t", "2026-01-01T00:00:00+09:00", "done"));
  ::chmod((dir / "archive/t.md").c_str(), 0600);
  auto done = archive(dir.path(), "inbox/t.md");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->file, "archive/t.md");
  EXPECT_EQ(names_in(dir / "archive"), std::vector<std::string>{"t.md"});
  EXPECT_EQ(read_file(dir / "archive/t.md"), task_text("t", "2026-01-01T00:00:00+09:00", "done"));
  // The existing copy's 0600 is expected to remain, whereas a new file under umask 022 would get
  // 0644.
  EXPECT_EQ(mode_of(dir / "archive/t.md"), 0600u);
  auto tasks = list(dir.path());
  ASSERT_TRUE(tasks.ok());
  EXPECT_EQ(tasks->size(), 1u);
}

}  // namespace
}  // namespace jorvel::task

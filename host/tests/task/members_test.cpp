/*
 * Tests for reading and writing the members list kept as "members.json" in a given folder.
 * read_members turns a JSON array of plain names or objects into Member values in file order,
 * treats a missing file or a dangling link as an empty list, and otherwise fails with the reader's
 * own message. write_members replaces the file through a temporary file in a fixed indented layout
 * and creates missing parent folders. It keeps the file's mode, owner, link and own write
 * permission, and leaves no temporary file when it fails.
 */
#include "task/members.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support.hpp"

namespace jorvel::task {
namespace {

using testing::exists;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The root that exists and the one whose folders are missing both give an empty list; the final
// check shows that reading did not create "missing".
TEST(ReadMembers, NoFileIsAnEmptyListAndChangesNothing) {
  TempDir dir;
  for (const std::string& root : {dir.path(), dir / "missing/deeper"}) {
    auto members = read_members(root);
    ASSERT_TRUE(members.ok()) << members.error();
    EXPECT_TRUE(members->empty());
  }
  // A link whose target is absent counts as no file, and reading leaves only the link itself in
  // the folder.
  std::filesystem::create_symlink(dir / "nowhere.json", dir / "members.json");
  auto dangling = read_members(dir.path());
  ASSERT_TRUE(dangling.ok()) << dangling.error();
  EXPECT_TRUE(dangling->empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"members.json"});
  EXPECT_FALSE(exists(dir / "missing"));
}

TEST(ReadMembers, ReadsObjectsAndPlainNamesInFileOrder) {
  TempDir dir;
  // A plain string becomes a member with empty yomi and icon, and names are kept exactly as
  // written, spaces included. Empty names and duplicates stay, unknown fields such as "extra" are
  // ignored, and key order inside an object does not matter.
  write_file(dir / "members.json",
             "\n [\"  山田 \", {\"name\":\"佐藤\",\"yomi\":\"さとう\",\"icon\":\"🐱\",\"extra\":[1]},"
             " \"\", {\"yomi\":\"x\",\"name\":\"佐藤\"}, \"  山田 \"] \n");
  auto members = read_members(dir.path());
  ASSERT_TRUE(members.ok()) << members.error();
  EXPECT_EQ(*members, (std::vector<Member>{{"  山田 ", "", ""},
                                           {"佐藤", "さとう", "🐱"},
                                           {"", "", ""},
                                           {"佐藤", "x", ""},
                                           {"  山田 ", "", ""}}));
  write_file(dir / "members.json", "[]");
  auto empty = read_members(dir.path());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(ReadMembers, FailuresCarryTheReadersMessage) {
  const struct {
    std::string_view content;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"[] []", "trailing characters at line 1 column 4"},
      {"[\n  {\"name\": \"a\",}\n]", "trailing comma at line 2 column 16"},
      {"{\"name\":\"a\"}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"\n 5", "invalid type: integer `5`, expected a sequence at line 2 column 2"},
      {"[\"a\", null]", "invalid type: null, expected struct Member"},
      {"[\"a\", true]", "invalid type: boolean `true`, expected struct Member"},
      {"[\"a\", 1.5]", "invalid type: floating point `1.5`, expected struct Member"},
      {"[\"a\", [\"b\", \"\", \"\"]]", "invalid type: sequence, expected struct Member"},
      {"[\"a\", {\"yomi\":\"b\"}]", "missing field `name`"},
      {"[{\"name\":\"a\",\"icon\":null}]", "invalid type: null, expected a string"},
      {"[\"\xff\"]", "stream did not contain valid UTF-8"},
  };
  // A fresh folder for each case, so no file from an earlier case can be read instead.
  for (const auto& [content, error] : cases) {
    TempDir dir;
    write_file(dir / "members.json", content);
    auto members = read_members(dir.path());
    ASSERT_FALSE(members.ok()) << content;
    EXPECT_EQ(members.error(), error) << content;
  }
}

// The same system message comes from reading and from writing, and the failed write leaves no
// temporary file beside the folder.
TEST(ReadMembers, AFolderInPlaceOfTheFileIsAnError) {
  TempDir dir;
  std::filesystem::create_directories(dir / "members.json");
  auto members = read_members(dir.path());
  ASSERT_FALSE(members.ok());
  EXPECT_EQ(members.error(), "Is a directory (os error 21)");
  auto written = write_members(dir.path(), {});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Is a directory (os error 21)");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"members.json"});  // no temporary file left
}

// The layout has no trailing newline, and each member is an object indented by two spaces with
// name, yomi and icon in that order. Quotes, backslashes and tabs are escaped, while "/" and
// non-ASCII text are written as they are.
TEST(WriteMembers, WritesTheIndentedLayoutByteForByte) {
  TempDir dir;
  ASSERT_TRUE(write_members(dir.path(), {}).ok());
  EXPECT_EQ(read_file(dir / "members.json"), "[]");

  ASSERT_TRUE(write_members(dir.path(), {{"山田 \"太郎\"", "やまだ", "🐱"}}).ok());
  EXPECT_EQ(read_file(dir / "members.json"),
            "[\n  {\n    \"name\": \"山田 \\\"太郎\\\"\",\n    \"yomi\": \"やまだ\",\n    \"icon\": \"🐱\"\n  }\n]");

  ASSERT_TRUE(write_members(dir.path(), {{"a", "", ""}, {"b\\/\t", "", ""}}).ok());
  EXPECT_EQ(read_file(dir / "members.json"),
            "[\n  {\n    \"name\": \"a\",\n    \"yomi\": \"\",\n    \"icon\": \"\"\n  },\n"
            "  {\n    \"name\": \"b\\\\/\\t\",\n    \"yomi\": \"\",\n    \"icon\": \"\"\n  }\n]");
}

// A read and write round trip turns plain names into full objects that read back equal to the
// first read.
TEST(WriteMembers, PlainNamesComeBackAsObjects) {
  TempDir dir;
  write_file(dir / "members.json", "[\"a\", \"a\"]");
  auto members = read_members(dir.path());
  ASSERT_TRUE(members.ok()) << members.error();
  ASSERT_TRUE(write_members(dir.path(), *members).ok());
  EXPECT_EQ(read_file(dir / "members.json"),
            "[\n  {\n    \"name\": \"a\",\n    \"yomi\": \"\",\n    \"icon\": \"\"\n  },\n"
            "  {\n    \"name\": \"a\",\n    \"yomi\": \"\",\n    \"icon\": \"\"\n  }\n]");
  EXPECT_EQ(*read_members(dir.path()), *members);
}

TEST(WriteMembers, CreatesTheFolderWithItsParents) {
  // A fixed umask makes the new file's mode predictable, so 0644 can be checked; the old mask is
  // restored afterwards.
  const mode_t saved = ::umask(022);
  TempDir dir;
  const std::string root = dir / "a/b/c";
  ASSERT_TRUE(write_members(root, {{"x", "", ""}}).ok());
  EXPECT_EQ(read_members(root)->at(0).name, "x");
  struct stat info {};
  ASSERT_EQ(::stat((root + "/members.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ::umask(saved);

  // A path under a regular file cannot become a folder, so the write fails with error 17 instead
  // of writing.
  write_file(dir / "file", "x");
  auto blocked = write_members(dir / "file", {});
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "File exists (os error 17)");
}

// Only the permission bits, so the file-type bits never affect a comparison.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The list is replaced through a temporary file, yet ends as an in-place write would leave it:
// the file's mode and owner stay, and a link keeps pointing at the file that now holds the list.
TEST(WriteMembers, ReplacingKeepsTheFilesModeOwnerAndLink) {
  TempDir dir;
  write_file(dir / "shared/list.json", "[]");
  ::chmod((dir / "shared/list.json").c_str(), 0640);
  std::filesystem::create_directories(dir / "root");
  std::filesystem::create_symlink("../shared/list.json", dir / "root/members.json");
  // Root (as in CI) gives the file to someone else first: writing must not take it over.
  const bool as_root = !testing::permissions_bind();
  if (as_root) {
    ASSERT_EQ(::chown((dir / "shared/list.json").c_str(), 65534, 65534), 0);
  }

  // The write goes through root/members.json: the link must stay a link, the target must hold the
  // new list, and neither folder may keep a temporary file.
  ASSERT_TRUE(write_members(dir / "root", {{"a", "", ""}}).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "root/members.json"));
  EXPECT_EQ(read_members(dir / "root")->at(0).name, "a");
  EXPECT_EQ(mode_of(dir / "shared/list.json"), 0640u);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "shared/list.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, as_root ? 65534u : ::geteuid());
  EXPECT_EQ(names_in(dir / "shared"), std::vector<std::string>{"list.json"});
  EXPECT_EQ(names_in(dir / "root"), std::vector<std::string>{"members.json"});
}

// Whether the user may write the list decides as it does for an in-place write, although the
// list is replaced by a rename that only asks about the folder. Run as "nobody" when the tests
// run as root, for whom every file is writable.
TEST(WriteMembers, TheFilesOwnPermissionDecides) {
  const struct {
    const char* what;
    mode_t folder_mode;
    mode_t file_mode;
    const char* error;  // nullptr: the write succeeds
  } cases[] = {
      {"read-only file in a writable folder", 0777, 0444, "Permission denied (os error 13)"},
      {"writable file in a read-only folder", 0555, 0666, nullptr},
      {"read-only file in a read-only folder", 0555, 0444, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string root = dir / "root";
    write_file(root + "/members.json", "[\"before\"]");
    ::chmod((root + "/members.json").c_str(), c.file_mode);
    ::chmod(root.c_str(), c.folder_mode);
    // The child runs as an unprivileged user and returns an empty string when the outcome matches
    // the case, otherwise a description of what happened instead.
    const std::string faults = testing::run_in_child(
        [&] {
          auto written = write_members(root, {{"after", "", ""}});
          if (c.error == nullptr) return written ? std::string() : "failed with " + written.error();
          if (written) return std::string("succeeded");
          return written.error() == c.error ? std::string() : "failed with " + written.error();
        },
        {.unprivileged = true});
    EXPECT_EQ(faults, "") << c.what;
    // The second case shows that a read-only folder does not stop the write when the file itself
    // is writable, and every case keeps the file's mode.
    EXPECT_EQ(read_members(root)->at(0).name, c.error == nullptr ? "after" : "before") << c.what;
    EXPECT_EQ(mode_of(root + "/members.json"), c.file_mode) << c.what;
    EXPECT_EQ(names_in(root), std::vector<std::string>{"members.json"}) << c.what;
  }
}

// A write that fails half-way must leave the earlier list whole and no temporary file behind.
TEST(WriteMembers, FailedWriteKeepsTheEarlierFile) {
  TempDir dir;
  ASSERT_TRUE(write_members(dir.path(), {{"before", "", ""}}).ok());
  const std::string before = read_file(dir / "members.json");

  // 200 members of this size take far more than the 1024-byte limit set below, so the write fails
  // part-way through.
  std::vector<Member> many(200, Member{"a long enough name to pass the limit", "よみ", "🙂"});
  struct sigaction ignore {}, saved_action {};
  // With SIGXFSZ ignored, going past the size limit makes the write fail with "File too large"
  // instead of ending the process; the limit and the handler are restored before any check.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved_action);
  rlimit saved_limit{};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  rlimit small = saved_limit;
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto written = write_members(dir.path(), many);
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &saved_action, nullptr);

  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  // The earlier list stays byte for byte, and the half-written temporary file is gone.
  EXPECT_EQ(read_file(dir / "members.json"), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"members.json"});
}

}  // namespace
}  // namespace jorvel::task

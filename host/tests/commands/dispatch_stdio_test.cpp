/*
 * Runs the dispatch-stdio program through the shell, with a file of request lines as its input and
 * a file for its output, then reads that output back one line per answer. The fixture gives each
 * test its own temporary directory, which holds the store root, the notify log and both files.
 * Before each launch, run sets DISPATCH_NOTIFY_LOG and sets or clears DISPATCH_PICK_FOLDER in this
 * process's environment, so the child inherits them. The tests then check answers by position
 * against the requests, and also check the notify log and the files the store writes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>

#include "base/json.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using jorvel::Json;

class DispatchStdio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first list_tasks and read_members on this root answer empty lists. The non-ASCII name
    // checks that paths and output stay UTF-8.
    root_ = (dir_ / "保存先").string();
    log_ = (dir_ / "notify.log").string();
  }

  // Runs dispatch-stdio with these input lines and returns its output lines.
  std::vector<std::string> run(const std::vector<std::string>& lines,
                               const std::optional<std::string>& pick_folder) {
    {
      std::ofstream in(dir_ / "in");
      for (const auto& line : lines) in << line << '\n';
    }
    ::setenv("DISPATCH_NOTIFY_LOG", log_.c_str(), 1);
    // setenv lasts for the rest of this process, so a value left by an earlier run is cleared here
    // rather than inherited.
    if (pick_folder) {
      ::setenv("DISPATCH_PICK_FOLDER", pick_folder->c_str(), 1);
    } else {
      ::unsetenv("DISPATCH_PICK_FOLDER");
    }
    const std::string command = std::string("'") + DISPATCH_STDIO_PATH + "' < '" +
                                (dir_ / "in").string() + "' > '" + (dir_ / "out").string() + "'";
    const int status = std::system(command.c_str());
    // A failed exit is reported, but the output is still read and compared.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return read_lines(dir_ / "out");
  }

  static std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  static std::string request(const std::string& cmd, const Json& args) {
    return jorvel::compact_text(Json{{"cmd", cmd}, {"args", args}});
  }

  jorvel::test_support::TempDir dir_{"stdio"};
  std::string root_;
  std::string log_;
};

TEST_F(DispatchStdio, AnswersEveryLineInCallOrder) {
  const auto out = run(
      {
          request("pick_folder", Json::object()),
          request("list_tasks", {{"root", root_}}),
          request("Notify", Json::object()),
          request("notify", {{"title", "新しい依頼が届きました"}, {"body", "a \"b\" <c>\n😀"}}),
          request("read_members", {{"root", root_}}),
          "",
          request("write_members", {{"root", root_}, {"members", {{{"name", "山田"}}}}}),
          request("read_members", {{"root", root_}}),
          request("list_tasks", {{"root", nullptr}}),
          R"({"cmd":"read_members"})",
          "not json",
          R"({"args":{}})",
      },
      "/home/共有/フォルダ");
  // Notify with a capital N is unknown. notify answers null after writing the log. write_members
  // fills yomi and icon with empty strings.
  const std::vector<std::string> expected = {
      R"({"ok":"/home/共有/フォルダ"})",
      R"({"ok":[]})",
      R"({"err":"Command Notify not found"})",
      R"({"ok":null})",
      R"({"ok":[]})",
      R"({"ok":null})",
      R"({"ok":[{"name":"山田","yomi":"","icon":""}]})",
      R"({"err":"invalid args `root` for command `list_tasks`: invalid type: null, expected a string"})",
      R"({"err":"invalid args `root` for command `read_members`: command read_members missing required key root"})",
  };
  // Eleven non-blank lines give nine exact answers, then the errors for "not json" and for the
  // object without cmd, which are checked only by prefix.
  ASSERT_EQ(out.size(), expected.size() + 2);  // the blank line is no call
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << i;
  EXPECT_EQ(out[expected.size()].rfind(R"({"err":")", 0), 0u) << out[expected.size()];
  EXPECT_EQ(out[expected.size() + 1].rfind(R"({"err":")", 0), 0u);

  // The log keeps non-ASCII text unescaped; only the quotes and the newline are escaped.
  EXPECT_EQ(read_lines(log_),
            std::vector<std::string>{
                R"({"title":"新しい依頼が届きました","body":"a \"b\" <c>\n😀"})"});
}

// Each pick_folder answers from a thread of its own, yet the 80 lines must still alternate, so
// each list_tasks answer waits behind the pick before it.
TEST_F(DispatchStdio, PickFolderAnswersNullWithoutTheVariableAndKeepsOrderAmongManyCalls) {
  std::vector<std::string> lines;
  constexpr int kPairs = 40;
  for (int i = 0; i < kPairs; ++i) {
    lines.push_back(request("pick_folder", {{"ignored", i}}));
    lines.push_back(request("list_tasks", {{"root", root_}}));
  }
  const auto out = run(lines, std::nullopt);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(2 * kPairs)) << ::testing::PrintToString(out);
  for (int i = 0; i < kPairs; ++i) {
    EXPECT_EQ(out[2 * i], R"({"ok":null})") << i;
    EXPECT_EQ(out[2 * i + 1], R"({"ok":[]})") << i;
  }
}

TEST_F(DispatchStdio, TaskCommandsUseTheRealStore) {
  const auto out = run({request("create_task", {{"root", root_}, {"task", {{"title", "見積もり"}}}}),
                        request("list_tasks", {{"root", root_}})},
                       std::nullopt);
  ASSERT_EQ(out.size(), 2u);
  const Json created = Json::parse(out[0]);
  ASSERT_TRUE(created.contains("ok")) << out[0];
  // The store chooses the file name, so the test takes it from the reply and checks the file
  // exists under the root.
  const std::string file = created["ok"]["file"];
  EXPECT_TRUE(fs::exists(fs::path(root_) / file)) << file;
  // list_tasks must return exactly the created task, compared in the same compact text form.
  EXPECT_EQ(out[1], R"({"ok":[)" + jorvel::compact_text(created["ok"]) + "]}");
}

}  // namespace

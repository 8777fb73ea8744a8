// dispatch-stdio with arguments nested a hundred thousand deep: every call is answered and the
// program ends normally (copying such a value recursively overflowed the stack).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kDepth = 100'000;

// Balanced brackets, 2 * depth characters in all: a depth of 3 gives "[[[]]]", so kDepth gives a
// 200,000-character array.
std::string nested_array(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

TEST(DispatchStdioNesting, DeeplyNestedArgumentsAreAnsweredWithoutACrash) {
  std::string pattern = (fs::temp_directory_path() / "jorvel-nesting-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string deep = nested_array(kDepth);
  const struct {
    std::string line;
    // Each case pairs one input line with the exact output line expected at the same position. The
    // deep value sits in an unused key, in a typed field, and as the whole args of an unknown
    // command. A plain call comes last to show the program still answers after them.
    std::string answer;
  } cases[] = {
      {R"({"cmd":"list_tasks","args":{"root":"/nonexistent/jorvel","extra":)" + deep + "}}", R"({"ok":[]})"},
      {R"({"cmd":"create_task","args":{"root":"/nonexistent/jorvel","task":)" + deep + "}}",
       R"({"err":"invalid args `task` for command `create_task`: invalid type: sequence, expected struct Task"})"},
      {R"({"cmd":"nope","args":)" + deep + "}", R"({"err":"Command nope not found"})"},
      {R"({"cmd":"list_tasks","args":{"root":"/nonexistent/jorvel"}})", R"({"ok":[]})"},
  };
  {
    std::ofstream in(dir / "in");
    for (const auto& c : cases) in << c.line << '\n';
  }
  // Input comes from a file, so the program reaches end of input after the fourth line and must
  // finish on its own.
  const std::string command = std::string("'") + DISPATCH_STDIO_PATH + "' < '" + (dir / "in").string() + "' > '" +
                              (dir / "out").string() + "'";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, decoded with the same macros as waitpid.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::ifstream out(dir / "out");
  std::vector<std::string> answers;
  for (std::string line; std::getline(out, line);) answers.push_back(line);
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.answer);
  // Comparing whole vectors also catches missing, extra or reordered lines.
  EXPECT_EQ(answers, expected);
  fs::remove_all(dir);
}

}  // namespace

/*
 * Tests for the login-start item that writes an XDG autostart desktop entry. A fixture points HOME
 * and XDG_CONFIG_HOME into a fresh temporary folder through ScopedEnv, so each test writes only
 * there, and entry() names the file the item should produce. The free tests check the entry text
 * and the Exec quoting from desktop_entry_text and desktop_exec_value. The fixture tests drive
 * XdgAutostartLoginItem's enable, disable and is_enabled against the real file system, including a
 * renewal that keeps a desktop's on/off keys and failures that leave no file behind.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "linux/xdg_autostart_login_item.hpp"
#include "test_support/temp_dir.hpp"

namespace jorvel::linux {
namespace {

namespace fs = std::filesystem;

// The entry's file name, passed to every item and used by entry() to find what the item wrote.
constexpr const char* kFileName = "com.vimbrel.jorvel-hub.desktop";

// Reads the whole file as bytes. A file that cannot be opened gives an empty string rather than an
// error, so a missing entry shows up as a text mismatch.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets or unsets a variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into a std::string before setenv runs, because the pointer getenv
  // returns may not survive a later change to the environment.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back the value saved at construction, or unsets the variable if it had none before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

class AutostartTest : public ::testing::Test {
 protected:
  // Only the variables are set here; neither folder exists yet, and the tests rely on enable
  // creating them.
  void SetUp() override {
    home_.emplace("HOME", (dir_ / "home").string());
    config_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
  }
  void TearDown() override {
    config_.reset();
    home_.reset();
  }

  // Where the item should write when XDG_CONFIG_HOME holds an absolute path.
  fs::path entry() const { return dir_ / "config" / "autostart" / kFileName; }

  // Declared before the two ScopedEnv members, so it is destroyed after them and the folder
  // outlives the variables that point into it.
  test_support::TempDir dir_{"autostart"};
  std::optional<ScopedEnv> home_;
  std::optional<ScopedEnv> config_;
};

TEST(DesktopEntry, ExactTextForTheLoginStart) {
  auto text =
      desktop_entry_text("ジョルベルハブ", "/opt/jorvel hub/bin/jorvel-hub", {"--minimized"});
  ASSERT_TRUE(text) << text.error();
  // The program path is quoted because it contains a space, while the argument and the non-ASCII
  // name are written as they are.
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=ジョルベルハブ\n"
            "Exec=\"/opt/jorvel hub/bin/jorvel-hub\" --minimized\n"
            "Terminal=false\n");
}

// The Exec rules escape inside double quotes first; the string-value rules then double every
// backslash again, so a literal backslash in a path takes four.
TEST(DesktopEntry, ExecQuotesThePathAndEscapesInTheRightOrder) {
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::string exec;
  } cases[] = {
      {"plain path",
       "/usr/bin/jorvel-hub",
       {"--minimized"},
       R"("/usr/bin/jorvel-hub" --minimized)"},
      {"spaces",
       "/home/a b/My Apps/jorvel-hub",
       {"--minimized"},
       R"("/home/a b/My Apps/jorvel-hub" --minimized)"},
      {"double quote", "/opt/a\"b/x", {}, R"("/opt/a\\"b/x")"},
      {"backslash", "/opt/a\\b/x", {}, R"("/opt/a\\\\b/x")"},
      {"dollar and backquote", "/opt/$HOME/`x`", {}, R"("/opt/\\$HOME/\\`x\\`")"},
      {"percent is no field code", "/opt/100%/x", {"50%"}, R"("/opt/100%%/x" 50%%)"},
      {"newline", "/opt/a\nb", {}, R"("/opt/a\nb")"},
      {"argument with a space", "/x", {"--name=a b", ""}, R"("/x" "--name=a b" "")"},
  };
  // The backslash case traces the two steps: the Exec rule turns one backslash into two, and the
  // string-value rule doubles both, giving four.
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_value(c.program, c.args), c.exec) << c.what;
  }
}

TEST(DesktopEntry, RefusesTextThatIsNotUtf8) {
  // Each call puts malformed bytes in a different input: the program path, the name, then an
  // argument.
  EXPECT_FALSE(desktop_entry_text("x", "/opt/\xc3(/x", {"--minimized"}));
  EXPECT_FALSE(desktop_entry_text("\xed\xa0\x80", "/x", {}));  // an encoded surrogate
  EXPECT_FALSE(desktop_entry_text("x", "/x", {"\xff"}));
}

TEST_F(AutostartTest, FolderFollowsTheBaseDirectoryRules) {
  const std::string home = (dir_ / "home").string();
  struct Case {
    const char* what;
    std::optional<std::string> config_home;
    fs::path expected;
  } cases[] = {
      {"XDG_CONFIG_HOME set", "/srv/cfg", "/srv/cfg/autostart"},
      {"XDG_CONFIG_HOME unset", std::nullopt, fs::path(home) / ".config/autostart"},
      {"XDG_CONFIG_HOME empty", "", fs::path(home) / ".config/autostart"},
      {"XDG_CONFIG_HOME relative is ignored", "cfg", fs::path(home) / ".config/autostart"},
  };
  // The ScopedEnv is built inside the loop, so each case starts from its own setting and the
  // fixture's value returns afterwards.
  for (const auto& c : cases) {
    ScopedEnv env("XDG_CONFIG_HOME", c.config_home);
    auto dir = xdg_autostart_dir();
    ASSERT_TRUE(dir) << c.what;
    EXPECT_EQ(*dir, c.expected) << c.what;
  }
}

TEST_F(AutostartTest, EnableWritesTheEntryAndCreatesTheFolders) {
  XdgAutostartLoginItem item("ジョルベルハブ", kFileName, {"--minimized"}, "/opt/j hub/jorvel-hub");
  // The configuration folder does not exist yet, so enable must create the whole chain of folders.
  ASSERT_FALSE(fs::exists(dir_ / "config"));
  ASSERT_FALSE(*item.is_enabled());

  // The directory count below checks that enable leaves no temporary file behind.
  ASSERT_TRUE(item.enable());
  EXPECT_TRUE(*item.is_enabled());
  EXPECT_EQ(read_file(entry()),
            *desktop_entry_text("ジョルベルハブ", "/opt/j hub/jorvel-hub", {"--minimized"}));
  // Nothing is left beside the entry from writing it.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()),
            1);
}

TEST_F(AutostartTest, EnableUsesHomeConfigWithoutXdgConfigHome) {
  ScopedEnv env("XDG_CONFIG_HOME", std::nullopt);
  XdgAutostartLoginItem item("ジョルベルハブ", kFileName, {"--minimized"}, "/x");
  ASSERT_TRUE(item.enable());
  EXPECT_TRUE(fs::exists(dir_ / "home/.config/autostart" / kFileName));
}

TEST_F(AutostartTest, EnableReplacesAnOlderEntryAndRestoresADeletedOne) {
  fs::create_directories(entry().parent_path());
  // The long tail makes a write that does not truncate leave old bytes after the new entry.
  std::ofstream(entry()) << "[Desktop Entry]\nExec=/old/path --minimized --extra\nComment=old\n"
                            "and a much longer tail than the new entry has, to catch a "
                            "write that does not truncate\n";
  XdgAutostartLoginItem item("ジョルベルハブ", kFileName, {"--minimized"}, "/new/jorvel-hub");
  const std::string expected =
      *desktop_entry_text("ジョルベルハブ", "/new/jorvel-hub", {"--minimized"});

  ASSERT_TRUE(item.enable());
  EXPECT_EQ(read_file(entry()), expected);

  // is_enabled reads the file system each time rather than remembering the last enable.
  fs::remove(entry());  // removed outside the program
  EXPECT_FALSE(*item.is_enabled());
  ASSERT_TRUE(item.enable());
  EXPECT_EQ(read_file(entry()), expected);
}

// Desktops switch a start-up program off by writing into the user's entry; renewing the entry
// (new path, same arguments) must not switch it on again, nor switch off one that is on.
TEST_F(AutostartTest, EnableKeepsTheDesktopsSwitchAsTheDesktopLeftIt) {
  struct Case {
    const char* name;
    const char* old_lines;  // after the old entry's Exec line
    const char* kept;       // what the renewed entry ends with, after the new entry's own lines
  } cases[] = {
      {"neither", "Comment=old\n", ""},
      {"Hidden", "Hidden=true\n", "Hidden=true\n"},
      {"GNOME switch", "X-GNOME-Autostart-enabled=false\n", "X-GNOME-Autostart-enabled=false\n"},
      {"both", "X-GNOME-Autostart-enabled=false\nHidden=true\n",
       "Hidden=true\nX-GNOME-Autostart-enabled=false\n"},
      {"switched back on", "Hidden=false\nX-GNOME-Autostart-enabled=true\n",
       "Hidden=false\nX-GNOME-Autostart-enabled=true\n"},
      {"blanks and CRLF, last line wins", "Hidden = false\r\nHidden = true\r\n", "Hidden=true\n"},
      {"another group's keys", "[Desktop Action quit]\nHidden=true\n", ""},
  };
  // The same item is reused for every case; each case overwrites the entry with trunc before
  // enabling.
  fs::create_directories(entry().parent_path());
  XdgAutostartLoginItem item("ジョルベルハブ", kFileName, {"--minimized"}, "/new/jorvel-hub");
  const std::string renewed =
      *desktop_entry_text("ジョルベルハブ", "/new/jorvel-hub", {"--minimized"});
  for (const auto& c : cases) {
    std::ofstream(entry(), std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nName=ジョルベルハブ\nExec=/old/path --minimized\n"
        << c.old_lines;
    // The second enable must give identical text, so a kept key is never appended twice.
    ASSERT_TRUE(item.enable()) << c.name;
    EXPECT_EQ(read_file(entry()), renewed + c.kept) << c.name;
    // Every later start renews the entry just the same.
    ASSERT_TRUE(item.enable()) << c.name;
    EXPECT_EQ(read_file(entry()), renewed + c.kept) << c.name << ", second start";
  }
}

TEST_F(AutostartTest, DisableRemovesTheEntryAndToleratesItsAbsence) {
  XdgAutostartLoginItem item("ジョルベルハブ", kFileName, {"--minimized"}, "/x");
  ASSERT_TRUE(item.enable());
  ASSERT_TRUE(item.disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(*item.is_enabled());
  // Disabling when no entry exists still counts as success.
  EXPECT_TRUE(item.disable());
}

TEST_F(AutostartTest, DefaultProgramIsThisExecutablesCanonicalPath) {
  // No program path is given, so the item falls back to the running executable, which here is this
  // test binary.
  XdgAutostartLoginItem item("ジョルベルハブ", kFileName, {"--minimized"});
  ASSERT_TRUE(item.enable());
  const std::string canonical = fs::canonical("/proc/self/exe").string();
  EXPECT_NE(read_file(entry()).find("\nExec=\"" + canonical + "\" --minimized\n"),
            std::string::npos)
      << read_file(entry());
}

TEST_F(AutostartTest, FailuresAreReportedAndWriteNothing) {
  // A file where the configuration folder should be: the folder cannot be made (even as root).
  std::ofstream(dir_ / "config") << "not a folder";
  XdgAutostartLoginItem item("ジョルベルハブ", kFileName, {"--minimized"}, "/x");
  auto enabled = item.enable();
  ASSERT_FALSE(enabled);
  // The error carries the operating system's error number in this form.
  EXPECT_NE(enabled.error().find("(os error "), std::string::npos) << enabled.error();

  fs::remove(dir_ / "config");
  // With the obstacle gone, the failure comes only from the path that is not UTF-8, and the check
  // below shows nothing was written.
  XdgAutostartLoginItem bad_path("ジョルベルハブ", kFileName, {"--minimized"}, "/opt/\xff/x");
  EXPECT_FALSE(bad_path.enable());
  EXPECT_FALSE(fs::exists(entry()));
}

}  // namespace
}  // namespace jorvel::linux

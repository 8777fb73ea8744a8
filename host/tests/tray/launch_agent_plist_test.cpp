/*
 * Tests the property list that has launchd start the program at login: its path under the user's
 * Library/LaunchAgents, its exact text, the escaping of markup characters, and the refusal of text
 * a property list cannot carry, where the result converts to false.
 */
#include "macos/launch_agent_plist.hpp"

#include <gtest/gtest.h>

namespace jorvel::macos {
namespace {

TEST(LaunchAgentPlist, LivesInTheUsersLaunchAgentsFolderUnderTheProductName) {
  EXPECT_EQ(launch_agent_plist_path("/Users/hana", "ジョルベルハブ"),
            "/Users/hana/Library/LaunchAgents/ジョルベルハブ.plist");
}

// The label and the program path both carry the product name, and the extra arguments follow the
// program inside ProgramArguments, in order.
TEST(LaunchAgentPlist, ExactTextForTheLoginStart) {
  auto text = launch_agent_plist_text("ジョルベルハブ",
                                      "/Applications/ジョルベルハブ.app/Contents/MacOS/jorvel-hub",
                                      {"--minimized"});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>AssociatedBundleIdentifiers</key>\n"
            "\t<array/>\n"
            "\t<key>Label</key>\n"
            "\t<string>ジョルベルハブ</string>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/Applications/ジョルベルハブ.app/Contents/MacOS/jorvel-hub</string>\n"
            "\t\t<string>--minimized</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(LaunchAgentPlist, MarkupCharactersInAPathStayText) {
  auto text = launch_agent_plist_text("a&b", "/Apps/<x> & \"y\".app/run", {});
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("\t<string>a&amp;b</string>\n"), std::string::npos);
  // Only &, < and > are replaced; double quotes stay literal in element text, and with no extra
  // arguments the program's string is directly followed by the closing array.
  EXPECT_NE(text->find("\t\t<string>/Apps/&lt;x&gt; &amp; \"y\".app/run</string>\n\t</array>"),
            std::string::npos)
      << *text;
}

TEST(LaunchAgentPlist, RefusesTextAPropertyListCannotCarry) {
  struct Case {
    const char* what;
    std::string program;
  } cases[] = {
      {"invalid UTF-8", "/Apps/\xff.app"},
      {"control character", std::string("/Apps/a\x01.app")},
  };
  // Each bad program path must make the whole result an error, not a text with the bad part
  // dropped.
  for (const auto& c : cases) {
    auto text = launch_agent_plist_text("x", c.program, {"--minimized"});
    EXPECT_FALSE(text) << c.what;
  }
}

}  // namespace
}  // namespace jorvel::macos

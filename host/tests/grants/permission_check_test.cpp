// The check in front of the shell's service commands: label patterns, the page's origin, and the
// grant and denial lookup.

#include "page_services/permission_check.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "page_services/label_pattern.hpp"
#include "page_services/page_origin.hpp"

namespace jorvel::page_services {

using platform::Grant;
using platform::PermissionTables;
namespace {

struct PatternCase {
  std::string_view pattern;
  std::string_view label;
  bool matches;
};

TEST(LabelPattern, MatchesWholeLabelWithStarAndQuestionMark) {
  const PatternCase cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"", "main", false},
      {"*", "", true},
      {"*", "any label", true},
      {"**", "", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"main*", "xmain", false},
      {"*main", "sub/main", true},
      {"m*n", "main", true},
      {"m*n", "mains", false},
      {"a*b*c", "a_b_b_c", true},
      {"a*b*c", "a_b_b_c_", false},
      {"*a*b", "xaxaxb", true},
      {"?ain", "main", true},
      {"?ain", "ain", false},
      {"*-?", "main-2", true},
      {"*-?", "main-", false},
      {"*?", "", false},
      {"*?", "x", true},
      {"window-??", "window-10", true},
      {"window-??", "window-1", false},
      // "?" takes one character, however many bytes it is written with.
      {"?", "\xC3\xA4", true},  // ä
      {"??", "\xC3\xA4", false},
      {"?", "\xE6\x97\xA5", true},  // 日
      {"\xE6\x97\xA5*", "\xE6\x97\xA5\xE6\x9C\xAC", true},
      {"*?\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", true},
      // Bytes that are not UTF-8: one character per maximal ill-formed stretch, as U+FFFD
      // replaces them.
      {"?", "\xFF", true},      // a byte that starts no sequence
      {"?", "\xE6\x97", true},  // a sequence cut short by the end
      {"??", "\xE6\x97", false},
      {"??", "\xE6\x97\x61", true},  // ... or by a byte that cannot continue it ("a")
      {"???", "\xE0\x80\x80", true},  // an overlong form: each byte alone
      {"???", "\xED\xA0\x80", true},  // a surrogate: each byte alone
      {"??", "\xF4\x90", true},       // past U+10FFFF: each byte alone
      {"?\xE6\x97\xA5", "\xF0\x9F\x98\xE6\x97\xA5", true},  // a cut emoji, then 日
      // Many stars against a long near-miss: must end promptly, with no match.
      {"*a*a*a*a*a*a*a*a*b", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.label), c.matches)
        << "pattern \"" << c.pattern << "\" label \"" << c.label << "\"";
  }
}

struct OriginCase {
  std::string_view url;
  platform::OriginKind expected;
};

TEST(PageOrigin, OnlyThePageOfThePageTableUnderTheShellsSchemeAndHostIsLocal) {
  const LocalSite site{"jorvel", "app",
                       [](std::string_view path) { return path == "/index.html"; }};
  const OriginCase cases[] = {
      {"jorvel://app/index.html", platform::OriginKind::Local},
      {"jorvel://app/index.html?first=1", platform::OriginKind::Local},
      {"jorvel://app/index.html#settings", platform::OriginKind::Local},
      {"JORVEL://App/index.html", platform::OriginKind::Local},
      {"jorvel://app/INDEX.html", platform::OriginKind::Remote},
      {"jorvel://app/other.html", platform::OriginKind::Remote},
      {"jorvel://app/", platform::OriginKind::Remote},
      {"jorvel://app", platform::OriginKind::Remote},
      {"jorvel://app?/index.html", platform::OriginKind::Remote},
      {"jorvel://evil/index.html", platform::OriginKind::Remote},
      {"jorvel://app.evil.example/index.html", platform::OriginKind::Remote},
      {"jorvel://app:8080/index.html", platform::OriginKind::Remote},
      {"jorvel://user@app/index.html", platform::OriginKind::Remote},
      {"jorvel:///index.html", platform::OriginKind::Remote},
      {"https://app/index.html", platform::OriginKind::Remote},
      {"https://example.com/jorvel://app/index.html", platform::OriginKind::Remote},
      {"file:///index.html", platform::OriginKind::Remote},
      {"about:blank", platform::OriginKind::Remote},
      {"", platform::OriginKind::Remote},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_origin(c.url, site), c.expected) << c.url;
  }
}

TEST(PageOrigin, SiteWithoutPagesHasNoLocalPage) {
  EXPECT_EQ(page_origin("jorvel://app/index.html", LocalSite{"jorvel", "app", {}}),
            platform::OriginKind::Remote);
}

TEST(ServiceCommandName, SplitsAtTheFirstBar) {
  const auto name = parse_service_command_name("window|hide");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->service, "window");
  EXPECT_EQ(name->command, "hide");

  const auto nested = parse_service_command_name("a|b|c");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->service, "a");
  EXPECT_EQ(nested->command, "b|c");

  for (std::string_view plain : {"list_tasks", "pick_folder", "", "window:hide"}) {
    EXPECT_FALSE(parse_service_command_name(plain)) << plain;
  }
}

// A small table: one exact window, one wildcard window pattern, one web-view pattern, one remote
// grant and a denial that overrides a grant.
constexpr std::array<std::string_view, 1> kMain{"main"};
constexpr std::array<std::string_view, 1> kSettingsWindows{"settings-*"};
constexpr std::array<std::string_view, 1> kPreviewViews{"preview"};
constexpr std::array kGrants{
    platform::Grant{"app", "version", kMain, {}, platform::OriginKind::Local},
    platform::Grant{"window", "title", kSettingsWindows, {}, platform::OriginKind::Local},
    Grant{"window", "inner_size", {}, kPreviewViews, platform::OriginKind::Local},
    Grant{"app", "name", kMain, {}, platform::OriginKind::Remote},
    Grant{"window", "hide", kMain, {}, platform::OriginKind::Local},
};
constexpr std::array kDenials{platform::Grant{"window", "hide", kMain, {}, platform::OriginKind::Local}};
constexpr PermissionTables kTables{kGrants, kDenials};

struct CheckCase {
  std::string_view name;
  ServiceCaller caller;
  bool allowed;
};

TEST(CheckServiceCall, AllowsOnlyWhatAGrantNamesForThisCaller) {
  const ServiceCaller main_local{"main", "main", platform::OriginKind::Local};
  const CheckCase cases[] = {
      {"app|version", main_local, true},
      {"app|version", {"main", "main", platform::OriginKind::Remote}, false},
      {"app|version", {"other", "other", platform::OriginKind::Local}, false},
      {"app|version", {"Main", "Main", platform::OriginKind::Local}, false},
      {"app|versions", main_local, false},
      {"App|version", main_local, false},
      {"app|", main_local, false},
      {"|version", main_local, false},
      {"window|title", {"settings-1", "settings-1", platform::OriginKind::Local}, true},
      {"window|title", {"settings-", "settings-", platform::OriginKind::Local}, true},
      {"window|title", main_local, false},
      // The web-view patterns count as well as the window patterns.
      {"window|inner_size", {"main", "preview", platform::OriginKind::Local}, true},
      {"window|inner_size", main_local, false},
      // A grant for remote pages does not serve the local page, and the other way round.
      {"app|name", {"main", "main", platform::OriginKind::Remote}, true},
      {"app|name", main_local, false},
      // A denial wins over the grant that names the same call.
      {"window|hide", main_local, false},
  };
  for (const auto& c : cases) {
    const auto name = page_services::parse_service_command_name(c.name);
    ASSERT_TRUE(name) << c.name;
    const auto outcome = page_services::check_service_call(kTables, *name, c.caller);
    EXPECT_EQ(outcome.ok(), c.allowed) << c.name << " from " << c.caller.window_label;
    if (!outcome) {
      EXPECT_EQ(outcome.error(), std::string(c.name) + " not allowed");
    }
  }
}

TEST(CheckServiceCall, EmptyTablesRefuseEverything) {
  const auto outcome = page_services::check_service_call(platform::PermissionTables{}, {"app", "version"},
                                          {"main", "main", platform::OriginKind::Local});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "app|version not allowed");
}

}  // namespace
}  // namespace jorvel::page_services

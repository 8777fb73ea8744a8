// The user's request that a window is brought forward for: the time a launcher's start-up id
// carries, and which request is the current one.

#include "gtk/user_activation.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace jorvel::gtk {
namespace {

TEST(StartupIdTime, IsTheNumberAfterTheLastTimeMark) {
  const struct {
    std::string_view id;
    guint32 time;
  } cases[] = {
      {"openbox-1234-host-xterm-0_TIME5678", 5678},
      {"_TIME42", 42},  // GTK's own made-up ids are only a time
      {"a_TIME1-b_TIME2", 2},
      {"launcher-7_TIME4294967295", 4294967295u},
      {"launcher-7_TIME4294967296", 0},  // past 32 bits: no X time
      {"launcher-7_TIME12x", 0},
      {"launcher-7_TIME", 0},
      {"launcher-7_TIME-5", 0},
      {"launcher-7", 0},
      {"", 0},
      {"wayland-activation-token-3f2a", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_id_time(c.id), c.time) << c.id;
  }
}

TEST(ActivationScope, NamesTheRequestWhileItLastsAndNestsInner) {
  EXPECT_EQ(current_user_activation(), nullptr);
  {
    const ActivationScope outer(UserActivation{7, "launch_TIME7"});
    ASSERT_NE(current_user_activation(), nullptr);
    EXPECT_EQ(current_user_activation()->time, 7u);
    {
      const ActivationScope inner(UserActivation{9, {}});
      EXPECT_EQ(current_user_activation()->time, 9u);
      EXPECT_EQ(current_user_activation()->startup_id, "");
    }
    EXPECT_EQ(current_user_activation()->startup_id, "launch_TIME7");
  }
  EXPECT_EQ(current_user_activation(), nullptr);
}

}  // namespace
}  // namespace jorvel::gtk

// The user's request that a window is brought forward for: the time a launcher's start-up id
// carries, the time the window is presented with, and which request is the current one.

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

// The X server's clock (milliseconds, wrapping at 2^32), for times just before and after a wrap.
constexpr guint32 kClockEnd = 4294967295u;
constexpr guint32 kHalfClock = 2147483648u;

TEST(RequestTime, IsNeverLaterThanTheServersTime) {
  const struct {
    const char* why;
    guint32 requested;
    guint32 server;
    guint32 presented;
  } cases[] = {
      {"an earlier time is the user's", 5000, 9000, 5000},
      {"the very moment is the user's", 9000, 9000, 9000},
      {"a later time is the server's", 9001, 9000, 9000},
      // A tray host that sends the wall clock's seconds, against a server up for an hour.
      {"wall-clock seconds are the server's", 1797000000u, 3600000, 3600000},
      {"later across the wrap is the server's", 5, kClockEnd - 5, kClockEnd - 5},
      {"earlier across the wrap is the user's", kClockEnd - 5, 5, kClockEnd - 5},
      {"just under half the clock ahead is later", 1000 + kHalfClock - 1, 1000, 1000},
      {"more than half the clock ahead is earlier", 1000 + kHalfClock + 1, 1000,
       1000 + kHalfClock + 1},
      {"no time is the server's now", 0, 9000, 9000},
      {"with no server time the user's is kept", 9001, 0, 9001},
      {"with neither, no time", 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_time(c.requested, [&] { return c.server; }), c.presented) << c.why;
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

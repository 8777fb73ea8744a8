/*
 * Reads the system clock once into local calendar fields, sub-second nanoseconds and the zone's
 * offset from UTC, then formats such a reading as RFC 3339 text or as a compact digit stamp. The
 * two formatters only read a LocalTime, so one reading can give both texts.
 */
#include "task/clock.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace jorvel::task {
namespace {

constexpr std::uint32_t kNanosPerMilli = 1'000'000;
constexpr std::uint32_t kNanosPerMicro = 1'000;
constexpr int kSecondsPerMinute = 60;

}  // namespace

LocalTime local_now() {
  const auto now = std::chrono::system_clock::now();
  const auto since_epoch = now.time_since_epoch();
  // Floor rather than truncation keeps the remainder in [0, 1e9) even before the epoch: -0.5 s
  // floors to -1 s, leaving 500,000,000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const time_t whole = static_cast<time_t>(seconds.count());
  // localtime_r alone keeps the zone it first saw; tzset picks up a zone changed since.
  ::tzset();
  tm local{};
  localtime_r(&whole, &local);
  LocalTime time;
  time.year = local.tm_year + 1900;
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = local.tm_sec;
  time.nanosecond = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
  // Seconds east of UTC, so +09:00 gives 32400.
  time.offset_seconds = static_cast<int>(local.tm_gmtoff);
  return time;
}

// snprintf's integer conversions are the same in every locale.
std::string rfc3339(const LocalTime& time) {
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", time.year,
                             time.month, time.day, time.hour, time.minute, time.second);
  // Both lambdas read the current length, so each later snprintf appends after the text already
  // written.
  const auto at = [&] { return text + length; };
  const auto room = [&] { return sizeof text - static_cast<std::size_t>(length); };
  if (time.nanosecond != 0) {
    // 120,000,000 ns gives ".120"; 120,500,000 is not whole milliseconds but is whole
    // microseconds, so it gives ".120500".
    if (time.nanosecond % kNanosPerMilli == 0) {
      length += std::snprintf(at(), room(), ".%03u", time.nanosecond / kNanosPerMilli);
    } else if (time.nanosecond % kNanosPerMicro == 0) {
      length += std::snprintf(at(), room(), ".%06u", time.nanosecond / kNanosPerMicro);
    } else {
      length += std::snprintf(at(), room(), ".%09u", time.nanosecond);
    }
  }
  // Built from the absolute value and a separate sign: -19800 s is 330 minutes, giving "-05:30".
  // Seconds below a whole minute are dropped.
  const int offset_minutes = std::abs(time.offset_seconds) / kSecondsPerMinute;
  length += std::snprintf(at(), room(), "%c%02d:%02d", time.offset_seconds < 0 ? '-' : '+',
                          offset_minutes / 60, offset_minutes % 60);
  return std::string(text, static_cast<std::size_t>(length));
}

std::string file_stamp(const LocalTime& time) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", time.year,
                                   time.month, time.day, time.hour, time.minute, time.second);
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace jorvel::task

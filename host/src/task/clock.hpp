#pragma once
// One reading of the local clock, and the two texts the store makes from it: the RFC 3339
// `created` value and the 14-digit stamp of a new file name.

#include <cstdint>
#include <string>

namespace jorvel::task {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;  // 0 to 999,999,999
  int offset_seconds = 0;        // east of UTC
};

// The current moment in the machine's time zone.
LocalTime local_now();

// "2026-12-17T13:05:09.120+09:00": sub-second digits only when not zero (3, 6 or 9 of them,
// as few as hold the value exactly), and the offset always in numbers, "+00:00" for UTC.
std::string rfc3339(const LocalTime& time);

// "20261217130509".
std::string file_stamp(const LocalTime& time);

}  // namespace jorvel::task

#pragma once
// Copies of the program (forked processes) completing and reopening one task over and over in
// one storage folder, as a stress test besides the exact replays of move_test.cpp.

#include <chrono>
#include <string>

namespace jorvel::task::testing {

// A new empty folder under `base` (such as "/dev/shm" for tmpfs), removed with everything in it;
// empty path() when `base` cannot hold one.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& base);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `copies` copies, every second one completing and the others reopening, each until it has made
// `rounds` moves or `budget` has passed. The faults found ("" when sound): the task
// must end on disk exactly once, whole, with nothing hidden left beside it.
std::string race_movers(const std::string& root, int copies, int rounds,
                        std::chrono::milliseconds budget);

// `copies` such copies killed (kill -9) together at a random moment, `kills` times over, each
// time followed by a listing long after (the clock moved on). The faults found: the task must be
// on disk at least once, never twice in one sub-folder, never under a hidden name.
std::string kill_movers(const std::string& root, int copies, int kills, unsigned seed);

}  // namespace jorvel::task::testing

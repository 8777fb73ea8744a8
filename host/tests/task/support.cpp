/*
 * Helpers for the task store tests. They make a temporary folder that is removed afterwards, read
 * and write whole files while reporting failures to the current test, and list a folder's names in
 * sorted order. run_in_child runs part of a test in a forked child, optionally as nobody, with a
 * memory cap and an alarm, and sends the child's fault text back through a pipe. killed_at forks a
 * child whose store hook raises SIGKILL at a chosen step. At load, a static initializer switches
 * to the locale from the environment.
 */
#include "support.hpp"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace jorvel::task::testing {
namespace {

// The tests run once more under a Turkish locale (see CMakeLists.txt): take the locale from the
// environment as an application would, so that anything depending on it shows up.
const bool kLocaleFromEnvironment = [] {
  // setlocale covers the C library and std::locale::global covers C++ streams, so both follow the
  // environment.
  std::setlocale(LC_ALL, "");
  try {
    std::locale::global(std::locale(""));
  } catch (const std::runtime_error&) {
    // Locale not generated on this machine: the C locale stays.
  }
  // The flag only makes the lambda run once during static initialization.
  return true;
}();

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/jorvel-store-XXXXXX";
  // A failure throws, so a constructed TempDir always has a real folder.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make folders unreadable; give permissions back so that removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator opens a folder only when it moves into it, so adding owner rights to the entry
    // first makes an unreadable folder readable in time.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The file is truncated, so an earlier, longer content leaves no tail behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The stream is checked once after writing, so a failed open and a failed write both show up
  // here.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status makes a dangling symlink count as existing. An error reads as not existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  // With an error_code, a missing or unreadable folder gives an end iterator and so an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string run_in_child(const std::function<std::string()>& body, const ChildOptions& options) {
  int pipe_fds[2];
  // The pipe carries the child's fault text, and the parent reads it until end of file.
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string faults;
    // The drop happens only for root. Groups are cleared and the gid set before the uid, since the
    // process cannot change them after setuid.
    if (options.unprivileged && ::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
          ::setuid(nobody->pw_uid) != 0) {
        faults = "cannot become nobody";
      }
    }
#if !defined(__SANITIZE_ADDRESS__)
    // The limit is set as both soft and hard. A value of 0 leaves the address space uncapped.
    if (options.memory_limit_bytes != 0) {
      const rlimit limit{options.memory_limit_bytes, options.memory_limit_bytes};
      ::setrlimit(RLIMIT_AS, &limit);
    }
#endif
    ::alarm(options.watchdog_seconds);
    // If becoming nobody failed, the body is skipped and that fault alone is reported. The alarm
    // set just before kills the child with SIGALRM if it hangs.
    if (faults.empty()) {
      // Nothing may escape into the test framework, which would go on with other tests here.
      try {
        faults = body();
      } catch (const std::exception& e) {
        faults = std::string("the child threw ") + e.what();
      } catch (...) {
        faults = "the child threw";
      }
    }
    // The loop covers partial writes and stops on an error. _exit then skips exit handlers and the
    // test framework's teardown in the child.
    const char* data = faults.data();
    std::size_t left = faults.size();
    while (left > 0) {
      const ssize_t n = ::write(pipe_fds[1], data, left);
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its write end, so read gets end of file once the child exits. It reads
  // before waiting, so a child blocked on a full pipe can finish.
  std::string faults;
  char chunk[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) faults.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // What ended the child is added to any faults it sent. SIGALRM is the watchdog, and other
  // signals are given by number.
  if (WIFSIGNALED(status)) {
    faults += WTERMSIG(status) == SIGALRM ? "the child hung and was stopped by its watchdog"
                                          : "the child died of signal " + std::to_string(WTERMSIG(status));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    faults += "the child failed";
  }
  return faults;
}

// Root passes permission checks, so tests of refused access can hold only for other users.
bool permissions_bind() { return ::geteuid() != 0; }

bool killed_at(StoreStep step, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid == 0) {
    // The hooks are set only in the child, so the parent's store behaves normally. The empty .now
    // leaves the clock alone.
    set_store_hooks({.at =
                         [step](StoreStep met, const std::string&) {
                           // SIGKILL cannot be caught, so the child stops at that step as a killed
                           // copy of the program would.
                           if (met == step) ::raise(SIGKILL);
                         },
                     .now = {}});
    // If work never meets the step, the child exits with status 3, which is not a signal, and the
    // result is false.
    work();
    ::_exit(3);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "the child was not waited for";
    return false;
  }
  return WIFSIGNALED(status);
}

}  // namespace jorvel::task::testing

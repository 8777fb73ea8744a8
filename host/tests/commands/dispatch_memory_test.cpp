// Running out of memory inside a command ends that command with an error reply, not the
// program. The child process that runs it gets an address space too small for what the command
// asks; that cannot be done under AddressSanitizer, whose shadow memory needs far more.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "answer_sink.hpp"
#include "fakes/fake_app_handle.hpp"
#include "commands/dispatch_command.hpp"

namespace jorvel::commands {
namespace {

// Large next to the head room the child gets, small next to the machine's memory.
constexpr std::size_t kRootBytes = std::size_t{256} << 20;
constexpr std::size_t kHeadRoomBytes = std::size_t{64} << 20;

// Unused where the test is skipped.
[[maybe_unused]] std::size_t address_space_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(DispatchMemory, ExhaustionBecomesTheCommandsErrorReply) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#else
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // Reading the argument copies it, which no longer fits.
    Json args{{"root", std::string(kRootBytes, 'r')}};
    platform::FakeAppHandle app;
    testing::AnswerSlot slot;
    CommandCall call{"list_tasks", std::move(args), slot.responder()};
    const std::size_t limit = address_space_bytes() + kHeadRoomBytes;
    const rlimit capped{limit, limit};
    ::setrlimit(RLIMIT_AS, &capped);
    std::string text;
    // Nothing may escape into the test framework, which would go on with other tests here; in
    // the program an exception escaping the dispatcher ends the process.
    try {
      dispatch_command(app, call);
      auto outcome = slot.wait(std::chrono::milliseconds(0));
      text = !outcome ? "(no answer)" : outcome->ok() ? "(answered ok)" : outcome->error();
    } catch (const std::exception& e) {
      text = std::string("(escaped the dispatcher: ") + e.what() + ")";
    }
    if (::write(pipe_fds[1], text.data(), text.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char chunk[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? "the child died of signal " + std::to_string(WTERMSIG(status)) : "the child failed");
  EXPECT_EQ(answer, "Cannot allocate memory (os error 12)");
#endif
}

}  // namespace
}  // namespace jorvel::commands

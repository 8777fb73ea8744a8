// dispatch-stdio: the real command dispatcher and the real task store behind a line protocol, so
// that the page can be tested in a browser with this program as its host.
//
// Input: one JSON object per line, {"cmd": NAME, "args": OBJECT}. Output: one line per call, in
// call order, {"ok": REPLY} or {"err": TEXT}, compact, UTF-8 unescaped, flushed per line.
// notify appends {"title":…,"body":…} as one line to the file named by DISPATCH_NOTIFY_LOG and
// answers null; pick_folder answers the text of DISPATCH_PICK_FOLDER, or null when it is unset.
// The store commands run on their folders' queues as in the program; DISPATCH_STORE_BOUND_MS
// sets their bound in milliseconds (the program's, kStoreCommandBound, when unset). Answers still
// leave in call order, so one stuck folder holds back the lines after its own until its bound.
// Needs no display and no session bus.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <errno.h>

#include "base/json.hpp"
#include "base/json_reader.hpp"
#include "base/os_error.hpp"
#include "commands/dispatch_command.hpp"
#include "runtime/serial_queue.hpp"
#include "runtime/thread_pool.hpp"

namespace {

using jorvel::Error;
using jorvel::Json;
using jorvel::Result;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string line_text(const Json& value) {
  // Replies carry only valid UTF-8 in practice; replacing keeps one bad byte from ending the run.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

class LogNotifier final : public jorvel::platform::Notifier {
 public:
  Result<void> show(std::string title, std::string body) override {
    const auto path = env("DISPATCH_NOTIFY_LOG");
    if (!path) return {};
    const std::string line = line_text(Json{{"title", std::move(title)}, {"body", std::move(body)}}) + "\n";
    std::lock_guard lock(mutex_);
    std::FILE* file = std::fopen(path->c_str(), "a");
    if (file == nullptr) return jorvel::os_error(errno);
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    const int write_errno = errno;
    if (std::fclose(file) != 0 || !written) return jorvel::os_error(written ? errno : write_errno);
    return {};
  }

 private:
  std::mutex mutex_;
};

// Answers from a thread of its own, as a real picker does.
class EnvFolderPicker final : public jorvel::platform::FolderPicker {
 public:
  ~EnvFolderPicker() override {
    for (auto& thread : threads_) thread.join();
  }
  void pick_folder(Completion on_done) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([on_done = std::move(on_done)] { on_done(env("DISPATCH_PICK_FOLDER")); });
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

class StdioApp final : public jorvel::platform::AppHandle {
 public:
  jorvel::platform::Notifier& notifier() override { return notifier_; }
  jorvel::platform::FolderPicker& folder_picker() override { return picker_; }
  jorvel::platform::Runtime& runtime() override { return pool_; }

 private:
  jorvel::runtime::ThreadPool pool_;
  LogNotifier notifier_;
  EnvFolderPicker picker_;
};

// Writes answers strictly in call order, whatever thread gives them and whenever.
class Outbox {
 public:
  std::size_t reserve() {
    std::lock_guard lock(mutex_);
    slots_.emplace_back();
    return first_ + slots_.size() - 1;
  }

  void fill(std::size_t index, std::string line) {
    std::lock_guard lock(mutex_);
    slots_[index - first_] = std::move(line);
    while (!slots_.empty() && slots_.front()) {
      std::cout << *slots_.front() << '\n' << std::flush;
      slots_.pop_front();
      ++first_;
    }
    if (slots_.empty()) drained_.notify_all();
  }

  void wait_drained() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return slots_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  std::deque<std::optional<std::string>> slots_;
  std::size_t first_ = 0;
};

std::string answer_line(const Result<Json>& outcome) {
  if (outcome) return line_text(Json{{"ok", *outcome}});
  return line_text(Json{{"err", outcome.error()}});
}

// The program's folder queues, or queues with the bound that DISPATCH_STORE_BOUND_MS gives. Never
// destroyed, as the program's: a command may still hang in a folder when input ends.
jorvel::runtime::SerialQueues& store_queues() {
  const auto bound = env("DISPATCH_STORE_BOUND_MS");
  if (!bound) return jorvel::commands::folder_queues();
  static auto* const queues = new jorvel::runtime::SerialQueues(
      std::chrono::milliseconds(std::stoll(*bound)), jorvel::commands::kStoreCommandThreads);
  return *queues;
}

bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  // Reading must not flush standard output behind the outbox's back: answers from the runtime's
  // workers write it at the same time.
  std::cin.tie(nullptr);
  Outbox outbox;
  auto& queues = store_queues();
  {
    StdioApp app;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (blank(line)) continue;
      const std::size_t slot = outbox.reserve();
      auto request = jorvel::parse_json(line);
      if (!request) {
        outbox.fill(slot, answer_line(Error{request.error()}));
        continue;
      }
      if (!request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
        outbox.fill(slot, answer_line(Error{R"(a request is {"cmd": NAME, "args": OBJECT})"}));
        continue;
      }
      jorvel::commands::CommandCall call{
          (*request)["cmd"].get<std::string>(),
          // Moved, not copied, as the program's bridge does: copying is recursive, and arguments
          // nested a hundred thousand deep would overflow the stack.
          request->contains("args") ? std::move((*request)["args"]) : Json(),
          jorvel::platform::Responder(
              [&outbox, slot](Result<Json> outcome) { outbox.fill(slot, answer_line(outcome)); })};
      if (!jorvel::commands::dispatch_command(app, call, queues)) {
        call.responder.reject(jorvel::commands::command_not_found_text(call.name));
      }
    }
    outbox.wait_drained();
  }
  return 0;
}

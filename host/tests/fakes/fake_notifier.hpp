#pragma once
// A notification service for tests: records what it is asked to show, or refuses with a text.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.hpp"

namespace jorvel::platform {

class FakeNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    bool operator==(const Shown&) const = default;
  };

  Result<void> show(std::string title, std::string body) override;

  // From now on every show() fails with this text and records nothing.
  void refuse_with(std::string text);
  std::vector<Shown> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::optional<std::string> refusal_;
};

}  // namespace jorvel::platform

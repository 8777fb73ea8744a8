#pragma once
// A one-shot hand-over channel: one sender, one receiver, at most one value. Sending never waits;
// the receiver blocks until the value arrives or the sender is gone. A sender destroyed without
// sending closes the channel, so a receiver never waits for an answer that cannot come.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.hpp"

namespace jorvel::runtime::oneshot {

inline constexpr const char* kClosedText = "receiving on a closed channel";

namespace detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Hands the value over and uses the sender up. When the receiver is already gone the send
  // fails and the value is dropped.
  Result<void> send(T value) {
    if (!state_) return Error{"sending on a used channel"};
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    if (state->receiver_gone) return Error{"sending on a closed channel"};
    state->value.emplace(std::move(value));
    state->arrived.notify_one();
    return {};
  }

 private:
  void close() {
    if (!state_) return;
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->mutex);
    state->sender_gone = true;
    state->arrived.notify_one();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks until the value has been sent, or fails with kClosedText once the sender is gone
  // without sending. Uses the receiver up.
  Result<T> receive() {
    if (!state_) return Error{kClosedText};
    auto state = std::exchange(state_, nullptr);
    std::unique_lock lock(state->mutex);
    state->arrived.wait(lock, [&] { return state->value.has_value() || state->sender_gone; });
    state->receiver_gone = true;
    if (!state->value) return Error{kClosedText};
    return std::move(*state->value);
  }

 private:
  void close() {
    if (!state_) return;
    auto state = std::exchange(state_, nullptr);
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace jorvel::runtime::oneshot

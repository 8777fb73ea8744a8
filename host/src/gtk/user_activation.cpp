#include "gtk/user_activation.hpp"

#include <charconv>
#include <utility>

namespace jorvel::gtk {

namespace {
// Requests are handled on the GTK thread only; another thread never sees one.
thread_local const UserActivation* current = nullptr;

constexpr std::string_view kTimeMark = "_TIME";
}  // namespace

ActivationScope::ActivationScope(UserActivation activation)
    : activation_(std::move(activation)), outer_(current) {
  current = &activation_;
}

ActivationScope::~ActivationScope() { current = outer_; }

const UserActivation* current_user_activation() { return current; }

guint32 startup_id_time(std::string_view startup_id) {
  const auto mark = startup_id.rfind(kTimeMark);
  if (mark == std::string_view::npos) return 0;
  const std::string_view digits = startup_id.substr(mark + kTimeMark.size());
  guint32 time = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  // Anything after the number, or a number out of range, is not a time.
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return time;
}

}  // namespace jorvel::gtk

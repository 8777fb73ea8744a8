/*
 * Each thread has its own current mark, which note_progress reaches only while a scope installs
 * it.
 */
#include "base/progress.hpp"

namespace jorvel {
namespace {

thread_local ProgressMark* current_mark = nullptr;

}  // namespace

ProgressScope::ProgressScope(ProgressMark& mark) noexcept : previous_(current_mark) { current_mark = &mark; }

// Restores the enclosing mark, so nested scopes unwind in order.
ProgressScope::~ProgressScope() { current_mark = previous_; }

void note_progress() noexcept {
  if (current_mark != nullptr) current_mark->note();
}

}  // namespace jorvel

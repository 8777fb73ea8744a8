#pragma once
// Seams for tests that replay races between copies of the program at the exact step: a hook
// installed here is called at each named step of a move and of a listing's tidying, and may hold
// the caller there (or end the process) while the test changes the folder as another copy or a
// person would. The clock of the store's leftovers can be moved too. Nothing is installed in the
// program, where each step costs one lock of an uncontended mutex.

#include <ctime>
#include <functional>
#include <string>

namespace jorvel::task {

enum class StoreStep {
  kLocked,           // a move holds its task's lock and is about to read the source
  kSourceRead,       // the source is read and still open
  kNameTaken,        // the destination name was found taken, before what holds it is looked at
  kPlaceholderSeen,  // the destination name holds an empty file: another move half done
  kPlaced,           // the new file stands at its destination
  kSourceClaimed,    // the source is taken away under a claim and not yet compared
  kStaleClaimTaken,  // a listing has taken a stale claim afresh and is about to settle it
};

struct StoreHooks {
  // Called with the step and the path it concerns (the file read, placed or claimed).
  std::function<void(StoreStep step, const std::string& path)> at;
  // The wall clock, in seconds, that the ages of claims, locks and leftovers are told by.
  std::function<std::time_t()> now;
};

// Installs `hooks` for every later call of the store, in any thread; StoreHooks{} removes them.
// Install before the calls that should meet them start, and remove after they end.
void set_store_hooks(StoreHooks hooks);

// For the store itself.
void at_store_step(StoreStep step, const std::string& path);
std::time_t store_now();

}  // namespace jorvel::task

#pragma once
// An application handle over the fake services and a real worker pool, for command tests.

#include "fakes/fake_folder_picker.hpp"
#include "fakes/fake_notifier.hpp"
#include "platform/app_handle.hpp"
#include "runtime/thread_pool.hpp"

namespace jorvel::platform {

class FakeAppHandle final : public AppHandle {
 public:
  Notifier& notifier() override { return notifier_; }
  FolderPicker& folder_picker() override { return picker_; }
  Runtime& runtime() override { return pool_; }

  FakeNotifier& fake_notifier() { return notifier_; }
  FakeFolderPicker& fake_picker() { return picker_; }
  runtime::ThreadPool& pool() { return pool_; }

 private:
  // Destroyed in reverse order: the picker first, so that pickers still held open close their
  // channels and the tasks waiting on them end before the pool joins its workers.
  runtime::ThreadPool pool_;
  FakeNotifier notifier_;
  FakeFolderPicker picker_;
};

}  // namespace jorvel::platform

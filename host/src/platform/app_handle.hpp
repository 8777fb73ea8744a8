#pragma once
// What a command needs of the running application: the services registered at start-up. The
// shell supplies the handle itself; it is never taken from a page's arguments.

#include "platform/folder_picker.hpp"
#include "platform/notifier.hpp"
#include "platform/runtime.hpp"

namespace jorvel::platform {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual Notifier& notifier() = 0;
  virtual FolderPicker& folder_picker() = 0;
  virtual Runtime& runtime() = 0;
};

}  // namespace jorvel::platform

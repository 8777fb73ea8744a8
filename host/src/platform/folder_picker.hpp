#pragma once
// Native folder picker service.

#include <functional>
#include <optional>
#include <string>

namespace jorvel::platform {

class FolderPicker {
 public:
  // The chosen folder's path as raw bytes (not necessarily valid UTF-8), or nothing on cancel.
  using Completion = std::function<void(std::optional<std::string>)>;
  virtual ~FolderPicker() = default;
  // Opens a picker for one folder with every option at its default and returns at once. The
  // completion is called exactly once, on a thread other than the caller's; a completion the
  // service destroys without calling it tells the caller that no answer will ever come.
  virtual void pick_folder(Completion on_done) = 0;
};

}  // namespace jorvel::platform

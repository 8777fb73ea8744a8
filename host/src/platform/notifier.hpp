#pragma once
// Desktop notification service.

#include <string>

#include "base/result.hpp"

namespace jorvel::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Hands a notification with a title and a body to the service and answers at once; the
  // display happens on a task of the service's own, so a display failure is never reported and a
  // hung notification server never holds up the caller.
  virtual Result<void> show(std::string title, std::string body) = 0;
};

}  // namespace jorvel::platform

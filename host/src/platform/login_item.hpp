#pragma once
// Start at login for the current user, with the argument list fixed at registration.

#include "base/result.hpp"

namespace jorvel::platform {

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace jorvel::platform

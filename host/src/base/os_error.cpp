#include "base/os_error.hpp"

#include <string.h>  // strerror_l

#include <locale.h>

namespace jorvel {

std::string os_error_text(int errnum) {
  // strerror follows LC_MESSAGES; the texts must not change with the user's locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const char* description = c_locale != nullptr ? strerror_l(errnum, c_locale) : "Unknown error";
  return std::string(description) + " (os error " + std::to_string(errnum) + ")";
}

Error os_error(int errnum) { return Error{os_error_text(errnum)}; }

Error os_error(const std::error_code& code) {
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return os_error(code.value());
  }
  return Error{code.message()};
}

}  // namespace jorvel

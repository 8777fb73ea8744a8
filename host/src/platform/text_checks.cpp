#include "platform/text_checks.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <climits>

namespace jorvel::platform {

bool is_valid_utf8(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  // Preflight only: with no destination ICU reports the length, or the first invalid sequence.
  u_strFromUTF8(nullptr, 0, &needed, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_ZERO_ERROR || status == U_BUFFER_OVERFLOW_ERROR ||
         status == U_STRING_NOT_TERMINATED_WARNING;
}

}  // namespace jorvel::platform

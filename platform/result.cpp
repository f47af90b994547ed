/*
 * Turns an errno value into an Error with readable text.
 */
#include "platform/result.h"

#include <cstring>

namespace tarvo {

// Keeps `err` beside the text, so callers can branch on it.
Error errorFromErrno(std::string_view context, int err) {
  std::string text(context);
  text.append(": ");
  text.append(std::strerror(err));
  return Error{std::move(text), err};
}

}  // namespace tarvo

/*
 * Turns errno values into described errors, and reads an error's cause back from its code and
 * text.
 */
#include "base/result.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvo {

Error errorFromErrno(std::string_view context, int err) {
  std::string text(context);
  text.append(": ");
  text.append(std::strerror(err));
  return Error{std::move(text), err};
}

Error errorFromErrno(std::string_view context, int err, Error::Operation operation,
                     std::string path) {
  Error error = errorFromErrno(context, err);
  error.operation = operation;
  error.path = std::move(path);
  return error;
}

std::string causeOf(const Error& error) {
  if (error.code != 0) {
    const std::string_view system = std::strerror(error.code);
    const std::string_view text = error.description;
    // The size check keeps the subtraction below from wrapping; a description that ends in the
    // system's words without ": " before them is returned whole.
    if (text == system || (text.size() >= system.size() + 2 && text.ends_with(system) &&
                           text.substr(text.size() - system.size() - 2, 2) == ": ")) {
      return std::string(system);
    }
  }
  return error.description;
}

// ENOTDIR counts too: a parent in the path is not a folder, so nothing can be there.
bool isAbsent(const Error& error) { return error.code == ENOENT || error.code == ENOTDIR; }

}  // namespace tarvo

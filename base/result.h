// Errors as values.
//
// Nothing in the assistant throws across a module boundary: an operation that
// can fail returns a Result<T> holding either its value or an Error. An Error
// is a one-line, human-readable description ("context: cause") and, where the
// failure came from the operating system, the errno value, so that callers can
// tell an expected answer ("already exists") from a real failure. An Error of
// the file system also says which call failed and on which item, so that a
// caller that must tell which of two files failed asks the error, not its text.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tarvo {

struct Error {
  // The file-system call that failed: what was being done to `path`.
  enum class Operation {
    none,        // not a file-system failure
    open,        // opening an item (a file that is not a regular file is refused here)
    read,        // reading a file's bytes
    stat,        // looking at an item (lstat, stat)
    list,        // listing a folder
    makeFolder,  // creating a folder (the run's private folder included)
    copy,        // copying an item
    write,       // writing a new file
    link,        // giving an item a new name that must be free (linkNoReplace)
    rename,      // renaming an item over another (replaceItem and replaceItemIfUnchanged)
    lock,        // locking a file before it is replaced
    remove,      // removing an item
    sync,        // flushing to stable storage
  };

  std::string description;  // one line, no trailing newline
  int code = 0;             // errno value when the failure came from the system, else 0
  Operation operation = Operation::none;
  // The path of the item the failed call was about, as it was passed (its
  // native text, not escaped); for a copy or a move, its source's. Empty when
  // the error is not about an item.
  std::string path{};
};

// "context: strerror(err)" with `err` kept as the code. The one place where
// errno becomes a message.
Error errorFromErrno(std::string_view context, int err);
// The same, for a failed `operation` on the item at `path`.
Error errorFromErrno(std::string_view context, int err, Error::Operation operation,
                     std::string path);

// The cause of a failure as a user reads it beside a step's own message: the
// system's text for the error ("No space left on device") when the error came
// from the system with its usual text, else the whole description.
std::string causeOf(const Error& error);

// True when the error says that nothing is there (ENOENT, ENOTDIR): the
// expected "not found", as opposed to an item the system refuses to show.
bool isAbsent(const Error& error);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!ok());
    return std::get<1>(state_);
  }

 private:
  std::variant<T, Error> state_;
};

// Success or an Error, for operations that produce nothing else.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const {
    assert(failed_);
    return error_;
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tarvo

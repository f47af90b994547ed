// The result of a migration step.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo {

// Why a step failed. `message` is the step's own one-line text, which the
// front ends show and log unchanged ("Can't copy Library item from A to B").
// `cause`, when known, is what the system said beside it ("No space left on
// device"): the front ends show it as the message's detail, never inside it.
struct StepFailure {
  std::string message;
  std::string cause;

  StepFailure(std::string text, std::string why = {})  // NOLINT: a message converts implicitly
      : message(std::move(text)), cause(std::move(why)) {}
  StepFailure(const char* text) : message(text) {}  // NOLINT

  friend bool operator==(const StepFailure& a, const StepFailure& b) = default;
  friend bool operator==(const StepFailure& a, std::string_view text) { return a.message == text; }
  friend bool operator==(const StepFailure& a, const std::string& text) {
    return a.message == text;
  }
  friend bool operator==(const StepFailure& a, const char* text) { return a.message == text; }
  friend std::ostream& operator<<(std::ostream& out, const StepFailure& failure) {
    out << failure.message;
    if (!failure.cause.empty()) out << " [" << failure.cause << "]";
    return out;
  }
};

// None means success; a failure's message is a one-line text that the step
// returns unchanged to the migration run, which shows it to the user. A step
// never logs the message it returns.
using StepResult = std::optional<StepFailure>;

}  // namespace tarvo

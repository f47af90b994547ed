// The result of a migration step.
#pragma once

#include <optional>
#include <string>

namespace tarvo {

// None means success; a message is a one-line failure text that the step
// returns unchanged to the migration run, which shows it to the user. A step
// never logs the message it returns.
using StepResult = std::optional<std::string>;

}  // namespace tarvo

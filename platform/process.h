// Child processes.
//
// The real implementation, PosixProcessRunner, starts the executable directly
// (no shell, no PATH search) with the assistant's own standard streams,
// environment and working folder, and waits for it with no time limit.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace tarvo {

// What a run of a tool does to the user's data: a plan, which changes
// nothing, runs only the tools that read (see planning.h).
enum class RunEffect {
  readsOnly,  // reads the user's data; writes at most into the assistant's private folder
  changes,    // changes the user's data
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // Runs `executable` with `arguments` (not including the program name) and
  // waits until it has exited. The result is its exit status (0 to 255; a
  // process ended by a signal reports 128 + the signal number), or an Error
  // when it could not be started, for example because the file is missing or
  // not executable.
  // `effect` says what the run does to the user's data; the real runner runs
  // every run alike.
  // With `errorOutput`, the tool's standard error is taken in there (its last
  // 4 KiB, as written) rather than passed to the assistant's own: a tool's
  // reason for a failure is then the caller's to show, escaped.
  virtual Result<int> run(const std::filesystem::path& executable,
                          const std::vector<std::string>& arguments,
                          RunEffect effect = RunEffect::changes,
                          std::string* errorOutput = nullptr) = 0;
};

}  // namespace tarvo

// Child processes through posix_spawn.
#pragma once

#include <optional>

#include "platform/process.h"

namespace tarvo {

class PosixProcessRunner : public ProcessRunner {
 public:
  Result<int> run(const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments, RunEffect effect = RunEffect::changes,
                  std::string* errorOutput = nullptr) override;
};

// The location of the running executable (/proc/self/exe), or none.
std::optional<std::filesystem::path> runningExecutablePath();

}  // namespace tarvo

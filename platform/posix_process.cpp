#include "platform/posix_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/text.h"

extern char** environ;

namespace tarvo {

namespace {

constexpr std::string_view startFailedText = "Could not start {}";
constexpr std::string_view waitFailedText = "Could not wait for {}";

}  // namespace

Result<int> PosixProcessRunner::run(const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments, RunEffect) {
  const std::string program = executable.string();
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  // posix_spawn, not posix_spawnp: the executable is taken as given and never
  // looked up on PATH. glibc reports a failed exec (missing file, no execute
  // permission) as the return value, so "could not start" is told apart from
  // "started and exited with 127".
  pid_t pid = 0;
  const int spawnError = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawnError != 0) return errorFromErrno(formatted(startFailedText, program), spawnError);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errorFromErrno(formatted(waitFailedText, program), errno);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;  // waitpid without WUNTRACED reports only exits and signals
}

std::optional<std::filesystem::path> runningExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

}  // namespace tarvo

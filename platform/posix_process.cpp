#include "platform/posix_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "base/text.h"

extern char** environ;

namespace tarvo {

namespace {

constexpr std::string_view startFailedText = "Could not start {}";
constexpr std::string_view waitFailedText = "Could not wait for {}";

}  // namespace

namespace {

// How much of a tool's standard error is kept: its last lines say why.
constexpr std::size_t keptErrorOutput = 4096;

// Reads `fd` to its end, keeping the last keptErrorOutput bytes.
void takeErrorOutput(int fd, std::string& kept) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    kept.append(buffer, static_cast<std::size_t>(got));
    if (kept.size() > keptErrorOutput) kept.erase(0, kept.size() - keptErrorOutput);
  }
}

}  // namespace

Result<int> PosixProcessRunner::run(const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments, RunEffect,
                                    std::string* errorOutput) {
  const std::string program = executable.string();
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(owned.size() + 1);
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The tool's standard error, when the caller takes it, comes through a pipe
  // whose reading end only this process holds.
  int pipeEnds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_t* actionsUsed = nullptr;
  if (errorOutput != nullptr) {
    errorOutput->clear();
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      return errorFromErrno(formatted(startFailedText, program), errno);
    }
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    actionsUsed = &actions;
  }

  // posix_spawn, not posix_spawnp: the executable is taken as given and never
  // looked up on PATH. glibc reports a failed exec (missing file, no execute
  // permission) as the return value, so "could not start" is told apart from
  // "started and exited with 127".
  pid_t pid = 0;
  const int spawnError =
      posix_spawn(&pid, program.c_str(), actionsUsed, nullptr, argv.data(), environ);
  if (actionsUsed != nullptr) {
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawnError == 0) takeErrorOutput(pipeEnds[0], *errorOutput);
    ::close(pipeEnds[0]);
  }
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

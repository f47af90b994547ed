// Test processes: fake applications and the front end, started with
// posix_spawn and always cleaned up.
//
// A ChildProcess is the test's own child, so its id cannot be reused before
// the test reaps it: killing it by id is safe here, unlike in the assistant.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvo::testing {

// The built fake application executable.
inline std::filesystem::path fakeAppExecutable() {
  return std::filesystem::path(TARVO_TESTS_DIR) / "fake-app";
}

struct SpawnOptions {
  std::vector<std::string> environment;  // "NAME=value" entries added to (or replacing) ours
  std::optional<std::filesystem::path> standardOutput;  // file; else /dev/null
  std::optional<std::filesystem::path> standardError;   // file; else /dev/null
};

// A child process that is killed (SIGKILL) and reaped when the object goes
// away, so that a failing test leaves nothing running.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& args,
               const SpawnOptions& options = {}) {
    std::vector<std::string> argStrings{executable.string()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& added : options.environment) {
        if (added.substr(0, added.find('=')) == name) replaced = true;
      }
      if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = options.standardOutput ? options.standardOutput->string() : "/dev/null";
    const std::string err = options.standardError ? options.standardError->string() : "/dev/null";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      reap();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Sends a signal to the child while it has not been reaped.
  void signal(int number) {
    if (pid_ > 0 && !status_) ::kill(pid_, number);
  }

  // Waits for the child to exit and returns its raw wait status.
  int reap() {
    if (!status_ && pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
    }
    return status_.value_or(-1);
  }

  // The wait status once the child has exited, within `limit`; else none
  // (the child is left running).
  std::optional<int> reapWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// True once `path` exists, within `limit`.
inline bool waitForFile(const std::filesystem::path& path,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A fake application started from a bundle's executable, ready (its SIGTERM
// handling in place) when the constructor returns successfully.
class FakeApp {
 public:
  FakeApp(const std::filesystem::path& bundleExecutable, const std::filesystem::path& readyFile,
          std::vector<std::string> extraArgs = {})
      : readyFile_(readyFile), process_(bundleExecutable, withReady(extraArgs, readyFile)) {}

  bool ready() { return process_.started() && waitForFile(readyFile_); }
  ChildProcess& process() { return process_; }
  pid_t pid() const { return process_.pid(); }

 private:
  static std::vector<std::string> withReady(std::vector<std::string> args,
                                            const std::filesystem::path& readyFile) {
    args.push_back("--ready-file");
    args.push_back(readyFile.string());
    return args;
  }

  std::filesystem::path readyFile_;
  ChildProcess process_;
};

}  // namespace tarvo::testing

#include "platform/posix_workspace.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "base/paths.h"
#include "platform/bundle_info.h"

// The running-application snapshot (runningApplications) lives in
// posix_running_applications.cpp.

extern char** environ;

namespace tarvo {

namespace {

constexpr std::string_view applicationsFolder = "/Applications";
constexpr std::string_view setappFolder = "Setapp";
constexpr std::string_view homeApplicationsFolder = "Applications";
constexpr std::string_view bundleExtension = ".app";

// The executable name comes from a file inside the bundle; it must name a
// file directly in Contents/MacOS and nothing else.
bool isSafeExecutableName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The highest descriptor number a process of ours can hold, plus one: the
// bound of the slow way of closing them. Asked before fork.
int descriptorLimit() {
  constexpr int fallback = 1024;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return fallback;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

// Runs in the grandchild: the application gets the standard streams and
// nothing else of ours, neither the descriptors this process opened without
// close-on-exec nor those it inherited itself (a pipe of whoever started the
// assistant would otherwise stay open for as long as the application runs).
// `reportFd` stays usable until the exec, which closes it.
void closeInheritedDescriptors(int reportFd, int limit) {
#if defined(CLOSE_RANGE_CLOEXEC)
  // Marks every descriptor above the standard streams close-on-exec in one
  // call (Linux 5.11 and later).
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != reportFd) close(fd);
  }
}

// Runs in the grandchild, after fork: async-signal-safe calls only. Reports a
// failure as an errno value on `reportFd` (closed on a successful exec).
[[noreturn]] void execDetached(const char* executable, char* const argv[], int reportFd,
                               int openLimit) {
  int err = 0;
  // Started without standard streams, this process may hold the report pipe
  // where they go: it moves out of their way first.
  if (reportFd <= 2) {
    const int moved = fcntl(reportFd, F_DUPFD_CLOEXEC, 3);
    if (moved >= 0) reportFd = moved;
  }
  if (setsid() < 0) err = errno;
  if (err == 0) {
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull < 0) {
      err = errno;
    } else {
      for (int fd = 0; fd <= 2 && err == 0; ++fd) {
        if (dup2(devNull, fd) < 0) err = errno;
      }
      if (devNull > 2) close(devNull);
    }
  }
  if (err == 0) closeInheritedDescriptors(reportFd, openLimit);
  if (err == 0) {
    // The application starts as if from a fresh login session: no signals
    // blocked or ignored because this process had them so, no working folder
    // held busy.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dflt;
    std::memset(&dflt, 0, sizeof dflt);
    dflt.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dflt, nullptr);
    }
    if (chdir("/") < 0) {
      // Not fatal: the application runs from wherever we are.
    }
    execve(executable, argv, environ);
    err = errno;
  }
  const ssize_t ignored = write(reportFd, &err, sizeof err);
  (void)ignored;  // nobody to tell if the report itself fails
  _exit(127);
}

}  // namespace

PosixWorkspace::PosixWorkspace(FileSystem& files,
                               std::vector<std::filesystem::path> applicationFolders)
    : files_(files), applicationFolders_(std::move(applicationFolders)) {}

std::vector<std::filesystem::path> PosixWorkspace::defaultApplicationFolders(
    const std::filesystem::path& home) {
  const std::filesystem::path system(applicationsFolder);
  return {system, appendingPathComponent(system, setappFolder),
          appendingPathComponent(home, homeApplicationsFolder)};
}

std::optional<std::filesystem::path> PosixWorkspace::urlForApplication(
    std::string_view bundleIdentifier) {
  for (const auto& folder : applicationFolders_) {
    auto entries = files_.directoryEntries(folder);
    if (!entries) continue;  // a missing application folder holds no applications
    // std::string compares bytes as unsigned values: byte order of the names.
    std::sort(entries->begin(), entries->end());
    for (const auto& name : *entries) {
      if (!name.ends_with(bundleExtension)) continue;
      const auto bundle = appendingPathComponent(folder, name);
      if (files_.isDirectory(bundle) != std::optional<bool>(true)) continue;
      const auto info = readInfoDictionary(files_, bundle);
      if (info && infoString(*info, bundleIdentifierKey) == bundleIdentifier) return bundle;
    }
  }
  return std::nullopt;
}

std::optional<Bundle> PosixWorkspace::openBundle(const std::filesystem::path& url) {
  if (files_.isDirectory(url) != std::optional<bool>(true)) return std::nullopt;
  return Bundle{url, readInfoDictionary(files_, url)};
}

bool PosixWorkspace::openApplication(const std::filesystem::path& url) {
  const auto bundle = openBundle(url);
  if (!bundle || !bundle->infoDictionary) return false;
  const std::optional<std::string_view> name =
      infoString(*bundle->infoDictionary, bundleExecutableKey);
  if (!name || !isSafeExecutableName(*name)) return false;
  const std::string executable =
      appendingPathComponent(
          appendingPathComponent(appendingPathComponent(url, "Contents"), "MacOS"), *name)
          .native();

  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are allowed.
  std::string argv0 = executable;
  char* argv[] = {argv0.data(), nullptr};

  const int limit = descriptorLimit();

  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) return false;

  // Double fork: the intermediate child exits at once and is reaped here, so
  // the application is nobody's child and leaves no zombie behind.
  const pid_t intermediate = fork();
  if (intermediate < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (intermediate == 0) {
    close(report[0]);
    const pid_t app = fork();
    if (app == 0) execDetached(executable.c_str(), argv, report[1], limit);
    if (app < 0) {
      const int err = errno;
      const ssize_t ignored = write(report[1], &err, sizeof err);
      (void)ignored;
    }
    _exit(0);
  }

  close(report[1]);
  int status = 0;
  while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  // End of file without a report: the exec succeeded (the pipe closed with it).
  int err = 0;
  ssize_t got;
  do {
    got = read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  return got == 0;
}

}  // namespace tarvo

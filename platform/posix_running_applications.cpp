// Running applications from /proc, each followed through a pidfd.
//
// A process id alone can be given to another process as soon as the first one
// has exited and been reaped, so the list opens a pidfd for every candidate
// and only then trusts what /proc says about that id: while the pidfd is open
// the id stays with the process it was opened for (even as a zombie).
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <csignal>
#include <fstream>
#include <sstream>

#include "platform/bundle_info.h"
#include "platform/posix_workspace.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::optional<pid_t> parsePid(const char* name) {
  const std::string_view text(name);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// "/proc/PID/ENTRY", as text: every process is looked at, and a path object
// for each would cost more than the look.
std::string procPath(pid_t pid, const char* entry) {
  std::string path = "/proc/";
  path += std::to_string(pid);
  path += '/';
  path += entry;
  return path;
}

// The real user id from /proc/PID/status ("Uid:\treal\teffective\t...").
std::optional<uid_t> realUid(pid_t pid) {
  std::ifstream status(procPath(pid, "status"));
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    unsigned long uid = 0;
    if (fields >> uid) return static_cast<uid_t>(uid);
    return std::nullopt;
  }
  return std::nullopt;
}

// What /proc/PID/exe names, in one call: most processes are looked at only
// this once.
std::optional<std::string> executablePath(pid_t pid) {
  char text[PATH_MAX];
  const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), text, sizeof text);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

// NAME.app when `exe` is NAME.app/Contents/MacOS/EXE, else none. The kernel
// names an executable by its whole path, without a doubled or trailing
// separator; the text is taken apart without a path object, as most
// processes are no application.
std::optional<fs::path> bundleOfExecutable(std::string_view exe) {
  // Takes the last component off `text`.
  const auto lastComponent = [](std::string_view& text) {
    const std::size_t slash = text.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
    return last;
  };
  std::string_view rest = exe;
  lastComponent(rest);  // the executable
  if (lastComponent(rest) != "MacOS" || lastComponent(rest) != "Contents") return std::nullopt;
  const std::string_view bundleName = lastComponent(rest);
  if (bundleName.size() <= 4 || !bundleName.ends_with(".app")) return std::nullopt;
  return fs::path(
      exe.substr(0, static_cast<std::size_t>(bundleName.data() - exe.data()) + bundleName.size()));
}

// The state letter of /proc/PID/stat: "PID (COMM) S ...", where COMM may hold
// blanks and parentheses, so the state follows the last ')'.
std::optional<char> processState(pid_t pid) {
  std::ifstream stat(procPath(pid, "stat"));
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

class PosixRunningApplication : public RunningApplication {
 public:
  PosixRunningApplication(pid_t pid, int pidfd, fs::path bundle,
                          std::optional<std::string> bundleIdentifier)
      : pid_(pid),
        pidfd_(pidfd),
        bundle_(std::move(bundle)),
        bundleIdentifier_(std::move(bundleIdentifier)) {}
  ~PosixRunningApplication() override { ::close(pidfd_); }
  PosixRunningApplication(const PosixRunningApplication&) = delete;
  PosixRunningApplication& operator=(const PosixRunningApplication&) = delete;

  std::optional<std::string> bundleIdentifier() const override { return bundleIdentifier_; }
  fs::path bundleURL() const override { return bundle_; }
  pid_t processIdentifier() const override { return pid_; }

  bool isTerminated() const override {
    if (terminated_.load(std::memory_order_acquire)) return true;
    if (pidfdSaysExited() || isZombie()) {
      terminated_.store(true, std::memory_order_release);
      return true;
    }
    return false;
  }

  bool terminate() override { return pidfdSendSignal(pidfd_, SIGTERM) == 0; }

 private:
  // A pidfd becomes readable once the process has exited.
  bool pidfdSaysExited() const {
    pollfd entry{pidfd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    // A failing poll cannot tell; the next check asks again.
    return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  // Only called while the pidfd says the process is alive: the open pidfd
  // keeps the id from being reused, so /proc/PID is still this process.
  bool isZombie() const {
    const auto state = processState(pid_);
    // Unreadable: either the process has just gone, which the pidfd then
    // shows, or /proc does not tell, which must not count as an exit.
    if (!state) return pidfdSaysExited();
    return *state == 'Z' || *state == 'X';
  }

  const pid_t pid_;
  const int pidfd_;
  const fs::path bundle_;
  const std::optional<std::string> bundleIdentifier_;
  mutable std::atomic<bool> terminated_{false};
};

}  // namespace

std::vector<std::shared_ptr<RunningApplication>> PosixWorkspace::runningApplications() {
  std::vector<pid_t> pids;
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      if (const auto pid = parsePid(entry->d_name)) pids.push_back(*pid);
    }
    ::closedir(proc);
  }
  std::sort(pids.begin(), pids.end());

  const uid_t me = ::getuid();
  std::vector<std::shared_ptr<RunningApplication>> apps;
  for (const pid_t pid : pids) {
    // The executable first: it rules out nearly every process without
    // reading its status.
    const auto exe = executablePath(pid);
    if (!exe) continue;
    const auto bundle = bundleOfExecutable(*exe);
    if (!bundle || realUid(pid) != me) continue;

    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) continue;  // gone already (ESRCH), or not ours to follow
    // The id may have been reused between the scan and the open: only a
    // process that still matches, now that the pidfd holds it, is listed.
    if (realUid(pid) != me || executablePath(pid) != exe) {
      ::close(pidfd);
      continue;
    }

    std::optional<std::string> identifier;
    if (const auto info = readInfoDictionary(files_, *bundle)) {
      if (const auto text = infoString(*info, bundleIdentifierKey)) identifier = std::string(*text);
    }
    apps.push_back(
        std::make_shared<PosixRunningApplication>(pid, pidfd, *bundle, std::move(identifier)));
  }
  return apps;
}

}  // namespace tarvo

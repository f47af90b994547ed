#include "migration/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "migration/folder_locations.h"

namespace tarvo {

namespace {

// The lock file's path, shown escaped (base/text.h).
// runLockFailedText and the reason.
constexpr std::string_view notOwnFileText = "{}: it is not a regular file of this user";
// runLockFailedText and the lock's folder, shown escaped.
constexpr std::string_view folderBlockedText = "{}: {} is not a folder";
constexpr std::chrono::milliseconds retryInterval{100};

Error lockError(const std::filesystem::path& path, int err) {
  return errorFromErrno(formatted(runLockFailedText, shownPath(path)), err);
}

}  // namespace

std::filesystem::path runLockURL(const std::filesystem::path& home) {
  std::filesystem::path url = appendingPathComponent(home, libraryFolderName);
  url = appendingPathComponent(url, applicationSupportFolderName);
  url = appendingPathComponent(url, runLockFolderName);
  return appendingPathComponent(url, runLockFileName);
}

Result<std::unique_ptr<RunLock>> RunLock::take(FileSystem& files, const std::filesystem::path& home,
                                               std::chrono::milliseconds wait,
                                               const std::function<void()>& waiting) {
  const std::filesystem::path path = runLockURL(home);
  if (!files.isDirectory(path.parent_path()).value_or(false)) {
    if (Status made = files.createDirectories(path.parent_path()); !made) {
      // Something else stands where the folder should be.
      if (made.error().code == EEXIST || made.error().code == ENOTDIR) {
        return Error{formatted(folderBlockedText, formatted(runLockFailedText, shownPath(path)),
                               shownPath(path.parent_path())),
                     ENOTDIR};
      }
      return lockError(path, made.error().code != 0 ? made.error().code : EIO);
    }
  }
  // Never through a link, never waiting on a pipe, never a terminal.
  constexpr int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    // Made now: its name reaches the disk before any note in it matters.
    if (fd >= 0) {
      if (Status flushed = files.flushFolder(path.parent_path()); !flushed) {
        ::close(fd);
        return lockError(path, flushed.error().code != 0 ? flushed.error().code : EIO);
      }
    } else if (errno == EEXIST) {
      fd = ::open(path.c_str(), flags);  // made by another run an instant ago
    }
  }
  if (fd < 0) {
    // O_NOFOLLOW met a link: not a regular file of this user either.
    if (errno == ELOOP) {
      return Error{formatted(notOwnFileText, formatted(runLockFailedText, shownPath(path))), EPERM};
    }
    return lockError(path, errno);
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return Error{formatted(notOwnFileText, formatted(runLockFailedText, shownPath(path))), EPERM};
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool told = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return lockError(path, err);
    }
    if (!told && waiting) waiting();
    told = true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
        retryInterval, deadline - std::chrono::steady_clock::now()));
  }
  std::unique_ptr<RunLock> lock(new RunLock(files, fd));
  // Whoever wrote these notes is not running: nobody else holds the lock.
  lock->clearNoted();
  return lock;
}

RunLock::~RunLock() {
  clearNoted();
  ::close(lockFile());  // and with it the lock
}

}  // namespace tarvo

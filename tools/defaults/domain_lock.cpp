/*
 * Opens the lock file, checks the opened descriptor, polls for an exclusive flock until a
 * deadline, then hands the descriptor to a DomainLock. A failure after the open closes the
 * descriptor here; from construction on, the destructor does. Notes are cleared only under the
 * flock, once on taking and once on destruction.
 */
#include "tools/defaults/domain_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"

namespace tarvo {

namespace {

// The lock file's path, shown escaped (base/text.h).
constexpr std::string_view lockFailedText = "Couldn't lock the domain's file with {}";
constexpr std::string_view notOwnFileText = "The lock file {} is not a regular file of this user";
constexpr std::string_view lockPrefix = ".";
constexpr std::string_view lockSuffix = ".lock";
constexpr std::chrono::milliseconds retryInterval{10};

}  // namespace

std::filesystem::path domainLockURL(const std::filesystem::path& domainFile) {
  // The extension stays in the name: "p/a.plist" gives "p/.a.plist.lock".
  return appendingPathComponent(domainFile.parent_path(),
                                joined(lockPrefix, domainFile.filename().native(), lockSuffix));
}

Result<std::unique_ptr<DomainLock>> DomainLock::take(FileSystem& files,
                                                     const std::filesystem::path& domainFile,
                                                     std::chrono::milliseconds wait) {
  const std::filesystem::path path = domainLockURL(domainFile);
  // Never through a link, never waiting on a pipe, never a terminal.
  int fd = ::open(path.c_str(),
                  O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  S_IRUSR | S_IWUSR);
  if (fd < 0) return errorFromErrno(formatted(lockFailedText, shownPath(path)), errno);
  struct stat info;
  // Asks the descriptor, not the path, so the file checked is the one locked.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return Error{formatted(notOwnFileText, shownPath(path)), EPERM};
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before later calls can overwrite errno.
    const int err = errno;
    if (err == EINTR) continue;
    // Tested only after a failed try, so a zero wait still tries once; a 25 ms wait tries at about
    // 0, 10, 20 and 30 ms.
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return errorFromErrno(formatted(lockFailedText, shownPath(path)), err);
    }
    std::this_thread::sleep_for(retryInterval);
  }
  // The constructor is private, so std::make_unique cannot be used.
  std::unique_ptr<DomainLock> lock(new DomainLock(files, fd));
  // Whoever wrote these notes is not running: nobody else holds the lock.
  lock->clearNoted();
  return lock;
}

DomainLock::~DomainLock() {
  // Must precede the close: once unlocked, another writer could be adding notes.
  clearNoted();
  ::close(lockFile());  // and with it the lock
}

}  // namespace tarvo

#include "tools/defaults/domain_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"

namespace tarvo {

namespace {

// The lock file's path, shown escaped (base/text.h).
constexpr std::string_view lockFailedText = "Couldn't lock the domain's file with {}";
constexpr std::string_view notOwnFileText = "The lock file {} is not a regular file of this user";
// The temporary's path.
constexpr std::string_view notedFailedText = "Couldn't note the temporary {}";
constexpr std::string_view lockPrefix = ".";
constexpr std::string_view lockSuffix = ".lock";
constexpr std::chrono::milliseconds retryInterval{10};

// One note: '+' (made) or '-' (not ours) and an absolute path, ended by a NUL,
// which no path holds.
constexpr char madeNote = '+';
constexpr char notOursNote = '-';

}  // namespace

std::filesystem::path domainLockURL(const std::filesystem::path& domainFile) {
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
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return Error{formatted(notOwnFileText, shownPath(path)), EPERM};
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return errorFromErrno(formatted(lockFailedText, shownPath(path)), err);
    }
    std::this_thread::sleep_for(retryInterval);
  }
  std::unique_ptr<DomainLock> lock(new DomainLock(files, fd));
  // Whoever wrote these notes is not running: nobody else holds the lock.
  lock->clearNoted();
  return lock;
}

DomainLock::~DomainLock() {
  clearNoted();
  ::close(fd_);  // and with it the lock
}

void DomainLock::clearNoted() {
  std::string notes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    notes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  std::set<std::string> made, notOurs;
  for (std::size_t start = 0; start < notes.size();) {
    const std::size_t end = notes.find('\0', start);
    if (end == std::string::npos) break;  // cut short by a kill: never made
    const std::string_view note(notes.data() + start, end - start);
    if (note.size() > 1 && note.front() == madeNote) made.emplace(note.substr(1));
    if (note.size() > 1 && note.front() == notOursNote) notOurs.emplace(note.substr(1));
    start = end + 1;
  }
  std::vector<std::filesystem::path> stayed;
  for (const std::string& noted : made) {
    const std::filesystem::path path(noted);
    // Only what carries a temporary name: a note can name nothing else.
    if (notOurs.contains(noted) || !path.is_absolute() ||
        !isTemporaryName(path.filename().native()) || !files_.itemExists(path)) {
      continue;
    }
    if (!files_.removeItem(path)) stayed.push_back(path);
  }
  // What could not be removed stays noted, for the next writer to try again.
  if (::ftruncate(fd_, 0) != 0) return;
  for (const std::filesystem::path& path : stayed) (void)append(madeNote, path);
}

Status DomainLock::append(char kind, const std::filesystem::path& temporary) const {
  std::string note(1, kind);
  note.append(temporary.native());
  note.push_back('\0');
  std::string_view rest(note);
  while (!rest.empty()) {
    const ssize_t put = ::write(fd_, rest.data(), rest.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errorFromErrno(formatted(notedFailedText, shownPath(temporary)), errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

Status DomainLock::noteMaking(std::span<const std::filesystem::path> temporaries) {
  for (const std::filesystem::path& temporary : temporaries) {
    if (Status written = append(madeNote, temporary); !written) return written;
  }
  // On the disk before the temporaries exist, as the run lock's notes.
  if (!temporaries.empty() && ::fdatasync(fd_) != 0) {
    return errorFromErrno(formatted(notedFailedText, shownPath(temporaries.front())), errno);
  }
  return {};
}

void DomainLock::noteNotOurs(const std::filesystem::path& temporary) {
  // Ours are made with fresh random names: only a name met by chance is at
  // stake should this note fail.
  (void)append(notOursNote, temporary);
}

}  // namespace tarvo

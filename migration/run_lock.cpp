#include "migration/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "migration/folder_locations.h"

namespace tarvo {

namespace {

// The lock file's path, shown escaped (base/text.h).
// runLockFailedText and the reason.
constexpr std::string_view notOwnFileText = "{}: it is not a regular file of this user";
// runLockFailedText and the lock's folder, shown escaped.
constexpr std::string_view folderBlockedText = "{}: {} is not a folder";
// The temporary's path.
constexpr std::string_view notedFailedText = "Couldn't note the temporary {}";
constexpr std::chrono::milliseconds retryInterval{100};

// One note: '+' (made) or '-' (not ours) and an absolute path, ended by a NUL,
// which no path holds.
constexpr char madeNote = '+';
constexpr char notOursNote = '-';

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
  std::unique_ptr<RunLock> lock(new RunLock(files, path, fd));
  // Whoever wrote these notes is not running: nobody else holds the lock.
  lock->clearNoted();
  return lock;
}

RunLock::RunLock(FileSystem& files, std::filesystem::path path, int fd)
    : files_(files), path_(std::move(path)), fd_(fd) {}

RunLock::~RunLock() {
  clearNoted();
  ::close(fd_);  // and with it the lock
}

void RunLock::clearNoted() {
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
  std::sort(gone_.begin(), gone_.end());
  std::vector<std::filesystem::path> stayed;
  for (const std::string& noted : made) {
    if (std::binary_search(gone_.begin(), gone_.end(), std::hash<std::string>{}(noted))) continue;
    const std::filesystem::path path(noted);
    // Only what carries a temporary name: a note can name nothing else.
    if (notOurs.contains(noted) || !path.is_absolute() ||
        !isTemporaryName(path.filename().native()) || !files_.itemExists(path)) {
      continue;
    }
    if (!files_.removeItem(path)) stayed.push_back(path);
  }
  // What could not be removed stays noted, for the next run to try again.
  // Emptying the notes needs no flush: a note that comes back after a power
  // cut names an item that is gone, or a leftover to remove all the same.
  gone_.clear();
  if (::ftruncate(fd_, 0) != 0) return;
  (void)append(madeNote, stayed);
}

Status RunLock::append(char kind, std::span<const std::filesystem::path> temporaries) const {
  if (temporaries.empty()) return {};
  std::string notes;
  for (const std::filesystem::path& temporary : temporaries) {
    notes.push_back(kind);
    notes.append(temporary.native());
    notes.push_back('\0');
  }
  std::string_view rest(notes);
  while (!rest.empty()) {
    const ssize_t put = ::write(fd_, rest.data(), rest.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errorFromErrno(formatted(notedFailedText, shownPath(temporaries.front())), errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

Status RunLock::noteMaking(std::span<const std::filesystem::path> temporaries) {
  if (Status written = append(madeNote, temporaries); !written) return written;
  // On the disk before the temporaries exist.
  if (!temporaries.empty() && ::fdatasync(fd_) != 0) {
    return errorFromErrno(formatted(notedFailedText, shownPath(temporaries.front())), errno);
  }
  return {};
}

void RunLock::noteNotOurs(const std::filesystem::path& temporary) {
  // Should this note fail, the item may be taken for a leftover: ours were
  // made with fresh random names, so only a name met by chance is at stake.
  (void)append(notOursNote, std::span<const std::filesystem::path>(&temporary, 1));
}

void RunLock::noteGone(std::span<const std::filesystem::path> temporaries) {
  gone_.reserve(gone_.size() + temporaries.size());
  for (const std::filesystem::path& temporary : temporaries) {
    gone_.push_back(std::hash<std::string>{}(temporary.native()));
  }
}

}  // namespace tarvo

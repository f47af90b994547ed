// The helpers that the parts of PosixFileSystem share (posix_descriptors.h).
#include "platform/posix_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "platform/file_system_texts.h"

namespace tarvo::posix {

namespace fs = std::filesystem;

using namespace fileSystemTexts;

using Operation = Error::Operation;

std::string Named::shown() const { return escaped ? shownName(path) : path; }

Named itemNamed(const fs::path& path) { return {path.native()}; }

Named entryIn(const Named& folder, const std::string& name) {
  return {appendingPathComponentText(folder.path, name)};
}

// The error of a failed `operation` on `item`: `text` with the item's shown
// path in its slot, then the system's cause.
Error failure(std::string_view text, const Named& item, Operation operation, int err) {
  return errorFromErrno(formatted(text, item.shown()), err, operation, item.path);
}
Error failure(std::string_view text, const fs::path& path, Operation operation, int err) {
  return errorFromErrno(formatted(text, shownPath(path)), err, operation, path.native());
}

int openAt(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The names in an open folder, without "." and "..", in listing order. The
// descriptor stays open and usable by the caller. `item` names the folder in
// an error.
Result<std::vector<std::string>> namesIn(int folder, const Named& item) {
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return failure(listFailedText, item, Operation::list, errno);
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    int err = errno;
    ::close(copy);
    return failure(listFailedText, item, Operation::list, err);
  }
  ::rewinddir(listing);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  int err = errno;
  ::closedir(listing);
  if (err != 0) return failure(listFailedText, item, Operation::list, err);
  return names;
}

// Removes `name` in `dir`, a folder with everything in it, through
// descriptors so that a link swapped in for a folder is removed, not entered.
// Returns 0 or the first errno met; goes on past failures to remove what it can.
int removeTreeAt(int dir, const char* name, int depth) {
  if (::unlinkat(dir, name, 0) == 0) return 0;
  // Linux answers EISDIR for a folder; POSIX allows EPERM.
  const int unlinkError = errno;
  if (unlinkError != EISDIR && unlinkError != EPERM) return unlinkError;
  if (depth >= maxFolderDepth) return ELOOP;
  Descriptor folder(openAt(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!folder.valid()) return errno == ENOTDIR || errno == ELOOP ? unlinkError : errno;
  // Only the code is wanted: no path is made for the error.
  Result<std::vector<std::string>> names = namesIn(folder.get(), {});
  if (!names) return names.error().code;
  int firstError = 0;
  for (const std::string& entry : *names) {
    int err = removeTreeAt(folder.get(), entry.c_str(), depth + 1);
    if (err != 0 && err != ENOENT && firstError == 0) firstError = err;
  }
  folder.reset();
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && firstError == 0) firstError = errno;
  return firstError;
}

// Flushes a folder so that a name just made or changed in it is durable.
int fsyncFolder(const fs::path& folder) {
  Descriptor fd(openAt(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return errno;
  return fsyncOpenFolder(fd.get());
}

int fsyncOpenFolder(int fd) {
  // Some file systems cannot flush a folder (EINVAL); their names are as
  // durable as they get.
  if (::fsync(fd) != 0 && errno != EINVAL) return errno;
  return 0;
}

bool sameItem(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `path`, or the nearest folder above it that exists.
fs::path nearestExisting(const fs::path& path) {
  fs::path at = path.empty() ? fs::path(".") : path;
  struct stat info;
  while (::stat(at.c_str(), &info) != 0 && at.has_parent_path() && at != at.parent_path()) {
    at = at.parent_path();
  }
  return at;
}

}  // namespace tarvo::posix

// PosixFileSystem: writing new files, making folders, and replacing,
// linking, removing and flushing items.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "platform/file_system_texts.h"
#include "platform/posix_descriptors.h"
#include "platform/posix_file_system.h"

namespace tarvo {

namespace fs = std::filesystem;
using namespace posix;

namespace {

using namespace fileSystemTexts;

using Operation = Error::Operation;

constexpr std::string_view lockFailedText = "Couldn't lock {}";

Status makeFolders(const fs::path& folder, int depth) {
  auto existsAsFolder = [&]() -> Status {
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return failure(createFolderFailedText, folder, Operation::makeFolder, EEXIST);
  };
  // A folder just made is durable once its parent is flushed: a name made
  // in it later and flushed there must not hang from an entry that a power
  // cut takes away.
  const fs::path parent = folder.parent_path();
  auto madeDurable = [&]() -> Status {
    if (int err = fsyncFolder(parent); err != 0) {
      return failure(flushFailedText, parent, Operation::sync, err);
    }
    return {};
  };
  if (folder.empty()) return failure(createFolderFailedText, folder, Operation::makeFolder, ENOENT);
  if (::mkdir(folder.c_str(), 0777) == 0) return madeDurable();
  if (errno == EEXIST) return existsAsFolder();
  if (errno != ENOENT || parent.empty() || parent == folder || depth >= 4 * maxFolderDepth) {
    return failure(createFolderFailedText, folder, Operation::makeFolder, errno);
  }
  if (Status made = makeFolders(parent, depth + 1); !made) return made;
  if (::mkdir(folder.c_str(), 0777) == 0) return madeDurable();
  if (errno == EEXIST) return existsAsFolder();
  return failure(createFolderFailedText, folder, Operation::makeFolder, errno);
}

}  // namespace

Status PosixFileSystem::createDirectories(const fs::path& folder) { return makeFolders(folder, 0); }

Status PosixFileSystem::writeNewFile(const fs::path& to, const FileContent& content, mode_t mode) {
  Descriptor fd(
      openAt(AT_FDCWD, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 07777));
  if (!fd.valid()) return failure(writeFailedText, to, Operation::write, errno);
  auto fail = [&](int err) -> Status {
    fd.reset();
    (void)::unlink(to.c_str());  // ours: made with O_EXCL above
    return failure(writeFailedText, to, Operation::write, err);
  };
  // Exactly the bits asked for, whatever the umask: a replacement keeps the
  // mode of the file it replaces.
  if (::fchmod(fd.get(), mode & 07777) != 0) return fail(errno);
  int writeError = 0;
  // The disk starts writing each few megabytes as soon as they are handed
  // over, while the rest is still being made, so that the flush at the end
  // waits only for the last of it.
  constexpr off_t writeBackStep = off_t{4} << 20;
  off_t written = 0;
  off_t writtenBack = 0;
  const bool within = content.writeTo([&](std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t put = ::write(fd.get(), bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        writeError = errno;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
      written += put;
    }
    if (written - writtenBack >= writeBackStep) {
      // Only a start: a failure here shows again in the fsync below.
      (void)::sync_file_range(fd.get(), writtenBack, written - writtenBack, SYNC_FILE_RANGE_WRITE);
      writtenBack = written;
    }
    return true;
  });
  if (writeError != 0) return fail(writeError);
  if (!within) return fail(EFBIG);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (int err = fd.close(); err != 0) return fail(err);
  return {};
}

namespace {

// A failed move of `from` to `to` by `operation` (link or rename): the error
// is about the item moved.
Error moveFailure(const fs::path& from, const fs::path& to, Operation operation, int err) {
  return errorFromErrno(formatted(moveFailedText, shownPath(from), shownPath(to)), err, operation,
                        from.native());
}

}  // namespace

Status linkNoReplaceWithoutRenameFlag(const fs::path& from, const fs::path& to) {
  struct stat info;
  if (::lstat(from.c_str(), &info) != 0) return moveFailure(from, to, Operation::link, errno);
  if (S_ISDIR(info.st_mode)) {
    // Anything put into the claimed folder meanwhile makes the rename fail.
    if (::mkdir(to.c_str(), S_IRWXU) != 0) return moveFailure(from, to, Operation::link, errno);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      int err = errno;
      (void)::rmdir(to.c_str());  // fails, rightly, when someone else filled it
      return moveFailure(from, to, Operation::link, err == ENOTEMPTY ? EEXIST : err);
    }
    return {};
  }
  if (::link(from.c_str(), to.c_str()) != 0) return moveFailure(from, to, Operation::link, errno);
  // The item stands under `to` now; should the old name stay, it is a
  // temporary name that a later run clears.
  (void)::unlink(from.c_str());
  return {};
}

Status PosixFileSystem::moveItem(const fs::path& from, const fs::path& to, Replace replace,
                                 const ItemInfo* expected) {
  switch (replace) {
    case Replace::never:
      return moveNoReplace(from, to);
    case Replace::always:
      return moveReplacing(from, to);
    case Replace::ifUnchanged:
      return moveIfUnchanged(from, to, *expected);
  }
  return moveReplacing(from, to);
}

Status PosixFileSystem::moveNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL: the file system refuses the flag; ENOSYS: the kernel predates it.
  if (errno != EINVAL && errno != ENOSYS) return moveFailure(from, to, Operation::link, errno);
  return linkNoReplaceWithoutRenameFlag(from, to);
}

Status PosixFileSystem::moveReplacing(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return moveFailure(from, to, Operation::rename, errno);
  }
  if (int err = fsyncFolder(to.parent_path()); err != 0) {
    return failure(flushFailedText, to.parent_path(), Operation::sync, err);
  }
  return {};
}

namespace {

// How long a replacement waits for a writer that holds the lock of the file
// it replaces: a writer keeps it for a read and a write, not for seconds.
constexpr std::chrono::seconds replaceLockWait{5};
constexpr std::chrono::milliseconds replaceLockPoll{5};

// Takes the exclusive lock of `fd`, waiting up to replaceLockWait; 0 or an errno.
int lockWithin(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + replaceLockWait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
    std::this_thread::sleep_for(replaceLockPoll);
  }
}

}  // namespace

Status PosixFileSystem::moveIfUnchanged(const fs::path& from, const fs::path& to,
                                        const ItemInfo& expected) {
  // The error of a refusal names the file found changed.
  const Error changed{formatted(changedSinceReadText, shownPath(to)), ESTALE, Operation::rename,
                      to.native()};
  Descriptor current;
  struct stat info;
  if (Status opened = openRegularFile(to, current, info); !opened) {
    // Gone, or something else than a file now stands there: not what was read.
    if (isAbsent(opened.error()) || opened.error().code == EINVAL ||
        opened.error().code == EISDIR) {
      return changed;
    }
    return opened;
  }
  if (int err = lockWithin(current.get()); err != 0) {
    return failure(lockFailedText, to, Operation::lock, err);
  }
  // Looked at again under the lock: a writer may have been busy until now.
  struct stat named;
  if (::fstat(current.get(), &info) != 0 || !sameVersion(itemInfoOf(info), expected) ||
      ::stat(to.c_str(), &named) != 0 || !sameItem(named, info)) {
    return changed;
  }
  return moveReplacing(from, to);  // the lock goes with `current`, after the rename
}

Status PosixFileSystem::removeItem(const fs::path& path) {
  if (int err = removeTreeAt(AT_FDCWD, path.c_str(), 0); err != 0) {
    return failure(removeFailedText, path, Operation::remove, err);
  }
  return {};
}

Status PosixFileSystem::flush(const fs::path& path, Flush scope) {
  // A held folder as it was held: its batch's copies were made and named
  // there, whatever the path names now.
  Descriptor fd = openHeldFolder(path.native(), O_RDONLY | O_DIRECTORY);
  if (!fd.valid() && errno != 0) return failure(flushFailedText, path, Operation::sync, errno);
  fs::path where = path;
  if (!fd.valid()) {
    // The file system of an item that is not a folder is flushed through
    // the folder it is in.
    if (scope == Flush::fileSystem && !isDirectory(path).value_or(false)) {
      where = path.parent_path();
    }
    fd = Descriptor(openAt(AT_FDCWD, where.empty() ? "." : where.c_str(), O_RDONLY | O_DIRECTORY));
    if (!fd.valid()) return failure(flushFailedText, where, Operation::sync, errno);
  }
  // Linux reports to syncfs a write-back that failed since the descriptor
  // was opened, whoever wrote: the copies made through other descriptors
  // are among them.
  const int err = scope == Flush::folder    ? fsyncOpenFolder(fd.get())
                  : ::syncfs(fd.get()) == 0 ? 0
                                            : errno;
  if (err != 0) return failure(flushFailedText, where, Operation::sync, err);
  return {};
}

int PosixFileSystem::linkUnnamed(int fd, Place to) {
  // Without a name to link from, the file is named through its descriptor:
  // directly where the kernel lets this process, else through /proc.
  if (!emptyPathLinkRefused_) {
    if (::linkat(fd, "", to.folder, to.name, AT_EMPTY_PATH) == 0) return 0;
    // ENOENT is also the kernel's answer to a process it does not let.
    if (errno != ENOENT && errno != EPERM) return errno;
  }
  const std::string byDescriptor = joined(descriptorsFolder, '/', fd);
  if (::linkat(AT_FDCWD, byDescriptor.c_str(), to.folder, to.name, AT_SYMLINK_FOLLOW) == 0) {
    emptyPathLinkRefused_ = true;  // this way works; the other is not tried again
    return 0;
  }
  const int err = errno;
  // Without /proc nothing can name an unnamed file here.
  if (err == ENOENT && ::access(descriptorsFolder, F_OK) != 0) return EOPNOTSUPP;
  return err;
}

}  // namespace tarvo

#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/text.h"
#include "platform/file_system_texts.h"
#include "platform/mapped_file.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

using namespace fileSystemTexts;

using Operation = Error::Operation;

constexpr std::string_view temporaryNotAFolderText = "The temporary folder {} is not a folder";
constexpr std::string_view temporaryOwnedByOtherText =
    "The temporary folder {} belongs to another user";
constexpr std::string_view temporaryOpenToOthersText =
    "The temporary folder {} can be changed by other users (it is open to them and has no "
    "sticky bit)";
constexpr std::string_view createTemporaryFailedText =
    "Couldn't create a private folder in the temporary folder {}";
constexpr std::string_view privateFolderMovedText =
    "The private folder {} was moved away or replaced";
constexpr std::string_view lockFailedText = "Couldn't lock {}";
constexpr std::string_view attributesFailedText = "Couldn't read the extended attributes of {}";
constexpr std::string_view freeSpaceFailedText = "Couldn't tell the free space at {}";
// A note of copyItem's: the item inside the copied one, and the attribute
// that the target file system refused.
constexpr std::string_view attributeNotKeptText = "{}: {}";

// A run's private folder: PARENT/tarvo-migration-XXXXXX (mkdtemp), holding
// the mark that says a run of this assistant made it.
constexpr std::string_view privateFolderPrefix = "tarvo-migration-";
constexpr std::size_t privateFolderRandomLength = 6;
constexpr std::string_view privateFolderMark = ".tarvo-migration-run";
// Where a descriptor is reached as a path, for the calls that take only paths.
constexpr const char* descriptorsFolder = "/proc/self/fd";

// Far deeper than any real Library, shallow enough that a descriptor per
// level never runs out.
constexpr int maxFolderDepth = 256;
constexpr std::size_t copyBufferSize = 1 << 20;
// The most an in-kernel copy moves between two looks at the copy's progress:
// a few mebibytes keep a stop within a fraction of a second on a slow disk
// and cost nothing measurable in calls.
constexpr std::size_t copyChunkSize = 4 * copyBufferSize;
// Files larger than this are read with the advice of sequential reading
// (the kernel reads ahead up to 128 KiB by default, 256 KiB so advised).
constexpr off_t sequentialAdviceBytes = off_t{1} << 20;

// The progress that copyItem and copyFileNoReplace were handed, for the
// length of their call: the copy functions below are free functions that a
// folder's copy recurses through, and this spares each of them a parameter.
thread_local CopyProgress* copyProgress = nullptr;

struct CopyProgressScope {
  explicit CopyProgressScope(CopyProgress* progress) { copyProgress = progress; }
  ~CopyProgressScope() { copyProgress = nullptr; }
  CopyProgressScope(const CopyProgressScope&) = delete;
  CopyProgressScope& operator=(const CopyProgressScope&) = delete;
};

bool copyStopped() { return copyProgress != nullptr && copyProgress->stopRequested(); }

void copiedBytes(std::uintmax_t bytes) {
  if (copyProgress != nullptr && bytes > 0) copyProgress->copied(bytes);
}
// The copy of an item never carries set-ID bits: it is owned by whoever runs
// the copy, so keeping them could hand that user's rights to a file of
// someone else.
constexpr mode_t copiedModeBits = 0777 | S_ISVTX;

// An item as a failed call's error names it: its path as given (Error::path)
// and as the texts show it.
struct Named {
  fs::path path;
  std::string shown;
};

Named itemNamed(const fs::path& path) { return {path, shownPath(path)}; }

// `name` inside the folder `folder`, shown as the folder's text, "/" and the
// name's: the texts name an item inside a copied or listed folder so.
Named entryIn(const Named& folder, const std::string& name) {
  return {appendingPathComponent(folder.path, name), joined(folder.shown, '/', shownName(name))};
}

// The error of a failed `operation` on `item`: `text` with the item's shown
// path in its slot, then the system's cause.
Error failure(std::string_view text, const Named& item, Operation operation, int err) {
  return errorFromErrno(formatted(text, item.shown), err, operation, item.path.native());
}
Error failure(std::string_view text, const fs::path& path, Operation operation, int err) {
  return errorFromErrno(formatted(text, shownPath(path)), err, operation, path.native());
}

// Owns a file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports close's answer: for a written file it is the last
  // chance to hear of a failed write.
  int close() {
    int fd = std::exchange(fd_, -1);
    if (fd < 0) return 0;
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
  }
  void reset() { (void)close(); }  // nothing left to report to on this path
  // Hands the descriptor over; it is no longer closed here.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int openAt(int dir, const char* name, int flags, mode_t mode = 0) {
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

// Where the extended attributes of an item are read or set: through its
// open descriptor (a file, a folder), or, for a symbolic link, which cannot
// be opened, by its name in an open folder (the link itself, never followed).
class AttributeSide {
 public:
  static AttributeSide ofDescriptor(int fd) { return AttributeSide(fd, {}); }
  static AttributeSide ofEntry(int dir, const std::string& name) {
    return AttributeSide(-1,
                         dir == AT_FDCWD ? name : joined(descriptorsFolder, '/', dir, '/', name));
  }

  ssize_t list(char* names, std::size_t size) const {
    return fd_ >= 0 ? ::flistxattr(fd_, names, size) : ::llistxattr(path_.c_str(), names, size);
  }
  ssize_t get(const char* name, char* value, std::size_t size) const {
    return fd_ >= 0 ? ::fgetxattr(fd_, name, value, size)
                    : ::lgetxattr(path_.c_str(), name, value, size);
  }
  int set(const std::string& name, const std::string& value) const {
    const int done = fd_ >= 0
                         ? ::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0)
                         : ::lsetxattr(path_.c_str(), name.c_str(), value.data(), value.size(), 0);
    return done == 0 ? 0 : errno;
  }

 private:
  AttributeSide(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// The attribute that holds a file's capabilities (rights that running it
// grants).
constexpr std::string_view fileCapabilitiesAttribute = "security.capability";

// Whether the file system has no extended attributes at all, or none for
// this kind of item.
bool noAttributesHere(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// Appends the extended attributes of `side` to `out`; 0 or an errno. A file
// system without them has none. Most items have none or a few short ones: one
// call lists them and one reads each, and a size is asked for only when the
// buffer is too small.
int readAttributes(const AttributeSide& side, std::vector<ExtendedAttribute>& out) {
  std::string names(1024, '\0');
  ssize_t length;
  for (;;) {
    length = side.list(names.data(), names.size());
    if (length >= 0) break;
    if (noAttributesHere(errno)) return 0;
    if (errno != ERANGE) return errno;
    const ssize_t needed = side.list(nullptr, 0);
    if (needed < 0) return noAttributesHere(errno) ? 0 : errno;
    names.resize(static_cast<std::size_t>(needed) + 1);
  }
  std::string value(256, '\0');
  for (std::size_t at = 0; at < static_cast<std::size_t>(length);) {
    const char* name = names.data() + at;
    const std::size_t nameLength = std::strlen(name);
    at += nameLength + 1;
    if (nameLength == 0) continue;
    for (;;) {
      const ssize_t got = side.get(name, value.data(), value.size());
      if (got >= 0) {
        out.push_back(
            {std::string(name, nameLength), value.substr(0, static_cast<std::size_t>(got))});
        break;
      }
      if (errno == ENODATA) break;  // removed since it was listed
      if (errno != ERANGE) return errno;
      const ssize_t needed = side.get(name, nullptr, 0);
      if (needed < 0) return errno == ENODATA ? 0 : errno;
      value.resize(static_cast<std::size_t>(needed) + 1);
    }
  }
  return 0;
}

// What a copy of one item is made with, shared by every item inside it: the
// notes of what the target refused, and the files already copied that have
// other names (hard links) inside the copied item, so that the copy links
// them again instead of copying their bytes twice.
struct CopyTree {
  explicit CopyTree(std::vector<std::string>& notesOut) : notes(notesOut) {}
  std::vector<std::string>& notes;
  // The clones that the target refused before (CloneRefusals), and whether
  // a file is made with its final mode (the umask takes nothing from it and
  // the target folder hands down no access list): then no fchmod follows.
  CloneRefusals* clones = nullptr;
  std::optional<mode_t> umask;
  // The folder that holds the copy's top item, and the path from there to
  // the folder being filled now.
  int rootParent = AT_FDCWD;
  std::string at;
  std::map<std::pair<dev_t, ino_t>, std::string> linked;  // source identity -> copy's path
};

// Sets the extended attributes of `from` on `to`, its new copy. An attribute
// of a kept namespace that the target refuses fails the copy; any other
// refused one (an access control list on a file system without them, a
// security label the target does not take) is noted and left out.
Status copyAttributes(const AttributeSide& from, const AttributeSide& to, const Named& source,
                      CopyTree& tree) {
  std::vector<ExtendedAttribute> attributes;
  if (int err = readAttributes(from, attributes); err != 0) {
    return failure(attributesFailedText, source, Operation::read, err);
  }
  for (const ExtendedAttribute& attribute : attributes) {
    // File capabilities, like set-ID bits, would hand rights to whoever runs
    // the copy: never carried over.
    if (attribute.name == fileCapabilitiesAttribute) continue;
    const int err = to.set(attribute.name, attribute.value);
    if (err == 0) continue;
    const bool refused = noAttributesHere(err) || err == EPERM || err == EACCES || err == EINVAL;
    if (isKeptAttribute(attribute.name) || !refused) {
      return failure(finishCopyFailedText, source, Operation::copy, err);
    }
    tree.notes.push_back(formatted(attributeNotKeptText, source.shown, attribute.name));
  }
  return {};
}

// Copies the bytes of a file with holes, `size` bytes long, to the empty
// file `out` with the same holes: only the ranges that hold data are copied
// (SEEK_DATA, SEEK_HOLE), and the file is given its length at the end. 0 or
// an errno.
int copyDataRanges(int in, int out, off_t size) {
  std::vector<char> buffer;
  bool inKernel = true;
  off_t data = 0;
  while (data < size) {
    data = ::lseek(in, data, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole from here on
      return errno;
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return errno;
    hole = std::min(hole, size);
    off_t from = data, to = data;
    while (from < hole) {
      if (inKernel) {
        ssize_t n =
            ::copy_file_range(in, &from, out, &to, static_cast<std::size_t>(hole - from), 0);
        if (n > 0) continue;
        if (n == 0) break;  // the file shrank meanwhile; the check of the copy tells
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
          return errno;
        }
        inKernel = false;
      }
      // Not offered here: reads and writes, this range and every later one.
      if (buffer.empty()) buffer.resize(copyBufferSize);
      ssize_t got =
          ::pread(in, buffer.data(),
                  static_cast<std::size_t>(std::min<off_t>(hole - from, copyBufferSize)), from);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) break;
      for (ssize_t done = 0; done < got;) {
        ssize_t put =
            ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(got - done), to + done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        done += put;
      }
      from += got;
      to += got;
    }
    data = hole;
  }
  return ::ftruncate(out, size) == 0 ? 0 : errno;
}

// Whether a clone of `in` into `out` was made; a refusal by the file system
// (rather than by this file) is remembered, and not tried again.
bool cloned(int in, int out, dev_t sourceDevice, CloneRefusals* clones) {
  if (clones != nullptr && clones->refused(sourceDevice)) return false;
  if (::ioctl(out, FICLONE, in) == 0) return true;
  const int err = errno;
  if (clones != nullptr &&
      (err == EOPNOTSUPP || err == ENOTTY || err == EXDEV || err == EINVAL || err == ENOSYS)) {
    clones->noteRefused(sourceDevice);
  }
  return false;
}

// Moves the bytes of `in`, a file of `size` bytes on `sourceDevice`, to the
// empty file `out`, both at offset 0. A clone shares the blocks (instant, no
// space used); an in-kernel copy avoids the trip through user memory; plain
// reads and writes work everywhere. Between chunks the copy's progress is
// told and asked whether to stop (ECANCELED). A file that grows meanwhile is
// copied to `size` (the check of the copy tells). Returns 0 or an errno.
int copyContents(int in, int out, off_t size, dev_t sourceDevice, CloneRefusals* clones) {
  if (copyStopped()) return ECANCELED;
  if (cloned(in, out, sourceDevice, clones)) {
    copiedBytes(static_cast<std::uintmax_t>(size));
    return 0;
  }
  // Any refusal of the clone leaves `out` untouched: go on with a copy.

  // A file that says it is empty is read: some file systems report their
  // files so, and reading tells the two apart.
  off_t copied = 0;
  while (copied < size) {
    if (copyStopped()) return ECANCELED;
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, copyChunkSize, 0);
    if (n > 0) {
      copied += n;
      copiedBytes(static_cast<std::uintmax_t>(n));
      if (copied >= size) return 0;
      continue;
    }
    if (n == 0) {
      if (copied > 0) return 0;  // shrank meanwhile; the check of the copy tells
      // Nothing at all: a file system that reports its files as empty to
      // this call. Reading tells.
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EPERM || errno == ETXTBSY) {
      break;  // not offered here; both offsets stand where the kernel stopped
    }
    return errno;
  }

  std::vector<char> buffer(copyBufferSize);
  for (;;) {
    if (copyStopped()) return ECANCELED;
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    const char* next = buffer.data();
    const auto chunk = static_cast<std::uintmax_t>(got);
    while (got > 0) {
      ssize_t put = ::write(out, next, static_cast<std::size_t>(got));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      next += put;
      got -= put;
    }
    copiedBytes(chunk);
  }
}

// The copy functions below name the item being copied, `source`, in their
// errors, whether the call that failed was made on it or on its copy.
Status copyAt(int fromDir, const std::string& fromName, const Named& source, int toDir,
              const std::string& toName, int depth, CopyTree& tree);

Status copyLinkAt(int fromDir, const std::string& fromName, const Named& source,
                  const struct stat& info, int toDir, const std::string& toName, CopyTree& tree) {
  std::string target(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(fromDir, fromName.c_str(), target.data(), target.size());
    if (n < 0) return failure(copyFailedText, source, Operation::copy, errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);  // the link changed meanwhile and grew
  }
  if (::symlinkat(target.c_str(), toDir, toName.c_str()) != 0) {
    return failure(createCopyFailedText, source, Operation::copy, errno);
  }
  // Only a few namespaces allow attributes on a link (not user.*): most have none.
  if (Status kept = copyAttributes(AttributeSide::ofEntry(fromDir, fromName),
                                   AttributeSide::ofEntry(toDir, toName), source, tree);
      !kept) {
    (void)::unlinkat(toDir, toName.c_str(), 0);  // ours: symlinkat made it above
    return kept;
  }
  // A link's own times are cosmetic and some file systems refuse to set them.
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  (void)::utimensat(toDir, toName.c_str(), times, AT_SYMLINK_NOFOLLOW);
  return {};
}

// Opens the file to copy and reads its status. Refuses (EOPNOTSUPP) anything
// but a regular file; a link is never followed.
Status openCopySource(int fromDir, const std::string& fromName, const Named& source, Descriptor& in,
                      struct stat& info) {
  // O_NONBLOCK: should a pipe have been swapped in for the file, opening it
  // must not wait for a writer. It changes nothing for a regular file.
  in = Descriptor(openAt(fromDir, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!in.valid()) return failure(openFailedText, source, Operation::open, errno);
  if (::fstat(in.get(), &info) != 0) return failure(readFailedText, source, Operation::read, errno);
  if (!S_ISREG(info.st_mode)) {
    return failure(copyUnsupportedKindText, source, Operation::copy, EOPNOTSUPP);
  }
  // Read from start to end once: a larger read-ahead, as cp asks for, keeps
  // a copy of a large file from a cold cache going at the disk's pace. A
  // file within the kernel's own read-ahead is read in a go without it.
  // Only advice.
  if (info.st_size > sequentialAdviceBytes) {
    (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return {};
}

// Fills the new, empty file `out` with the copy of `in`, whose status is
// `info`: the bytes (a file with holes keeps them), the permission bits
// unless `out` was created with them, the extended attributes after the
// mode (an access control list set before a chmod would lose its mask),
// and the times last, since every write before moves the modification time.
// On failure the caller discards `out`.
Status fillCopy(int in, int out, const struct stat& info, bool modeIsSet, const Named& source,
                CopyTree& tree) {
  // Fewer blocks than bytes: holes, which a clone keeps and a copy by
  // ranges keeps where the clone is refused (an in-kernel copy of the whole
  // file may fill them on some file systems).
  const bool holes =
      static_cast<std::uintmax_t>(info.st_blocks) * 512 < static_cast<std::uintmax_t>(info.st_size);
  if (int err = holes && !cloned(in, out, info.st_dev, tree.clones)
                    ? copyDataRanges(in, out, info.st_size)
                : holes ? 0
                        : copyContents(in, out, info.st_size, info.st_dev, tree.clones);
      err != 0) {
    return failure(copyContentsFailedText, source, Operation::copy, err);
  }
  if (!modeIsSet && ::fchmod(out, info.st_mode & copiedModeBits) != 0) {
    return failure(finishCopyFailedText, source, Operation::copy, errno);
  }
  if (Status kept = copyAttributes(AttributeSide::ofDescriptor(in),
                                   AttributeSide::ofDescriptor(out), source, tree);
      !kept) {
    return kept;
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(out, times) != 0) {
    return failure(finishCopyFailedText, source, Operation::copy, errno);
  }
  return {};
}

Status copyFileAt(int fromDir, const std::string& fromName, const Named& source, int toDir,
                  const std::string& toName, CopyTree& tree) {
  Descriptor in;
  struct stat info;
  if (Status opened = openCopySource(fromDir, fromName, source, in, info); !opened) return opened;
  // Made with its final mode when the umask takes nothing from it, which
  // saves a call per file (the bytes it will hold are no more private than
  // the source's); else private until one fchmod sets the mode exactly.
  const mode_t mode = info.st_mode & copiedModeBits;
  const bool modeIsSet = tree.umask.has_value() && (mode & *tree.umask) == 0;
  Descriptor out(openAt(toDir, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                        modeIsSet ? mode : S_IRUSR | S_IWUSR));
  if (!out.valid()) return failure(createCopyFailedText, source, Operation::copy, errno);

  auto discard = [&] {
    out.reset();
    (void)::unlinkat(toDir, toName.c_str(), 0);  // ours: made with O_EXCL above
  };
  if (Status filled = fillCopy(in.get(), out.get(), info, modeIsSet, source, tree); !filled) {
    discard();
    return filled;
  }
  if (int err = out.close(); err != 0) {
    discard();
    return failure(finishCopyFailedText, source, Operation::copy, err);
  }
  return {};
}

Status copyFolderContents(int fromDir, const std::string& fromName, const Named& source,
                          const struct stat& info, int toDir, const std::string& toName, int depth,
                          CopyTree& tree) {
  Descriptor from(openAt(fromDir, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!from.valid()) return failure(openFailedText, source, Operation::open, errno);
  Descriptor to(openAt(toDir, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!to.valid()) return failure(createCopyFailedText, source, Operation::copy, errno);
  Result<std::vector<std::string>> names = namesIn(from.get(), source);
  if (!names) return names.error();
  const std::size_t atBefore = tree.at.size();
  tree.at = tree.at.empty() ? toName : joined(tree.at, '/', toName);
  for (const std::string& name : *names) {
    Status copied =
        copyAt(from.get(), name, entryIn(source, name), to.get(), name, depth + 1, tree);
    if (!copied) return copied;
  }
  tree.at.resize(atBefore);
  if (::fchmod(to.get(), info.st_mode & copiedModeBits) != 0) {
    return failure(finishCopyFailedText, source, Operation::copy, errno);
  }
  // A folder's default access control list among them: set after its
  // contents, which were made with the copy's own defaults.
  if (Status kept = copyAttributes(AttributeSide::ofDescriptor(from.get()),
                                   AttributeSide::ofDescriptor(to.get()), source, tree);
      !kept) {
    return kept;
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(to.get(), times) != 0) {
    return failure(finishCopyFailedText, source, Operation::copy, errno);
  }
  return {};
}

Status copyFolderAt(int fromDir, const std::string& fromName, const Named& source,
                    const struct stat& info, int toDir, const std::string& toName, int depth,
                    CopyTree& tree) {
  if (depth >= maxFolderDepth) {
    return Error{formatted(copyNestedTooDeeplyText, source.shown), ELOOP, Operation::copy,
                 source.path.native()};
  }
  if (::mkdirat(toDir, toName.c_str(), S_IRWXU) != 0) {
    return failure(createCopyFailedText, source, Operation::copy, errno);
  }
  Status copied = copyFolderContents(fromDir, fromName, source, info, toDir, toName, depth, tree);
  if (!copied) {
    // Everything under the new folder is ours: it did not exist before.
    (void)removeTreeAt(toDir, toName.c_str(), 0);  // best effort; the copy's failure is the news
  }
  return copied;
}

Status copyAt(int fromDir, const std::string& fromName, const Named& source, int toDir,
              const std::string& toName, int depth, CopyTree& tree) {
  struct stat info;
  if (::fstatat(fromDir, fromName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return failure(copyFailedText, source, Operation::copy, errno);
  }
  if (S_ISLNK(info.st_mode)) {
    return copyLinkAt(fromDir, fromName, source, info, toDir, toName, tree);
  }
  if (S_ISREG(info.st_mode)) {
    // Hard links are kept only among the files of one copied folder: a
    // single file is one name, whatever else names it.
    if (depth == 0 || info.st_nlink < 2) {
      return copyFileAt(fromDir, fromName, source, toDir, toName, tree);
    }
    // Another name of a file copied before: linked to that copy, which
    // already has everything.
    const auto first = tree.linked.find({info.st_dev, info.st_ino});
    if (first != tree.linked.end()) {
      if (::linkat(tree.rootParent, first->second.c_str(), toDir, toName.c_str(), 0) != 0) {
        return failure(createCopyFailedText, source, Operation::copy, errno);
      }
      return {};
    }
    Status copied = copyFileAt(fromDir, fromName, source, toDir, toName, tree);
    if (copied)
      tree.linked.emplace(std::pair{info.st_dev, info.st_ino}, joined(tree.at, '/', toName));
    return copied;
  }
  if (S_ISDIR(info.st_mode)) {
    return copyFolderAt(fromDir, fromName, source, info, toDir, toName, depth, tree);
  }
  return failure(copyUnsupportedKindText, source, Operation::copy, EOPNOTSUPP);
}

// Flushes a folder so that a name just made or changed in it is durable.
int fsyncFolder(const fs::path& folder) {
  Descriptor fd(openAt(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return errno;
  // Some file systems cannot flush a folder (EINVAL); their names are as
  // durable as they get.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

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

std::string passwordDatabaseHome() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

}  // namespace

fs::path PosixFileSystem::homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  return passwordDatabaseHome();
}

namespace {

bool isPrivateFolderName(std::string_view name) {
  if (name.size() != privateFolderPrefix.size() + privateFolderRandomLength ||
      !name.starts_with(privateFolderPrefix)) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(privateFolderPrefix.size()),
                     name.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9');
                     });
}

bool sameItem(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The temporary folder, opened (links followed: /tmp may be one) and judged
// by what was opened.
Result<int> openTemporaryFolder(const fs::path& parent) {
  const std::string shown = shownPath(parent);
  // Refused before a private folder is made in it.
  const auto refused = [&](std::string_view text, int err) {
    return Error{formatted(text, shown), err, Operation::makeFolder, parent.native()};
  };
  Descriptor fd(openAt(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) {
    if (errno == ENOTDIR) return refused(temporaryNotAFolderText, ENOTDIR);
    return failure(openFailedText, parent, Operation::open, errno);
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return failure(openFailedText, parent, Operation::open, errno);
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return refused(temporaryOwnedByOtherText, EPERM);
  }
  // Others may make their own items here only where the sticky bit keeps
  // them from moving or removing ours.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return refused(temporaryOpenToOthersText, EPERM);
  }
  return fd.release();
}

// Removes the private folders in the open temporary folder `parent` that a
// run of this user left when it died: named as makePrivateFolder names them,
// real folders of this user with mode 0700, holding the mark (or nothing at
// all: the run died before it could put the mark there), and locked by no
// living process. Anything else is left alone; failures are ignored (a
// leftover is private to the user and is tried again by the next run).
void removeAbandonedPrivateFolders(int parent) {
  Result<std::vector<std::string>> names = namesIn(parent, {});
  if (!names) return;
  for (const std::string& name : *names) {
    if (!isPrivateFolderName(name)) continue;
    struct stat seen;
    if (::fstatat(parent, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid() || (seen.st_mode & 07777) != S_IRWXU) {
      continue;
    }
    Descriptor folder(openAt(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat opened;
    if (!folder.valid() || ::fstat(folder.get(), &opened) != 0 || !sameItem(seen, opened)) continue;
    // Held by its living run (or by another run clearing it right now).
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    Result<std::vector<std::string>> inside = namesIn(folder.get(), {});
    if (!inside) continue;
    const bool marked =
        std::find(inside->begin(), inside->end(), std::string(privateFolderMark)) != inside->end();
    if (!marked && !inside->empty()) continue;
    (void)removeTreeAt(parent, name.c_str(), 0);  // with the lock held: nobody else is in it
  }
}

class PosixPrivateFolder : public PrivateFolder {
 public:
  PosixPrivateFolder(fs::path path, int parent, int folder, std::string name,
                     const struct stat& identity)
      : PrivateFolder(std::move(path)),
        parent_(parent),
        folder_(folder),
        name_(std::move(name)),
        identity_(identity) {}

  ~PosixPrivateFolder() override {
    // Removing allocates (names, paths); memory that runs out here leaves the
    // folder to the next run, which removes what dead runs left.
    try {
      struct stat now;
      if (::fstatat(parent_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameItem(now, identity_)) {
        (void)removeTreeAt(parent_.get(), name_.c_str(), 0);  // a leftover goes with the next run
        return;
      }
      // Moved away: what is in it still goes, wherever the folder is now.
      Result<std::vector<std::string>> names = namesIn(folder_.get(), {});
      if (!names) return;
      for (const std::string& entry : *names) (void)removeTreeAt(folder_.get(), entry.c_str(), 0);
    } catch (const std::exception&) {
    }
  }

  Status stillInPlace() override {
    struct stat now;
    if (::stat(path().c_str(), &now) == 0 && sameItem(now, identity_)) return {};
    return Error{formatted(privateFolderMovedText, shownPath(path())), ESTALE, Operation::stat,
                 path().native()};
  }

 private:
  Descriptor parent_;
  Descriptor folder_;  // holds the lock that tells a living run's folder
  std::string name_;
  struct stat identity_;
};

}  // namespace

Result<std::unique_ptr<PrivateFolder>> PosixFileSystem::makePrivateFolder() {
  const char* set = std::getenv("TMPDIR");
  const fs::path parentPath = set != nullptr && set[0] != '\0' ? fs::path(set) : fs::path("/tmp");
  Result<int> opened = openTemporaryFolder(parentPath);
  if (!opened) return opened.error();
  Descriptor parent(*opened);
  removeAbandonedPrivateFolders(parent.get());

  // A run that clears abandoned folders at the same moment may take a fresh
  // one for abandoned before it is locked: it is made again then.
  constexpr int attempts = 8;
  int lastError = EAGAIN;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string name = joined(privateFolderPrefix, std::string(privateFolderRandomLength, 'X'));
    std::string path = appendingPathComponent(parentPath, name).native();
    if (::mkdtemp(path.data()) == nullptr) {
      return failure(createTemporaryFailedText, parentPath, Operation::makeFolder, errno);
    }
    name = fs::path(path).filename().native();
    Descriptor folder(openAt(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!folder.valid()) {
      lastError = errno;
      // Only the race above takes a fresh folder away (ENOENT); otherwise it
      // stands, made just now and empty, and goes before anything else does.
      (void)::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
      if (lastError == ENOENT) continue;
      break;  // no descriptors or memory left: another try fails the same way
    }
    struct stat identity, named;
    // Ours and still empty: removed without opening it, which may be what
    // failed. A failure of this kind is not the race, and is not retried.
    const auto discardEmpty = [&] { (void)::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR); };
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
      lastError = errno;
      if (lastError == EWOULDBLOCK) continue;  // taken for abandoned: that run removes it
      discardEmpty();
      break;
    }
    if (::fstat(folder.get(), &identity) != 0 ||
        ::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameItem(identity, named)) {
      // Removed (and perhaps made again by someone else) meanwhile: not ours.
      lastError = errno != 0 ? errno : EAGAIN;
      continue;
    }
    // A restrictive umask may have taken bits from the owner.
    if (::fchmod(folder.get(), S_IRWXU) != 0) {
      lastError = errno;
      discardEmpty();
      break;
    }
    Descriptor mark(openAt(folder.get(), std::string(privateFolderMark).c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (!mark.valid()) {
      lastError = errno;
      // The mark may stand even though its open failed.
      (void)::unlinkat(folder.get(), std::string(privateFolderMark).c_str(), 0);
      discardEmpty();
      break;
    }
    const int parentFd = parent.release();
    const int folderFd = folder.release();
    return std::unique_ptr<PrivateFolder>(std::make_unique<PosixPrivateFolder>(
        fs::path(path), parentFd, folderFd, std::move(name), identity));
  }
  return failure(createTemporaryFailedText, parentPath, Operation::makeFolder, lastError);
}

bool PosixFileSystem::itemExists(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

namespace {

ItemInfo itemInfoOf(const struct stat& info) {
  ItemInfo item;
  item.kind = S_ISREG(info.st_mode)   ? ItemKind::file
              : S_ISDIR(info.st_mode) ? ItemKind::folder
              : S_ISLNK(info.st_mode) ? ItemKind::link
                                      : ItemKind::other;
  item.size = static_cast<std::uintmax_t>(info.st_size);
  item.modifiedNanoseconds =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  item.device = static_cast<std::uint64_t>(info.st_dev);
  item.inode = static_cast<std::uint64_t>(info.st_ino);
  item.allocatedBytes = static_cast<std::uintmax_t>(info.st_blocks) * 512;
  return item;
}

}  // namespace

Result<ItemInfo> PosixFileSystem::itemInfo(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    return failure(lookFailedText, path, Operation::stat, errno);
  }
  return itemInfoOf(info);
}

Result<ItemInfo> PosixFileSystem::fileInfo(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    return failure(lookFailedText, path, Operation::stat, errno);
  }
  return itemInfoOf(info);
}

std::vector<Result<ItemInfo>> PosixFileSystem::itemsIn(const fs::path& folder,
                                                       std::span<const std::string> names) {
  // The folder is opened once and every name looked at from there: no path
  // to make, and no path to walk for each name.
  Descriptor dir(openAt(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY));
  if (!dir.valid()) {
    const int err = errno;
    std::vector<Result<ItemInfo>> infos;
    infos.reserve(names.size());
    const Named shownFolder = itemNamed(folder);
    for (const std::string& name : names) {
      infos.push_back(failure(lookFailedText, entryIn(shownFolder, name), Operation::stat, err));
    }
    return infos;
  }
  std::vector<std::optional<Result<ItemInfo>>> found(names.size());
  // A name that is simply absent (the usual answer on a first run) gets an
  // error without a text: no path is made for it.
  const auto look = [&](std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
      struct stat info;
      if (::fstatat(dir.get(), names[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        found[i].emplace(itemInfoOf(info));
      } else if (const int err = errno; err == ENOENT) {
        found[i].emplace(Error{{}, err, Operation::stat});
      } else {
        found[i].emplace(
            failure(lookFailedText, entryIn(itemNamed(folder), names[i]), Operation::stat, err));
      }
    }
  };
  // Below this many, threads cost more than the looks they share.
  constexpr std::size_t perThread = 1024;
  constexpr std::size_t maxThreads = 4;
  const std::size_t threads = std::clamp<std::size_t>(names.size() / perThread, 1, maxThreads);
  const std::size_t share = (names.size() + threads - 1) / std::max<std::size_t>(threads, 1);
  // Memory that runs out in a worker is handed back to this thread, which
  // throws it once every worker has been joined: never std::terminate.
  std::vector<char> ranOut(maxThreads, 0);
  std::vector<std::thread> workers;
  workers.reserve(maxThreads);
  struct JoinAll {
    std::vector<std::thread>& workers;
    ~JoinAll() {
      for (std::thread& worker : workers) {
        if (worker.joinable()) worker.join();
      }
    }
  } joinAll{workers};
  try {
    for (std::size_t first = share; first < names.size(); first += share) {
      char& failed = ranOut[workers.size()];
      workers.emplace_back([&look, &failed, first, end = std::min(names.size(), first + share)] {
        try {
          look(first, end);
        } catch (const std::bad_alloc&) {
          failed = 1;
        }
      });
    }
  } catch (const std::system_error&) {
    // No more threads to be had: this one does what is left below.
  }
  const std::size_t covered = std::min(names.size(), share * (workers.size() + 1));
  look(0, std::min(names.size(), share));
  if (covered < names.size()) look(covered, names.size());
  for (std::thread& worker : workers) worker.join();
  if (std::find(ranOut.begin(), ranOut.end(), 1) != ranOut.end()) throw std::bad_alloc();
  std::vector<Result<ItemInfo>> infos;
  infos.reserve(names.size());
  for (std::optional<Result<ItemInfo>>& info : found) infos.push_back(std::move(*info));
  return infos;
}

std::optional<bool> PosixFileSystem::isDirectory(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) != 0) return false;  // dangling
  return S_ISDIR(info.st_mode);
}

Result<std::vector<std::string>> PosixFileSystem::directoryEntries(const fs::path& folder) {
  Descriptor fd(openAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return failure(listFailedText, folder, Operation::list, errno);
  return namesIn(fd.get(), itemNamed(folder));
}

namespace {

// Opens a regular file for reading (links followed); `info` receives its
// status. The item is first only located (O_PATH, which opens nothing: no
// device driver is asked, no pipe waited on) and judged by what was located;
// only a regular file is then opened for reading, through that very
// location, so that nothing can be swapped in between.
Status openRegularFile(const fs::path& path, Descriptor& fd, struct stat& info) {
  Descriptor located(openAt(AT_FDCWD, path.c_str(), O_PATH));
  if (!located.valid()) return failure(openFailedText, path, Operation::open, errno);
  if (::fstat(located.get(), &info) != 0) {
    return failure(readFailedText, path, Operation::read, errno);
  }
  if (S_ISDIR(info.st_mode)) return failure(readFailedText, path, Operation::read, EISDIR);
  if (!S_ISREG(info.st_mode)) return failure(notRegularFileText, path, Operation::open, EINVAL);
  const std::string byDescriptor = joined(descriptorsFolder, '/', located.get());
  fd = Descriptor(openAt(AT_FDCWD, byDescriptor.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid() && errno == ENOENT && ::access(descriptorsFolder, F_OK) != 0) {
    // Without /proc: the path once more, and the file must be the one located.
    fd = Descriptor(openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  }
  if (!fd.valid()) return failure(openFailedText, path, Operation::open, errno);
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0) return failure(readFailedText, path, Operation::read, errno);
  if (!S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
    fd.reset();
    return failure(notRegularFileText, path, Operation::open, EINVAL);
  }
  info = opened;
  return {};
}

// Reads until `buffer` is full or the file ends; the count read.
Result<std::size_t> readChunk(int fd, char* buffer, std::size_t size, const fs::path& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failure(readFailedText, path, Operation::read, errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

Result<std::string> PosixFileSystem::readFile(const fs::path& path, std::uintmax_t maxBytes) {
  Descriptor fd;
  struct stat info;
  if (Status opened = openRegularFile(path, fd, info); !opened) return opened.error();
  // These texts show the path as it is, unescaped.
  const Named file{path, path.native()};
  const auto declared = static_cast<std::uintmax_t>(info.st_size);
  if (declared > maxBytes) return failure(readFailedText, file, Operation::read, EFBIG);
  try {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(declared));
    char buffer[65536];
    for (;;) {
      Result<std::size_t> got = readChunk(fd.get(), buffer, sizeof buffer, path);
      if (!got) return got.error();
      if (*got == 0) return bytes;
      // A file that grows while it is read stops at the limit all the same.
      if (*got > maxBytes - bytes.size()) {
        return failure(readFailedText, file, Operation::read, EFBIG);
      }
      bytes.append(buffer, *got);
    }
  } catch (const std::bad_alloc&) {
    return failure(readFailedText, file, Operation::read, ENOMEM);
  }
}

Result<std::unique_ptr<FileText>> PosixFileSystem::readFileText(const fs::path& path,
                                                                std::uintmax_t maxBytes) {
  {
    Descriptor fd;
    struct stat info;
    if (Status opened = openRegularFile(path, fd, info); !opened) return opened.error();
    const Named file{path, path.native()};
    const auto declared = static_cast<std::uintmax_t>(info.st_size);
    if (declared > maxBytes) return failure(readFailedText, file, Operation::read, EFBIG);
    try {
      if (std::unique_ptr<FileText> mapped =
              mapFileText(fd.get(), static_cast<std::size_t>(declared), path)) {
        return mapped;
      }
    } catch (const std::bad_alloc&) {
      return failure(readFailedText, file, Operation::read, ENOMEM);
    }
  }
  // Empty, or on a file system that maps nothing: read as readFile reads.
  Result<std::string> bytes = readFile(path, maxBytes);
  if (!bytes) return bytes.error();
  try {
    return std::make_unique<FileText>(std::move(*bytes));
  } catch (const std::bad_alloc&) {
    return failure(readFailedText, Named{path, path.native()}, Operation::read, ENOMEM);
  }
}

Result<bool> PosixFileSystem::sameFileContents(const fs::path& a, const fs::path& b) {
  Descriptor fdA, fdB;
  struct stat infoA, infoB;
  if (Status opened = openRegularFile(a, fdA, infoA); !opened) return opened.error();
  if (Status opened = openRegularFile(b, fdB, infoB); !opened) return opened.error();
  if (infoA.st_size != infoB.st_size) return false;
  // Chunks of a fixed size: memory does not grow with the files.
  constexpr std::size_t chunkSize = 1 << 20;
  if (compareA_.size() != chunkSize) {
    compareA_.resize(chunkSize);
    compareB_.resize(chunkSize);
  }
  for (;;) {
    Result<std::size_t> gotA = readChunk(fdA.get(), compareA_.data(), chunkSize, a);
    if (!gotA) return gotA.error();
    Result<std::size_t> gotB = readChunk(fdB.get(), compareB_.data(), chunkSize, b);
    if (!gotB) return gotB.error();
    // A file that changed size while it was read differs from the other.
    if (*gotA != *gotB) return false;
    if (*gotA == 0) return true;
    if (std::memcmp(compareA_.data(), compareB_.data(), *gotA) != 0) return false;
  }
}

Result<bool> PosixFileSystem::holdsExactly(const fs::path& path, const FileContent& content) {
  Descriptor fd;
  struct stat info;
  if (Status opened = openRegularFile(path, fd, info); !opened) return opened.error();
  constexpr std::size_t chunkSize = 1 << 20;
  if (compareA_.size() != chunkSize) {
    compareA_.resize(chunkSize);
    compareB_.resize(chunkSize);
  }
  std::optional<Error> failed;
  bool same = true;
  const bool within = content.writeTo([&](std::string_view piece) {
    while (!piece.empty()) {
      const std::size_t want = std::min(piece.size(), chunkSize);
      Result<std::size_t> got = readChunk(fd.get(), compareA_.data(), want, path);
      if (!got) {
        failed = got.error();
        return false;
      }
      if (*got != want || std::memcmp(compareA_.data(), piece.data(), want) != 0) {
        same = false;
        return false;
      }
      piece.remove_prefix(want);
    }
    return true;
  });
  if (failed) return *failed;
  if (!same || !within) return false;  // a file never holds content beyond its limit
  // Agreed so far: the file must end where the content does.
  Result<std::size_t> more = readChunk(fd.get(), compareA_.data(), 1, path);
  if (!more) return more.error();
  return *more == 0;
}

std::optional<std::uintmax_t> PosixFileSystem::fileSize(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

std::optional<std::string> PosixFileSystem::symbolicLinkTarget(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  // st_size is the link's length on most file systems but may be 0 (some
  // report none): grow the buffer until the whole text fits.
  std::string target(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : 256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    if (target.size() > (1u << 20)) return std::nullopt;  // no sane link is this long
    target.resize(target.size() * 2);
  }
}

std::optional<mode_t> PosixFileSystem::permissionBits(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_mode & 07777;
}

Status PosixFileSystem::createDirectories(const fs::path& folder) { return makeFolders(folder, 0); }

Result<std::vector<ExtendedAttribute>> PosixFileSystem::extendedAttributes(const fs::path& path) {
  std::vector<ExtendedAttribute> attributes;
  if (int err = readAttributes(AttributeSide::ofEntry(AT_FDCWD, path.native()), attributes);
      err != 0) {
    return failure(attributesFailedText, path, Operation::read, err);
  }
  return attributes;
}

namespace {

// `path`, or the nearest folder above it that exists.
fs::path nearestExisting(const fs::path& path) {
  fs::path at = path.empty() ? fs::path(".") : path;
  struct stat info;
  while (::stat(at.c_str(), &info) != 0 && at.has_parent_path() && at != at.parent_path()) {
    at = at.parent_path();
  }
  return at;
}

}  // namespace

Result<FreeSpace> PosixFileSystem::freeSpace(const fs::path& path) {
  const fs::path at = nearestExisting(path);
  struct statvfs space;
  struct stat info;
  if (::statvfs(at.c_str(), &space) != 0 || ::stat(at.c_str(), &info) != 0) {
    return failure(freeSpaceFailedText, at, Operation::stat, errno);
  }
  return FreeSpace{static_cast<std::uintmax_t>(space.f_bavail) * space.f_frsize,
                   static_cast<std::uint64_t>(info.st_dev)};
}

bool PosixFileSystem::copiesShareBlocks(const fs::path& file, const fs::path& folder) {
  Descriptor in(openAt(AT_FDCWD, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  struct stat info;
  if (!in.valid() || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // An unnamed file: nothing to clean up, whatever happens.
  Descriptor out(openAt(AT_FDCWD, nearestExisting(folder).c_str(), O_TMPFILE | O_WRONLY, S_IRUSR));
  return out.valid() && ::ioctl(out.get(), FICLONE, in.get()) == 0;
}

Status PosixFileSystem::copyItem(const fs::path& from, const fs::path& to) {
  const CopyProgressScope scope(progress_);
  copyNotes_.clear();  // the notes are the last copy's
  CopyTree tree(copyNotes_);
  clones_.into(to.parent_path());
  tree.clones = &clones_;
  tree.umask = umask();
  return copyAt(AT_FDCWD, from.native(), itemNamed(from), AT_FDCWD, to.native(), 0, tree);
}

std::vector<std::string> PosixFileSystem::takeCopyNotes() { return std::exchange(copyNotes_, {}); }

namespace {

// The process's umask as /proc/self/status shows it (Linux 4.7 and later):
// reading it there leaves it alone, where umask() would change it for a
// moment under every other thread. None when it cannot be read.
std::optional<mode_t> umaskOfProcess() {
  Descriptor fd(openAt(AT_FDCWD, "/proc/self/status", O_RDONLY));
  if (!fd.valid()) return std::nullopt;
  char text[4096];
  std::size_t have = 0;
  while (have < sizeof text - 1) {
    const ssize_t got = ::read(fd.get(), text + have, sizeof text - 1 - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  text[have] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (line == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(line + 7, &end, 8);
  if (end == line + 7 || mask > 0777) return std::nullopt;
  return static_cast<mode_t>(mask);
}

}  // namespace

Status PosixFileSystem::copyFileNoReplace(const fs::path& from, const fs::path& to) {
  const CopyProgressScope scope(progress_);
  const Named source = itemNamed(from);
  Descriptor in;
  struct stat info;
  if (Status opened = openCopySource(AT_FDCWD, from.native(), source, in, info); !opened) {
    // ELOOP: `from` is a link, which O_NOFOLLOW refused to open.
    const int err = opened.error().code;
    if (err != EOPNOTSUPP && err != ELOOP) return opened;
    return Error{formatted(notRegularFileText, source.shown), EOPNOTSUPP, Operation::copy,
                 from.native()};
  }

  const std::optional<mode_t> mask = umask();
  const mode_t mode = info.st_mode & copiedModeBits;
  // Made with its final mode when the umask takes nothing from it, which
  // saves a call per file; else one fchmod sets it exactly. Unnamed, it is
  // out of anybody's reach until it is complete.
  const bool modeIsSet = mask.has_value() && (mode & *mask) == 0;
  const fs::path folder = to.parent_path();
  Descriptor out(
      openAt(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY, mode));
  if (!out.valid()) {
    // EISDIR: a kernel older than unnamed files took the call for a plain
    // open of the folder.
    if (errno == EOPNOTSUPP || errno == EISDIR) {
      return failure(createCopyFailedText, source, Operation::copy, EOPNOTSUPP);
    }
    return failure(createCopyFailedText, source, Operation::copy, errno);
  }
  copyNotes_.clear();  // the notes are the last copy's
  CopyTree tree(copyNotes_);
  clones_.into(folder);
  tree.clones = &clones_;
  if (Status filled = fillCopy(in.get(), out.get(), info, modeIsSet, source, tree); !filled) {
    return filled;  // the unnamed file goes with its descriptor
  }
  // On the disk before it has a name: a power cut must never leave the name
  // with the data still in memory (an empty file where the copy stood).
  if (::fdatasync(out.get()) != 0) {
    return failure(finishCopyFailedText, source, Operation::sync, errno);
  }
  if (int err = linkUnnamed(out.get(), to); err != 0) {
    return failure(createCopyFailedText, source, Operation::copy, err);
  }
  if (int err = out.close(); err != 0) {
    // The last writes may not have reached the file. The name is ours: the
    // link made it an instant ago and never replaces anything.
    (void)::unlink(to.c_str());
    return failure(finishCopyFailedText, source, Operation::copy, err);
  }
  return {};
}

std::optional<mode_t> PosixFileSystem::umask() {
  if (!umaskRead_) {
    umask_ = umaskOfProcess();
    umaskRead_ = true;
  }
  return umask_;
}

int PosixFileSystem::linkUnnamed(int fd, const fs::path& to) {
  // Without a name to link from, the file is named through its descriptor:
  // directly where the kernel lets this process, else through /proc.
  if (!emptyPathLinkRefused_) {
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // ENOENT is also the kernel's answer to a process it does not let.
    if (errno != ENOENT && errno != EPERM) return errno;
  }
  const std::string byDescriptor = joined(descriptorsFolder, '/', fd);
  if (::linkat(AT_FDCWD, byDescriptor.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    emptyPathLinkRefused_ = true;  // this way works; the other is not tried again
    return 0;
  }
  const int err = errno;
  // Without /proc nothing can name an unnamed file here.
  if (err == ENOENT && ::access(descriptorsFolder, F_OK) != 0) return EOPNOTSUPP;
  return err;
}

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

Status PosixFileSystem::linkNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL: the file system refuses the flag; ENOSYS: the kernel predates it.
  if (errno != EINVAL && errno != ENOSYS) return moveFailure(from, to, Operation::link, errno);
  return linkNoReplaceWithoutRenameFlag(from, to);
}

Status PosixFileSystem::replaceItem(const fs::path& from, const fs::path& to) {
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

Status PosixFileSystem::replaceItemIfUnchanged(const fs::path& from, const fs::path& to,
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
  return replaceItem(from, to);  // the lock goes with `current`, after the rename
}

Status PosixFileSystem::removeItem(const fs::path& path) {
  if (int err = removeTreeAt(AT_FDCWD, path.c_str(), 0); err != 0) {
    return failure(removeFailedText, path, Operation::remove, err);
  }
  return {};
}

Status PosixFileSystem::syncFileSystem(const fs::path& path) {
  const std::optional<bool> folder = isDirectory(path);
  const fs::path where = folder.value_or(false) ? path : path.parent_path();
  Descriptor fd(openAt(AT_FDCWD, where.empty() ? "." : where.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) return failure(flushFailedText, where, Operation::sync, errno);
  // Linux reports here a write-back that failed since the descriptor was
  // opened, whoever wrote: the copies made through other descriptors are
  // among them.
  if (::syncfs(fd.get()) != 0) return failure(flushFailedText, where, Operation::sync, errno);
  return {};
}

Status PosixFileSystem::flushFolder(const fs::path& folder) {
  if (int err = fsyncFolder(folder); err != 0) {
    return failure(flushFailedText, folder, Operation::sync, err);
  }
  return {};
}

}  // namespace tarvo

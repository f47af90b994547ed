// PosixFileSystem: copies of files, links and folders with all they hold,
// made through descriptors (copyItem, copyFileNoReplace, copyUnnamed).
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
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

// A note of copyItem's: the item inside the copied one, and the attribute
// that the target file system refused.
constexpr std::string_view attributeNotKeptText = "{}: {}";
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

// The attribute that holds a file's capabilities (rights that running it
// grants).
constexpr std::string_view fileCapabilitiesAttribute = "security.capability";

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
  // Where the attributes read of the copied item itself go when it is a
  // regular file (CopyReport::attributes); null when nobody asks.
  std::optional<CopiedAttributes>* topAttributes = nullptr;
};

// Sets the extended attributes of `from` on `to`, its new copy. An attribute
// of a kept namespace that the target refuses fails the copy; any other
// refused one (an access control list on a file system without them, a
// security label the target does not take) is noted and left out.
// `read`, when given, receives every attribute read from `from`.
Status copyAttributes(const AttributeSide& from, const AttributeSide& to, const Named& source,
                      CopyTree& tree, std::vector<ExtendedAttribute>* read = nullptr) {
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
    tree.notes.push_back(formatted(attributeNotKeptText, source.shown(), attribute.name));
  }
  if (read != nullptr) *read = std::move(attributes);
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
Status openCopySource(int fromDir, const char* fromName, const Named& source, Descriptor& in,
                      struct stat& info) {
  // O_NONBLOCK: should a pipe have been swapped in for the file, opening it
  // must not wait for a writer. It changes nothing for a regular file.
  in = Descriptor(openAt(fromDir, fromName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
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
                CopyTree& tree, bool top) {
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
  CopiedAttributes* read = nullptr;
  if (top && tree.topAttributes != nullptr) read = &tree.topAttributes->emplace();
  if (Status kept =
          copyAttributes(AttributeSide::ofDescriptor(in), AttributeSide::ofDescriptor(out), source,
                         tree, read != nullptr ? &read->source : nullptr);
      !kept) {
    return kept;
  }
  // What the copy's file system kept, read back while the copy is open,
  // for the check before it is named.
  if (read != nullptr) {
    if (int err = readAttributes(AttributeSide::ofDescriptor(out), read->copy); err != 0) {
      return failure(finishCopyFailedText, source, Operation::copy, err);
    }
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(out, times) != 0) {
    return failure(finishCopyFailedText, source, Operation::copy, errno);
  }
  // Both as they stand now that the copy is complete, for the same check: a
  // source written to meanwhile shows another size or time. Where a read
  // fails the check looks at the names instead.
  if (read != nullptr) {
    struct stat now;
    if (::fstat(in, &now) == 0) read->sourceStatus = itemInfoOf(now);
    if (::fstat(out, &now) == 0) read->copyStatus = itemInfoOf(now);
  }
  return {};
}

// Copies the regular file open as `in`, whose status is `info`, to the new
// name `toName` in `toDir`. `top`: it is the copied item itself.
Status copyOpenFile(const Descriptor& in, const struct stat& info, const Named& source, int toDir,
                    const std::string& toName, CopyTree& tree, bool top) {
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
  if (Status filled = fillCopy(in.get(), out.get(), info, modeIsSet, source, tree, top); !filled) {
    discard();
    return filled;
  }
  if (int err = out.close(); err != 0) {
    discard();
    return failure(finishCopyFailedText, source, Operation::copy, err);
  }
  return {};
}

Status copyFileAt(int fromDir, const std::string& fromName, const Named& source, int toDir,
                  const std::string& toName, CopyTree& tree) {
  Descriptor in;
  struct stat info;
  if (Status opened = openCopySource(fromDir, fromName.c_str(), source, in, info); !opened) {
    return opened;
  }
  return copyOpenFile(in, info, source, toDir, toName, tree, false);
}

// Opens the copied item itself as the regular file it most often is, without
// a look at its name first: true with `in` open on a regular file and `info`
// its status. False, with nothing left open, for anything else or an open
// that failed: the caller then looks at the item by its name, as at an item
// inside a folder, and copies or refuses it by what it is. A link is never
// followed (O_NOFOLLOW); a pipe or a device is opened without waiting
// (O_NONBLOCK, O_NOCTTY) and never read: its status refuses it first.
bool openedTopFile(int fromDir, const std::string& fromName, Descriptor& in, struct stat& info) {
  in = Descriptor(openAt(fromDir, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!in.valid()) return false;
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    in.reset();
    return false;
  }
  if (info.st_size > sequentialAdviceBytes) {
    (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);  // as openCopySource
  }
  return true;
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
    return Error{formatted(copyNestedTooDeeplyText, source.shown()), ELOOP, Operation::copy,
                 source.path};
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
  if (depth == 0) {
    Descriptor in;
    if (openedTopFile(fromDir, fromName, in, info)) {
      return copyOpenFile(in, info, source, toDir, toName, tree, true);
    }
  }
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

}  // namespace

namespace posix {

bool cloneWorks(const fs::path& file, const fs::path& folder) {
  Descriptor in(openAt(AT_FDCWD, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  struct stat info;
  if (!in.valid() || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // An unnamed file: nothing to clean up, whatever happens.
  Descriptor out(openAt(AT_FDCWD, nearestExisting(folder).c_str(), O_TMPFILE | O_WRONLY, S_IRUSR));
  return out.valid() && ::ioctl(out.get(), FICLONE, in.get()) == 0;
}

}  // namespace posix

Status PosixFileSystem::copy(const fs::path& from, const fs::path& to, CopyForm form,
                             CopyProgress* progress, CopyReport& report) {
  progress_ = progress;
  copiedAttributes_.reset();
  Status copied;
  switch (form) {
    case CopyForm::anyItem:
      copied = copyAnyItem(from, to);
      break;
    case CopyForm::fileIntoPlace:
      copied = copyFileIntoPlace(from, to);
      break;
    case CopyForm::unnamedHeld:
      copied = copyUnnamedHeld(from, to, report.unnamed);
      break;
  }
  progress_ = nullptr;
  for (std::string& note : copyNotes_) report.notes.push_back(std::move(note));
  copyNotes_.clear();
  if (copied && copiedAttributes_) report.attributes = std::move(copiedAttributes_);
  copiedAttributes_.reset();
  return copied;
}

Status PosixFileSystem::copyAnyItem(const fs::path& from, const fs::path& to) {
  const CopyProgressScope scope(progress_);
  copyNotes_.clear();  // the notes are the last copy's
  CopyTree tree(copyNotes_);
  // The folder's text, without a path made of it.
  const std::string_view toText = to.native();
  const std::size_t slash = toText.rfind('/');
  clones_.into(slash == std::string_view::npos ? std::string_view()
                                               : toText.substr(0, slash == 0 ? 1 : slash));
  tree.clones = &clones_;
  tree.umask = umask();
  tree.topAttributes = &copiedAttributes_;
  return copyAt(AT_FDCWD, from.native(), itemNamed(from), AT_FDCWD, to.native(), 0, tree);
}

namespace {

// A copy made by copyUnnamed: its unnamed file, held open.
class PosixUnnamedFile : public UnnamedFile {
 public:
  // Takes `fd` over.
  PosixUnnamedFile(std::string source, int fd) : UnnamedFile(std::move(source)), file_(fd) {}
  int descriptor() const override { return file_.get(); }
  Descriptor& file() { return file_; }
  using UnnamedFile::sourceText;

 private:
  Descriptor file_;
};

}  // namespace

Status PosixFileSystem::copyUnnamedFile(const fs::path& from, const fs::path& folder,
                                        Descriptor& out) {
  const Named source = itemNamed(from);
  Descriptor in;
  struct stat info;
  const Place at = placeOf(from.native());
  if (Status opened = openCopySource(at.folder, at.name, source, in, info); !opened) {
    // ELOOP: `from` is a link, which O_NOFOLLOW refused to open.
    const int err = opened.error().code;
    if (err != EOPNOTSUPP && err != ELOOP) return opened;
    return Error{formatted(notRegularFileText, source.shown()), EOPNOTSUPP, Operation::copy,
                 from.native()};
  }

  const std::optional<mode_t> mask = umask();
  const mode_t mode = info.st_mode & copiedModeBits;
  // Made with its final mode when the umask takes nothing from it, which
  // saves a call per file; else one fchmod sets it exactly. Unnamed, it is
  // out of anybody's reach until it is complete.
  const bool modeIsSet = mask.has_value() && (mode & *mask) == 0;
  const int held = heldFolder(folder.native());
  out = Descriptor(openAt(held >= 0 ? held : AT_FDCWD,
                          held >= 0 || folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY,
                          mode));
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
  clones_.into(folder.native());
  tree.clones = &clones_;
  tree.topAttributes = &copiedAttributes_;
  if (Status filled = fillCopy(in.get(), out.get(), info, modeIsSet, source, tree, true); !filled) {
    out.reset();  // the unnamed file goes with its descriptor
    return filled;
  }
  return {};
}

Status PosixFileSystem::copyFileIntoPlace(const fs::path& from, const fs::path& to) {
  const CopyProgressScope scope(progress_);
  Descriptor out;
  if (Status copied = copyUnnamedFile(from, to.parent_path(), out); !copied) return copied;
  // On the disk before it has a name: a power cut must never leave the name
  // with the data still in memory (an empty file where the copy stood).
  if (::fdatasync(out.get()) != 0) {
    return failure(finishCopyFailedText, itemNamed(from), Operation::sync, errno);
  }
  return nameOpenCopy(out, from.native(), to);
}

Status PosixFileSystem::copyUnnamedHeld(const fs::path& from, const fs::path& folder,
                                        std::unique_ptr<UnnamedFile>& held) {
  // A copy held for later must be nameable then: where neither the
  // descriptor itself (root may link it) nor /proc can name it, none is
  // made, and the caller copies under a temporary name instead.
  if (!unnamedNameable_) {
    unnamedNameable_ = ::geteuid() == 0 || ::access(descriptorsFolder, F_OK) == 0;
  }
  if (!*unnamedNameable_) {
    return failure(createCopyFailedText, itemNamed(from), Operation::copy, EOPNOTSUPP);
  }
  const CopyProgressScope scope(progress_);
  Descriptor out;
  if (Status copied = copyUnnamedFile(from, folder, out); !copied) return copied;
  held = std::make_unique<PosixUnnamedFile>(from.native(), out.release());
  return {};
}

Status PosixFileSystem::name(UnnamedFile& file, const fs::path& to) {
  // Made by this file system: copyUnnamedHeld makes no other kind.
  auto& unnamed = static_cast<PosixUnnamedFile&>(file);
  if (!unnamed.file().valid()) {
    return failure(createCopyFailedText, Named{unnamed.sourceText()}, Operation::link, EBADF);
  }
  return nameOpenCopy(unnamed.file(), unnamed.sourceText(), to);
}

Status PosixFileSystem::nameOpenCopy(Descriptor& out, const std::string& from, const fs::path& to) {
  const Place at = placeOf(to.native());
  if (int err = linkUnnamed(out.get(), at); err != 0) {
    return failure(createCopyFailedText, Named{from}, Operation::copy, err);
  }
  if (int err = out.close(); err != 0) {
    // The last writes may not have reached the file. The name is ours: the
    // link made it an instant ago and never replaces anything.
    (void)::unlinkat(at.folder, at.name, 0);
    return failure(finishCopyFailedText, Named{from}, Operation::copy, err);
  }
  return {};
}

}  // namespace tarvo

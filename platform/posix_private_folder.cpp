// PosixFileSystem: a run's private folder, and the removal of what dead
// runs left of theirs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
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

// A run's private folder: PARENT/tarvo-migration-XXXXXX (mkdtemp), holding
// the mark that says a run of this assistant made it.
constexpr std::string_view privateFolderPrefix = "tarvo-migration-";
constexpr std::size_t privateFolderRandomLength = 6;
constexpr std::string_view privateFolderMark = ".tarvo-migration-run";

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

}  // namespace tarvo

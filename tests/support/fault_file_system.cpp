/*
 * Makes chosen file operations fail, or spoils the copies they made, at call numbers set
 * beforehand. watch receives each call with a callback that does the work: it records and counts
 * the call, and a matching rule returns an error before the callback runs. Otherwise the callback
 * runs, and the outcome of a copying operation passes through afterCopy, which numbers copies of
 * all kinds in one series and applies the separate copy rules. Numbers include calls made before a
 * rule was added, so rules are best set first.
 */
#include "tests/support/fault_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/text.h"

namespace tarvo::testing {

namespace fs = std::filesystem;

namespace {

// The enumerator's value is the slot in counts_, so a new operation needs a slot there too.
std::size_t indexOf(FileOperation operation) { return static_cast<std::size_t>(operation); }

// Changes the byte in the middle of a regular file, or appends one to an
// empty file. Other kinds of item are left alone.
void damageFile(const fs::path& path, int flags = O_NOFOLLOW) {
  // With the default flag a symbolic link fails to open, so what it points to is not touched.
  // damageUnnamed passes 0 because its /proc entry is itself a link that has to be followed.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags);
  if (fd < 0) return;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // This value is what an empty file receives as its only byte.
    unsigned char byte = 'x';
    off_t at = info.st_size / 2;
    // Flipping all the bits gives a different byte whatever was there. In a file of 5 bytes the
    // one at offset 2 changes, for example from 0x41 to 0xbe, and the size stays 5.
    if (info.st_size > 0 && ::pread(fd, &byte, 1, at) == 1) byte ^= 0xff;
    (void)::pwrite(fd, &byte, 1, info.st_size > 0 ? at : 0);
    // As a disk that damages what it stores: the times stay, so only the
    // bytes tell.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)::futimens(fd, times);
  }
  ::close(fd);
}

// The same, for the unnamed copy open as `fd`: opened again for reading
// and writing through its descriptor's entry.
void damageUnnamed(int fd) { damageFile(fs::path("/proc/self/fd") / std::to_string(fd), 0); }

// lstat does not follow links, so a link is left alone. The half is rounded down: 5 bytes become
// 2, and a single byte becomes none.
void cutToHalf(const fs::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    (void)::truncate(path.c_str(), info.st_size / 2);
  }
}

}  // namespace

std::string_view operationName(FileOperation operation) {
  switch (operation) {
    case FileOperation::copyItem:
      return "copyItem";
    case FileOperation::copyFileNoReplace:
      return "copyFileNoReplace";
    case FileOperation::linkNoReplace:
      return "linkNoReplace";
    case FileOperation::writeNewFile:
      return "writeNewFile";
    case FileOperation::replaceItem:
      return "replaceItem";
    case FileOperation::createDirectories:
      return "createDirectories";
    case FileOperation::readFile:
      return "readFile";
    case FileOperation::directoryEntries:
      return "directoryEntries";
    case FileOperation::removeItem:
      return "removeItem";
    case FileOperation::syncFileSystem:
      return "syncFileSystem";
    case FileOperation::flushFolder:
      return "flushFolder";
    case FileOperation::copyUnnamed:
      return "copyUnnamed";
    case FileOperation::nameUnnamed:
      return "nameUnnamed";
  }
  // Reached only by a value that none of the cases names.
  return "?";
}

// Only call number `nth` of this operation fails; the calls after it go through again.
void FaultFileSystem::failCall(FileOperation operation, int nth, int err) {
  rules_.push_back({operation, nth, false, err});
}

// With `nth` 3, calls 1 and 2 go through and 3, 4 and later ones fail.
void FaultFileSystem::failCallsFrom(FileOperation operation, int nth, int err) {
  rules_.push_back({operation, nth, true, err});
}

// Both operations are refused before they are tried, so they never count as copies and a copy
// rule's number falls on the copy made instead.
void FaultFileSystem::withoutUnnamedFiles() {
  failCallsFrom(FileOperation::copyFileNoReplace, 1, EOPNOTSUPP);
  failCallsFrom(FileOperation::copyUnnamed, 1, EOPNOTSUPP);
}

// `nth` counts copies of every kind together, not calls of one operation. The error number is 0
// because the spoiled copy is still reported as a success.
void FaultFileSystem::corruptCopy(int nth) { copyRules_.push_back({nth, 0, Effect::corrupt}); }

void FaultFileSystem::failCopyLeavingPartialFile(int nth, int err) {
  copyRules_.push_back({nth, err, Effect::partial});
}

// Includes calls that a rule made fail, since counting comes before the rules are looked at.
int FaultFileSystem::callCount(FileOperation operation) const {
  return counts_[indexOf(operation)];
}

std::vector<fs::path> FaultFileSystem::pathsPassedTo(FileOperation operation) const {
  std::vector<fs::path> paths;
  for (const RecordedCall& call : calls_) {
    if (call.operation == operation) paths.push_back(call.path);
  }
  return paths;
}

// Returns the first matching rule in the order they were added. The pointer leads into rules_, so
// it must be used before another rule is added.
const FaultFileSystem::Rule* FaultFileSystem::recordCall(FileOperation operation,
                                                         const fs::path& path, const fs::path& to) {
  calls_.push_back({operation, path, to});
  const int number = ++counts_[indexOf(operation)];
  for (const Rule& rule : rules_) {
    if (rule.operation != operation) continue;
    if (number == rule.firstCall || (rule.andLater && number > rule.firstCall)) return &rule;
  }
  return nullptr;
}

namespace {

// The call of the real file system that each operation stands for.
Error::Operation systemOperation(FileOperation operation) {
  switch (operation) {
    case FileOperation::copyItem:
    case FileOperation::copyFileNoReplace:
    case FileOperation::copyUnnamed:
      return Error::Operation::copy;
    case FileOperation::linkNoReplace:
    case FileOperation::nameUnnamed:
      return Error::Operation::link;
    case FileOperation::writeNewFile:
      return Error::Operation::write;
    case FileOperation::replaceItem:
      return Error::Operation::rename;
    case FileOperation::createDirectories:
      return Error::Operation::makeFolder;
    case FileOperation::readFile:
      return Error::Operation::read;
    case FileOperation::directoryEntries:
      return Error::Operation::list;
    case FileOperation::removeItem:
      return Error::Operation::remove;
    case FileOperation::syncFileSystem:
    case FileOperation::flushFolder:
      return Error::Operation::sync;
  }
  return Error::Operation::none;
}

}  // namespace

// `shown` goes into the text and `item` into the error's own path; for a move these are two
// different paths.
Error FaultFileSystem::injected(FileOperation operation, int err, const fs::path& shown,
                                const fs::path& item) {
  return errorFromErrno(joined(operationName(operation), ' ', shown), err,
                        systemOperation(operation), item.native());
}

Error FaultFileSystem::injected(const Rule& rule, const fs::path& shown, const fs::path& item) {
  return injected(rule.operation, rule.err, shown, item);
}

Status FaultFileSystem::afterCopy(const FileCall& call, Status copied) {
  const FileOperation operation = call.operation;
  copies_.push_back({operation, call.path, call.to});
  // The place in the shared series: a copyItem followed by a copyUnnamed are copies 1 and 2. A
  // copy that failed by itself uses up a number as well.
  const int number = static_cast<int>(copies_.size());
  const UnnamedFile* unnamed = call.unnamedCopy();
  for (const CopyRule& rule : copyRules_) {
    if (rule.nthCopy != number) continue;
    // A real failure keeps its own error, as there is no finished copy to spoil.
    if (!copied) return copied;
    if (rule.effect == Effect::corrupt) {
      if (unnamed != nullptr) {
        // An unnamed copy has no path to open, so it is reached through its descriptor.
        damageUnnamed(unnamed->descriptor());
      } else {
        damageFile(call.to);
      }
      return copied;
    }
    if (operation == FileOperation::copyItem) {
      // Only this kind leaves a shortened file behind along with the error.
      cutToHalf(call.to);
    } else if (operation == FileOperation::copyFileNoReplace) {
      (void)::unlink(call.to.c_str());  // made by this very call, which never replaces
    }
    // An unnamed copy goes with its object, which the failure lets go.
    return injected(operation, rule.err, call.path, call.path);
  }
  return copied;
}

Status FaultFileSystem::watch(const FileCall& call, const std::function<Status()>& proceed) {
  if (const Rule* rule = recordCall(call.operation, call.path, call.to)) {
    // A move names its new name, as the real one's text does; every other
    // call its first path.
    const bool move = call.operation == FileOperation::linkNoReplace ||
                      call.operation == FileOperation::nameUnnamed ||
                      call.operation == FileOperation::replaceItem;
    // Returning here skips `proceed`, so the failed call changes nothing on disk.
    return injected(*rule, move ? call.to : call.path, call.path);
  }
  Status done = proceed();
  const bool anotherWay = call.operation == FileOperation::copyFileNoReplace ||
                          call.operation == FileOperation::copyUnnamed;
  // Not counting this attempt keeps copy numbers steady: with corruptCopy(1), an unsupported
  // copyUnnamed followed by a copyItem damages the copyItem.
  if (anotherWay && !done && done.error().code == EOPNOTSUPP) {
    return done;  // not a copy: the caller makes it another way
  }
  if (call.operation == FileOperation::copyItem || anotherWay) {
    return afterCopy(call, std::move(done));
  }
  return done;
}

}  // namespace tarvo::testing

// One writer of a domain at a time, and the proof of which temporaries the
// tool made beside the domain's file.
//
// An import takes the domain's lock, an exclusive flock on a hidden file
// beside the domain's file (".NAME.lock" for the file NAME), for as long as it
// reads, merges and replaces the file, so that two imports into one domain
// (the target application started during a run, a fleet tool setting a
// preference) take turns and neither loses the other's keys. Writers that do
// not take this lock are caught by the replacement itself, which happens only
// while the file is still the one that was read (writeFileIfUnchanged).
//
// The lock file is also the notebook of the temporaries (LockFileNotes): what
// a killed import left is removed by the next writer, and never an item of
// the user's, whatever its name. The lock clears its own notes the same way
// when it goes.
//
// Threads: the tool's one thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <span>

#include "base/result.h"
#include "platform/file_system.h"
#include "platform/lock_file_notes.h"

namespace tarvo {

// The lock file of the domain stored at `domainFile`: ".NAME.lock" beside it.
std::filesystem::path domainLockURL(const std::filesystem::path& domainFile);

class DomainLock : public LockFileNotes {
 public:
  // Takes the lock of the domain stored at `domainFile`, whose folder must
  // exist, making the lock file (mode 0600) when missing and waiting up to
  // `wait` for another writer; then removes what earlier notes name. An
  // Error, with the reason, when the lock file cannot be made or used (it
  // must be a regular file of the caller, never reached through a link) or
  // another writer held it throughout (EWOULDBLOCK).
  static Result<std::unique_ptr<DomainLock>> take(FileSystem& files,
                                                  const std::filesystem::path& domainFile,
                                                  std::chrono::milliseconds wait);

  // Removes what this writer's notes name and still stands, and lets the
  // lock go.
  ~DomainLock() override;
  DomainLock(const DomainLock&) = delete;
  DomainLock& operator=(const DomainLock&) = delete;

 private:
  DomainLock(FileSystem& files, int fd) : LockFileNotes(files, fd) {}
};

}  // namespace tarvo

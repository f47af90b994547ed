// One run at a time into a home, and the proof of which temporaries a run
// made.
//
// A real run (never a plan) holds the run lock of its home from before its
// first step until its verification is done: an exclusive flock on the lock
// file runLockURL(home). Both front ends take it (flow/), so two runs into
// one home, whatever their targets, never write at the same time; the lock
// goes with the process, so a run that dies holds nothing.
//
// The lock file is also the run's notebook (LockFileNotes): every temporary
// name is written there before an item is made under it. Whoever takes the
// lock next knows that the notes' writer is no longer running, and removes
// exactly the items the notes name that still stand (and still carry a
// temporary name): what a run that died left behind, and nothing that
// somebody else made, whatever its name. A run clears its own notes the same
// way when it lets the lock go.
//
// Notes reach the disk before the temporaries they name are made (one flush
// for a batch of them), and the lock file's name is flushed into its folder
// when it is made: after a power cut, every temporary that survived is
// named in notes that survived too, and the next run removes it.
//
// Threads: the run's; a lock is used by one run at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file_system.h"
#include "platform/lock_file_notes.h"

namespace tarvo {

inline constexpr std::string_view runLockFolderName = "Tarvo Migration Assistant";
inline constexpr std::string_view runLockFileName = "migration.lock";
// The lock file's path, shown escaped (base/text.h). Every Error of take()
// other than EWOULDBLOCK reads "THIS TEXT: REASON".
inline constexpr std::string_view runLockFailedText =
    "Couldn't lock the migration of this home at {}";

// HOME/"Library"/"Application Support"/"Tarvo Migration Assistant"/"migration.lock".
std::filesystem::path runLockURL(const std::filesystem::path& home);

class RunLock : public LockFileNotes {
 public:
  // Takes the run lock of `home`, making its folder and file when missing
  // (the file with mode 0600). While another run holds it, calls `waiting`
  // once and tries again every tenth of a second until `wait` is over. Once
  // taken, removes what the notes of an earlier run name (see above).
  // Errors: the code EWOULDBLOCK when another run held the lock throughout
  // the wait; any other code when the lock file cannot be made or used (it
  // must be a regular file of the caller), with the reason.
  static Result<std::unique_ptr<RunLock>> take(FileSystem& files, const std::filesystem::path& home,
                                               std::chrono::milliseconds wait,
                                               const std::function<void()>& waiting = {});

  // Removes what this run's notes name and still stands, empties the notes
  // and lets the lock go.
  ~RunLock() override;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

 private:
  RunLock(FileSystem& files, int fd) : LockFileNotes(files, fd) {}
};

}  // namespace tarvo

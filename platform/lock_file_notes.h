// The notebook kept in a lock file: which temporaries its holder made.
//
// A holder of an exclusive lock (the run lock of a home, the lock of a
// preferences domain) writes every temporary name into the lock file before
// an item is made under it. Whoever takes the lock next knows that the notes'
// writer is no longer running, and removes exactly the noted items that still
// stand under a temporary name: what a writer that died left behind, and
// nothing that somebody else made, whatever its name.
//
// The notes: '+' (made) or '-' (not ours) and an absolute path, each ended by
// a NUL, which no path holds; a note cut short by a kill was never made.
//
// Threads: the lock holder's; the notebook is used by one holder at a time.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/file_system.h"
#include "platform/safe_files.h"

namespace tarvo {

class LockFileNotes : public TemporaryNotes {
 public:
  using TemporaryNotes::noteMaking;
  // One write for the batch, then one fdatasync of the lock file. An Error
  // "Couldn't note the temporary PATH: REASON" naming the first.
  Status noteMaking(std::span<const std::filesystem::path> temporaries) override;
  void noteNotOurs(const std::filesystem::path& temporary) override;
  // Kept in memory only, as hashes: clearNoted then looks for none of them.
  void noteGone(std::span<const std::filesystem::path> temporaries) override;

 protected:
  // `fd` is the locked file, opened for reading and appending; it stays the
  // holder's to close.
  LockFileNotes(FileSystem& files, int fd) : files_(files), fd_(fd) {}
  ~LockFileNotes() override = default;
  LockFileNotes(const LockFileNotes&) = delete;
  LockFileNotes& operator=(const LockFileNotes&) = delete;

  // Removes the items the notes name (made, never noted as not ours, with a
  // temporary name, not told gone, still standing), then empties the notes. What could not
  // be removed is noted again, for the next holder to try. Emptying needs no
  // flush: a note that comes back after a power cut names an item that is
  // gone, or a leftover to remove all the same.
  void clearNoted();

  int lockFile() const { return fd_; }

 private:
  Status append(char kind, std::span<const std::filesystem::path> temporaries) const;

  FileSystem& files_;
  int fd_;
  std::vector<std::size_t> gone_;  // hashes of the temporaries told gone
};

}  // namespace tarvo

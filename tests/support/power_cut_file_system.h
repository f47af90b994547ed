// A file system for tests that knows what a power cut would keep.
//
// PowerCutFileSystem forwards every call to the real file system and keeps,
// beside it, a model of what is only written and named and what is on the
// disk, after the contracts of FileSystem:
//   - a file's data is durable once the file system is flushed
//     (syncFileSystem), or when the call that wrote it flushes it itself
//     (writeNewFile, copyFileNoReplace); the data of copyItem's and
//     copyUnnamed's files is not (an unnamed file that a cut finds unnamed
//     goes with the process, as the file system frees it);
//   - a name made, moved or removed in a folder is durable once that folder
//     is flushed (flushFolder, the replacements, which flush their folder)
//     or the file system is; createDirectories makes its folders durable.
// Every call that links, renames, flushes or syncs is a cut point, and so
// are the notes of temporaries (PowerCutNotes) and the start of a tool that
// changes something (PowerCutProcessRunner). At the cut point chosen with
// cutAt(n), before the call is made, the model turns the disk into what a
// power cut would leave, and the process ends at once (_exit), as if the
// power went: nothing of the run, no destructor, no clean-up, runs after it.
// Run it in a child process (fork).
//
// Two worlds bracket what a real file system may keep:
//   namesKept  every name stands as it was named (a journal that committed
//              the names), and every file whose data was not durable is
//              empty (its blocks never written: what delayed allocation
//              leaves);
//   namesLost  every name change that was not durable is undone, newest
//              first, and the data that was not durable is lost as above.
// The lock file's notes that were not flushed are lost in both.
//
// Threads: one at a time, like every FileSystem, and the flush of the whole
// file system on another thread beside them (WatchedFileSystem): that flush
// makes durable only what was written and named before it began.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/safe_files.h"
#include "tests/support/watched_file_system.h"

namespace tarvo::testing {

enum class PowerCutWorld { namesKept, namesLost };

class PowerCutFileSystem : public WatchedFileSystem {
 public:
  // `removed`: a folder on the same file system, outside what the test
  // looks at, where removed items wait until their removal is durable.
  // `lockFile`: the run lock's file, whose unflushed notes a cut loses.
  PowerCutFileSystem(FileSystem& target, std::filesystem::path removed,
                     std::filesystem::path lockFile, PowerCutWorld world);

  // The cut comes at the `n`th cut point (1-based); 0: never.
  void cutAt(int n) { cutAt_ = n; }
  // How many cut points the calls so far have passed.
  int cutPoints() const { return cutPoints_; }

  // A cut point of a caller other than a file operation (the notes, a
  // tool): the cut comes here when it is the chosen one.
  void passCutPoint();
  // The notes in the lock file are on the disk as they stand now.
  void notesFlushed();
  // Holds the calls off (and a cut with them) while the notes are written.
  using WatchedFileSystem::holdingWatchers;

 protected:
  // Passes the cut point a call is, makes the call, and notes in the model
  // what it made durable or left to be made so.
  Status watch(const FileCall& call, const std::function<Status()>& proceed) override;

 private:
  // A change of names not yet durable: `path` made (from empty), moved from
  // `from`, or (removed) moved aside to `from` in the removed folder.
  enum class Change { made, moved, removed };
  struct NameChange {
    Change change;
    std::filesystem::path path;
    std::filesystem::path from;
    std::uint64_t made;  // its number among the changes, for the flushes begun after it
  };

  void cutPoint();
  [[noreturn]] void cut();
  void named(Change change, const std::filesystem::path& path, const std::filesystem::path& from);
  void folderDurable(const std::filesystem::path& folder);
  void dataWritten(const std::filesystem::path& item);
  void dataWritten(int descriptor);
  void dataWritten(const struct stat& info);
  // What was written and named before the change numbered `before`.
  void durableBefore(std::uint64_t before);

  std::filesystem::path removed_;
  std::filesystem::path lockFile_;
  PowerCutWorld world_;
  int cutAt_ = 0;
  int cutPoints_ = 0;
  int removals_ = 0;
  std::vector<NameChange> pending_;
  // By device and inode, with the number of its last write among the changes.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> unflushedData_;
  std::uint64_t changes_ = 0;
  std::uintmax_t durableNotes_ = 0;
};

// The run lock's notes, as the model sees them: each note is a cut point,
// and once the notes are flushed they survive a cut.
class PowerCutNotes : public TemporaryNotes {
 public:
  PowerCutNotes(TemporaryNotes& notes, PowerCutFileSystem& model) : notes_(notes), model_(model) {}
  using TemporaryNotes::noteMaking;
  Status noteMaking(std::span<const std::filesystem::path> temporaries) override;
  void noteNotOurs(const std::filesystem::path& temporary) override {
    notes_.noteNotOurs(temporary);
  }
  void noteGone(std::span<const std::filesystem::path> temporaries) override {
    notes_.noteGone(temporaries);
  }

 private:
  TemporaryNotes& notes_;
  PowerCutFileSystem& model_;
};

// Runs tools as the real runner does; the start of one that changes
// something is a cut point (what it then does on its own is its own).
class PowerCutProcessRunner : public ProcessRunner {
 public:
  PowerCutProcessRunner(ProcessRunner& runner, PowerCutFileSystem& model)
      : runner_(runner), model_(model) {}
  Result<int> run(const std::filesystem::path& executable,
                  const std::vector<std::string>& arguments, RunEffect effect,
                  std::string* errorOutput) override;

 private:
  ProcessRunner& runner_;
  PowerCutFileSystem& model_;
};

}  // namespace tarvo::testing

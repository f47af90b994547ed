// Files are never half-written, not even by a power cut.
//
// A copy is made as an unnamed file (FileSystem::copyUnnamed,
// copyFileNoReplace), or where it cannot be one under a hidden temporary
// name in the destination folder, and named only once complete and on the
// disk, never replacing anything; its name is then flushed into its
// folder. So a copy that dies part-way, or a power cut
// at any moment, leaves no file under its final name that is not the whole
// copy, and an item that appeared at the destination meanwhile is kept. A
// whole-file replacement writes a temporary file, flushes it, renames it
// over the old one and flushes the folder.
//
// The order in which things reach the disk: a copy's data before its name;
// a name before any index that lists it is replaced (the steps flush each
// batch's folder before they merge); a folder that is made in its parent
// (FileSystem::createDirectories); a temporary's note before the temporary.
// Every flush is checked: a failed one fails the operation it covers.
//
// Temporary names follow one pattern (isTemporaryName), but a name alone
// proves nothing: a user may have an item of that name. A caller that hands
// in TemporaryNotes has every temporary name written down before an item is
// made under it, so that what a run that died left behind can be told from
// everything else and removed (see migration/run_lock.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file_system.h"

namespace tarvo {

// Where the temporary names of a run are written down before anything is
// made under them.
class TemporaryNotes {
 public:
  virtual ~TemporaryNotes() = default;
  // `temporaries` are about to be made. Each is written down, and the notes
  // are on the disk, before this returns: not even a power cut leaves a
  // temporary without its note. An Error stops the operation before
  // anything is made: a temporary that could not be noted is never made.
  // One call for a batch costs one flush.
  virtual Status noteMaking(std::span<const std::filesystem::path> temporaries) = 0;
  Status noteMaking(const std::filesystem::path& temporary) {
    return noteMaking(std::span<const std::filesystem::path>(&temporary, 1));
  }
  // `temporary` was found taken by an item that is not ours (EEXIST): it
  // must never be removed on the strength of its note.
  virtual void noteNotOurs(const std::filesystem::path& temporary) = 0;
  // `temporaries`, noted before, were renamed to their final names: nothing
  // stands under them any more, so whoever clears the notes of this process
  // needs not look there. Only a saving: a note not told so is looked at.
  virtual void noteGone(std::span<const std::filesystem::path> temporaries) { (void)temporaries; }
};

enum class CopyOutcome {
  copied,             // the item now exists at the destination, copied from the source
  destinationExists,  // an item already stood at the destination; nothing was changed
};

// Copies the item at `from` (a file, a symbolic link as a link, or a folder
// with its contents) to `to`, which should not exist, durably: when it
// returns `copied`, the whole copy and its name are on the disk. On failure
// nothing is left under `to` or under a temporary name (as far as removing
// it succeeds), except after a failed flush of to's folder: the complete
// copy then stands under its name, which may not survive a power cut. A
// temporary name, when one is needed, is noted in `notes` (when given)
// before anything is made under it. For one item; many into one folder are
// cheaper as a CopyBatch.
Result<CopyOutcome> copyItemSafely(FileSystem& files, const std::filesystem::path& from,
                                   const std::filesystem::path& to,
                                   TemporaryNotes* notes = nullptr);

// Copies into one folder, made durable together at the cost of a few
// flushes for the whole batch instead of one or more per file:
//   reserve  notes a temporary name for each copy to come that needs one
//            (one flush);
//   add      copies a regular file into an unnamed file, held open
//            (FileSystem::copyUnnamed), and any other item, or a file where
//            unnamed files cannot be had, under its temporary name
//            (FileSystem::copyItem); the caller may check the copy before
//            it is named;
//   commit   one flush of the folder's file system puts every copy's data
//            on the disk, then each copy gets its final name in the folder
//            (nameUnnamed or linkNoReplace, never replacing anything), then
//            one flush of the folder makes the names durable.
// A copy that is never named (given up, refused by a failed flush, or left
// when the batch goes without a commit) is removed: an unnamed one is let
// go, and not even a power cut leaves anything of it.
//
// Unnamed copies are held open until they are named, at most as many per
// batch as the process's limit of open files leaves room for (two batches
// are held at once); the copies beyond that get temporary names.
//
// A commit may also be split in two, so that the next copies are made while
// the data of those before them is flushed: beginCommit hands the copies
// added so far to a flush of the file system on a thread of the batch's own
// (the only call the batch makes there), and the copies added after it are
// the next commit's; finishCommit waits for that flush and names them as
// commit does. A flush covers only data written before it began, so no copy
// is named before a flush that began after it was made has returned.
//
// Threads: one at a time, like the file system it uses; the flush that
// beginCommit begins runs beside the caller's later calls (the file
// system's one exception, FileSystem::flush).
class CopyBatch {
 public:
  CopyBatch(FileSystem& files, std::filesystem::path folder, TemporaryNotes* notes);
  ~CopyBatch();
  CopyBatch(const CopyBatch&) = delete;
  CopyBatch& operator=(const CopyBatch&) = delete;

  // Chooses and notes the temporary names of `count` more copies, of which
  // `files` are of regular files, for a batch still to begin (the caller
  // reserves before its first copy, or before the commit of the batch
  // before it begins): as many of those files as a batch can hold unnamed
  // need no name. An Error when they could not be noted: nothing is made
  // then.
  Status reserve(std::size_t count, std::size_t files = 0);

  // Copies the item at `from`, which a look found to be of kind `kind`, to
  // be named `name` in the folder at the commit: a file into an unnamed
  // file while the batch has room for one and the file system has them,
  // anything else under the next reserved temporary name (reserved on the
  // spot when none is left). The temporary's path, for a check of the copy;
  // empty for an unnamed copy, whose check has what the copy read of both
  // files (FileSystem::takeCopiedAttributes). On failure nothing stays and
  // the copy is not part of the batch.
  Result<std::filesystem::path> add(const std::filesystem::path& from, std::string name,
                                    ItemKind kind = ItemKind::other);

  // Gives up the copy added last: its temporary is removed, it is never named.
  void discardLast();

  enum class State {
    named,              // the copy stands under its name, durably
    destinationExists,  // an item took the name meanwhile; it was kept, the copy removed
    notNamed,           // the batch failed before this copy got its name; it was removed
  };
  struct Committed {
    std::vector<State> states;  // one for each copy added and kept, in order
    // The failure that stopped the commit, and the copy it is about: every
    // copy when their data could not be flushed (all notNamed), the copy
    // whose naming failed (the later ones notNamed), or the first named copy
    // when the folder could not be flushed (the names may not survive a
    // power cut).
    std::optional<Error> failure;
    std::size_t failedCopy = 0;
  };
  // Flushes, names and flushes the folder, as above, the copies added since
  // the last commit, on the calling thread. Not while a commit begun is
  // under way (finishCommit first).
  Committed commit();

  // Begins the commit of the copies added so far: their data is flushed on
  // the batch's thread (made at the first call; should none be had, the
  // flush is made here) while the caller goes on adding copies, which are
  // the next commit's. Nothing when no copy is held. Not while another
  // commit begun is under way (finishCommit first).
  void beginCommit();
  // Whether a commit was begun and not finished.
  bool committing() const { return committing_; }
  // Waits for the flush that beginCommit began, then names its copies and
  // flushes the folder, as commit does (a failed flush: none named, all
  // removed). No states when no commit was begun.
  Committed finishCommit();

  // The copies added since the last commit, or since the last one begun.
  std::size_t size() const { return copies_.size(); }

 private:
  struct Copy {
    std::filesystem::path temporary;       // empty for an unnamed copy
    std::unique_ptr<UnnamedFile> unnamed;  // the unnamed copy, held open
    std::string name;
  };
  class Flusher;
  // Removes a named copy's temporary; nothing for an unnamed copy's (empty).
  void removeTemporary(const std::filesystem::path& temporary);
  // How many more unnamed copies the copies since the last commit begun
  // may hold.
  std::size_t unnamedRoom() const;
  // How many copies the batch under way is known to take.
  std::size_t reservedCopies() const;
  // Names `copies`, whose data `flushed` says was put on the disk (or not),
  // and flushes the folder: the end of every commit.
  Committed name(std::vector<Copy> copies, const Status& flushed);

  FileSystem& files_;
  std::filesystem::path folder_;
  TemporaryNotes* notes_;
  std::vector<std::filesystem::path> reserved_;  // noted, not yet used
  std::size_t nextReserved_ = 0;
  std::vector<Copy> copies_;  // made, not yet named
  const std::size_t unnamedPerBatch_;
  std::size_t heldUnnamed_ = 0;  // among copies_
  bool unnamedRefused_ = false;  // the file system has no unnamed files
  // The files of the last reservation that were to be copied unnamed and
  // are not copied yet: they need names should unnamed files be refused.
  std::size_t unreserved_ = 0;
  // The commit begun: its copies, made and waiting for their flush.
  std::vector<Copy> flushing_;
  bool committing_ = false;
  std::unique_ptr<Flusher> flusher_;  // the thread, once a commit was begun
};

// Replaces the file at `path` (or creates it) with `content`, atomically and
// durably. A file that stood there keeps its permission bits; a new one gets
// `newFileMode`. The temporary is noted in `notes`, when given.
Status replaceFileAtomically(FileSystem& files, const std::filesystem::path& path,
                             const FileContent& content, mode_t newFileMode = 0644,
                             TemporaryNotes* notes = nullptr);

// The same, but the file gets exactly `mode`, whatever the old file's
// permission bits were: for files that must stay private to the user.
Status writeFileAtomically(FileSystem& files, const std::filesystem::path& path,
                           const FileContent& content, mode_t mode,
                           TemporaryNotes* notes = nullptr);

// Like replaceFileAtomically, but the file at `path` (links followed) is
// replaced only while it is still `expected`, the version that was read
// (FileSystem::replaceItemIfUnchanged): an Error with the code ESTALE when
// another writer changed it meanwhile, and nothing is replaced then. The
// content is written before the check, so that the check comes as late as it
// can. The file keeps its permission bits.
Status replaceFileIfUnchanged(FileSystem& files, const std::filesystem::path& path,
                              const FileContent& content, const ItemInfo& expected,
                              TemporaryNotes* notes = nullptr);

// Writes `content` at `path` with exactly `mode`, durably, only while `path`
// is still what was read: `expected` (as replaceFileIfUnchanged), or nothing
// at all when `expected` is none (the name is taken without replacing
// anything, and its folder flushed). An Error with the code ESTALE when
// another writer changed or made the file meanwhile: nothing was written
// under `path` then, and the caller reads and applies its change again.
Status writeFileIfUnchanged(FileSystem& files, const std::filesystem::path& path,
                            const FileContent& content, mode_t mode,
                            const std::optional<ItemInfo>& expected,
                            TemporaryNotes* notes = nullptr);

// True for names that the functions above use for their temporary items.
bool isTemporaryName(std::string_view name);

}  // namespace tarvo

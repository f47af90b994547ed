// Files are never half-written.
//
// A copy of a file is made as an unnamed file in the destination folder and
// named only once complete (FileSystem::copyFileNoReplace). Folders, links,
// and files where the file system has no unnamed files are copied under a
// hidden temporary name in the destination folder and then linked into
// place. Neither way replaces anything, so a copy that dies part-way leaves no
// file under its final name, and an item that appeared at the destination
// meanwhile is kept. A whole-file replacement writes a
// temporary file, flushes it, and renames it over the old one.
//
// Temporary names follow one pattern (isTemporaryName), but a name alone
// proves nothing: a user may have an item of that name. A caller that hands
// in TemporaryNotes has every temporary name written down before an item is
// made under it, so that what a run that died left behind can be told from
// everything else and removed (see migration/run_lock.h).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/file_system.h"

namespace tarvo {

// Where the temporary names of a run are written down before anything is
// made under them.
class TemporaryNotes {
 public:
  virtual ~TemporaryNotes() = default;
  // `temporary` is about to be made. An Error stops the operation before
  // anything is made: a temporary that could not be noted is never made.
  virtual Status noteMaking(const std::filesystem::path& temporary) = 0;
  // `temporary` was found taken by an item that is not ours (EEXIST): it
  // must never be removed on the strength of its note.
  virtual void noteNotOurs(const std::filesystem::path& temporary) = 0;
};

enum class CopyOutcome {
  copied,             // the item now exists at the destination, copied from the source
  destinationExists,  // an item already stood at the destination; nothing was changed
};

// Copies the item at `from` (a file, a symbolic link as a link, or a folder
// with its contents) to `to`, which should not exist. On failure nothing is
// left under `to` or under a temporary name (as far as removing it succeeds).
// A temporary name, when one is needed, is noted in `notes` (when given)
// before anything is made under it.
Result<CopyOutcome> copyItemSafely(FileSystem& files, const std::filesystem::path& from,
                                   const std::filesystem::path& to,
                                   TemporaryNotes* notes = nullptr);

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

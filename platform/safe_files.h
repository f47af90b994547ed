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
// Temporary names follow one pattern (isTemporaryName); removeStaleTemporaries
// clears what an interrupted earlier run left under them, and nothing else.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/file_system.h"
#include "platform/result.h"

namespace tarvo {

enum class CopyOutcome {
  copied,             // the item now exists at the destination, copied from the source
  destinationExists,  // an item already stood at the destination; nothing was changed
};

// Copies the item at `from` (a file, a symbolic link as a link, or a folder
// with its contents) to `to`, which should not exist. On failure nothing is
// left under `to` or under a temporary name (as far as removing it succeeds).
Result<CopyOutcome> copyItemSafely(FileSystem& files, const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// Replaces the file at `path` (or creates it) with `content`, atomically and
// durably. A file that stood there keeps its permission bits; a new one gets
// `newFileMode`.
Status replaceFileAtomically(FileSystem& files, const std::filesystem::path& path,
                             const FileContent& content, mode_t newFileMode = 0644);

// The same, but the file gets exactly `mode`, whatever the old file's
// permission bits were: for files that must stay private to the user.
Status writeFileAtomically(FileSystem& files, const std::filesystem::path& path,
                           const FileContent& content, mode_t mode);

// True for names that copyItemSafely and replaceFileAtomically use for their
// temporary items.
bool isTemporaryName(std::string_view name);

// Removes the items directly in `folder` whose names are temporary names.
// Failures are ignored: a leftover that cannot be removed is harmless, since
// it never stands under a final name.
void removeStaleTemporaries(FileSystem& files, const std::filesystem::path& folder);

}  // namespace tarvo

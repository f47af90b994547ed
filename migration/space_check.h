// Whether a run fits: before its first copy, a run adds up the bytes its
// copies will take on each target file system and compares them with what
// the user can still write there, so that a run that cannot fit fails before
// it copies anything, rather than part-way with the disk full.
//
// What a run adds: the items of both copying steps whose names the target
// does not have yet, by the blocks they take (a file with holes counts its
// data only; the files of a folder item that are hard links of each other
// once), and the two index files it rewrites. A copy that will share the
// source's blocks (a clone: the same file system, one that shares blocks, as
// FileSystem::copiesShareBlocks tries) counts nothing. The free space is
// statvfs's f_bavail: the blocks left to a user who is not root.
//
// Threads: the caller's; reads only (it makes no folder and writes no log).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_size.h"
#include "migration/copy_items.h"
#include "migration/step_observer.h"
#include "migration/step_result.h"
#include "platform/platform.h"

namespace tarvo {

// The cause of a run that cannot fit (base/text.h): the bytes needed and the
// bytes free, each as byteSizeText, e.g. "needs 3.2 GB, 1.1 GB free".
inline constexpr std::string_view spaceNeededText = "needs {}, {} free";

// The needs of a run from `sourceBundleID` to `targetBundleID`, one per
// target file system, in the order of the steps. Folders that cannot be
// found or listed add nothing here: the steps report them.
//
// `libraryLooks`, when given, gets what the check listed and looked at of
// the Library's two folders (copy_items.h), for the Library step that
// follows at once; none where it could not list them. The stamps step,
// which runs after the Library's copies, looks again.
std::vector<SpaceNeed> spaceNeeded(const Platform& platform, const std::string& sourceBundleID,
                                   const std::string& targetBundleID,
                                   std::optional<FolderLooks>* libraryLooks = nullptr);

// None when every need fits; else the failure of the step whose copies
// would not fit, as a failed copy of the first item it would copy there
// reads, with spaceNeededText as its cause. A need without an item to name
// (only index files) is left to the steps.
StepResult spaceFailure(const std::vector<SpaceNeed>& needs);

}  // namespace tarvo

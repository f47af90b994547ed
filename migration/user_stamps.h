// The user stamps step: copies the user's own stamp files that the target
// lacks, then merges the stamps index (PlistMergeKind::userStamps).
//
// Stamp files are only added: an item under the same name in the target is
// never replaced (the file is skipped), nothing is deleted, and a copy that
// dies part-way leaves nothing under the final name. Nothing copied is undone
// when a later file or the merge fails, and a repeated run converges.
//
// Threads: the caller's (the migration run's); nothing is kept between calls.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "migration/step_context.h"
#include "migration/step_result.h"
#include "platform/platform.h"

namespace tarvo {

inline constexpr std::string_view userStampNamePrefix = "UserDefined";
inline constexpr std::string_view userStampNameSuffix = ".pdf";

// Log lines and messages (base/text.h), paths shown escaped.
inline constexpr std::string_view couldntFindSourceStampsFolderText =
    "Coundn't find source stamps folder at {}";
inline constexpr std::string_view couldntListSourceStampsFolderText =
    "Coundn't list source stamps folder at {}";
inline constexpr std::string_view copyingUserStampText = "Copying user stamp from {} to {}";
// The source, the destination and the error's description.
inline constexpr std::string_view errorCopyingStampText = "Error copying stamp from {} to {}: {}";

// True when `name` begins with "UserDefined" and ends with ".pdf", both
// case-sensitive, the name taken exactly as listed.
bool isUserStampName(std::string_view name);

// The source's stamp files, in listing order. Empty after logging
// couldntFindSourceStampsFolderText with the folder when the folder is
// missing, or couldntListSourceStampsFolderText when it cannot be listed.
std::vector<std::filesystem::path> sourceStampFileURLs(const Platform& platform,
                                                       const std::string& sourceBundleID);

// The names of the stamp files of `folder`, in listing order: empty after logging
// couldntFindSourceStampsFolderText with the folder when nothing is there. An
// Error whose description is couldntListSourceStampsFolderText with the folder
// when the folder is there but the system refuses to show or list it: the step then
// fails rather than merge an index of stamps it could not copy.
Result<std::vector<std::string>> listSourceStamps(const Platform& platform,
                                                  const std::filesystem::path& folder);

// Runs the step. None on success; otherwise the failure (not logged):
// "Error copying stamp from SRC to DST: DESCRIPTION" when a copy fails (later
// files are not tried, the index is not merged; the system's reason is also
// the cause), the listing refusal above, or the merge's failure. The observer
// hears the folders, every candidate and the index.
StepResult mergeUserStamps(const StepContext& context, const std::string& sourceBundleID,
                           const std::string& targetBundleID);

}  // namespace tarvo

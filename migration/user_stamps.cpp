#include "migration/user_stamps.h"

#include <utility>

#include "migration/folder_locations.h"
#include "migration/plist_merge.h"
#include "platform/paths.h"
#include "platform/safe_files.h"

namespace tarvo {

bool isUserStampName(std::string_view name) {
  return name.starts_with(userStampNamePrefix) && name.ends_with(userStampNameSuffix);
}

std::vector<std::filesystem::path> sourceStampFileURLs(const Platform& platform,
                                                       const std::string& sourceBundleID) {
  std::vector<std::filesystem::path> urls;
  const std::filesystem::path folder = sourceStampsURL(platform, sourceBundleID);
  if (!platform.files.itemExists(folder)) {
    platform.log.write(std::string(coundntFindSourceStampsFolderText) + folder.native());
    return urls;
  }
  Result<std::vector<std::string>> names = platform.files.directoryEntries(folder);
  if (!names) {
    // The error only signals the failure; the line names the folder.
    platform.log.write(std::string(coundntListSourceStampsFolderText) + folder.native());
    return urls;
  }
  for (const std::string& name : *names) {
    if (isUserStampName(name)) urls.push_back(appendingPathComponent(folder, name));
  }
  return urls;
}

StepResult mergeUserStamps(const Platform& platform, const std::string& sourceBundleID,
                           const std::string& targetBundleID) {
  // First, so that the folder is made (or the warning logged) even when the
  // source has nothing to copy.
  const std::filesystem::path targetFolder = targetStampsURL(platform, targetBundleID);
  const std::vector<std::filesystem::path> stamps = sourceStampFileURLs(platform, sourceBundleID);

  // Leftovers of an interrupted earlier run never stood under a final name.
  removeStaleTemporaries(platform.files, targetFolder);
  // Durability of the copies without a flush per file, once, also when a
  // later copy failed. A failure here is not the step's: every copy is
  // complete under its name, only perhaps not yet on disk.
  bool copiedAny = false;
  auto syncCopies = [&] {
    if (copiedAny) (void)platform.files.syncFileSystem(targetFolder);
  };
  for (const std::filesystem::path& stamp : stamps) {
    const std::filesystem::path destination = copyDestinationURL(targetFolder, stamp);
    if (platform.files.itemExists(destination)) continue;
    platform.log.write(std::string(copyingUserStampText) + stamp.native() +
                       std::string(stampCopyToText) + destination.native());
    // An item that appeared at the destination meanwhile is kept: skipped.
    Result<CopyOutcome> copied = copyItemSafely(platform.files, stamp, destination);
    if (!copied) {
      syncCopies();
      return std::string(errorCopyingStampText) + stamp.native() + std::string(stampCopyToText) +
             destination.native() + std::string(stampCopyErrorSeparator) +
             copied.error().description;
    }
    if (*copied == CopyOutcome::copied) copiedAny = true;
  }
  syncCopies();

  const std::filesystem::path sourceIndex =
      appendingPathComponent(sourceStampsURL(platform, sourceBundleID), userStampsIndexFileName);
  SourcePlistLoad loaded = loadSourcePlist(platform, PlistMergeKind::userStamps, sourceIndex);
  if (StepResult* finished = std::get_if<StepResult>(&loaded)) return std::move(*finished);
  // Looked up again only now: this may create the folder or warn once more.
  const std::filesystem::path targetIndex =
      appendingPathComponent(targetStampsURL(platform, targetBundleID), userStampsIndexFileName);
  return mergeIntoTargetPlist(platform, PlistMergeKind::userStamps,
                              std::move(std::get<plist::Array>(loaded)), sourceIndex, targetIndex);
}

}  // namespace tarvo

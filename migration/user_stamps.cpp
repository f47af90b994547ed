#include "migration/user_stamps.h"

#include <utility>

#include "migration/folder_locations.h"
#include "migration/copy_items.h"
#include "migration/plist_merge.h"
#include "platform/paths.h"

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
  return mergeUserStamps(platform, sourceBundleID, targetBundleID, StepMode{});
}

StepResult mergeUserStamps(const Platform& platform, const std::string& sourceBundleID,
                           const std::string& targetBundleID, const StepMode& mode) {
  StepObserver* const observer = mode.observer;
  constexpr MigrationStep step = MigrationStep::userStamps;
  const std::filesystem::path plannedFolder =
      stampsLocationURL(platform.files, targetBundleID, targetProductFolderName);
  const bool folderExisted =
      observer == nullptr || platform.files.itemExists(plannedFolder);
  // First, so that the folder is made (or the warning logged) even when the
  // source has nothing to copy.
  const std::filesystem::path targetFolder =
      mode.planOnly ? plannedFolder : targetStampsURL(platform, targetBundleID);
  const std::vector<std::filesystem::path> stamps = sourceStampFileURLs(platform, sourceBundleID);
  if (observer != nullptr) {
    const bool created = !folderExisted && (mode.planOnly || platform.files.itemExists(targetFolder));
    observer->foldersChosen(step, sourceStampsURL(platform, sourceBundleID), targetFolder, created);
  }

  const CopyTexts texts{
      copyingUserStampText, stampCopyToText,
      [](const std::filesystem::path& stamp, const std::filesystem::path& destination,
         const Error& error) {
        return std::string(errorCopyingStampText) + stamp.native() +
               std::string(stampCopyToText) + destination.native() +
               std::string(stampCopyErrorSeparator) + error.description;
      }};
  if (StepResult failed = copyNewItems(platform, mode, step, stamps, targetFolder, texts)) {
    return failed;
  }

  const std::filesystem::path sourceIndex =
      appendingPathComponent(sourceStampsURL(platform, sourceBundleID), userStampsIndexFileName);
  SourcePlistLoad loaded = loadSourcePlist(platform, PlistMergeKind::userStamps, sourceIndex);
  if (StepResult* finished = std::get_if<StepResult>(&loaded)) {
    if (observer != nullptr) {
      IndexChange change{step, sourceIndex,
                         appendingPathComponent(plannedFolder, userStampsIndexFileName),
                         IndexAction::notLoaded, {}, {}};
      change.message = std::string(couldntLoadSourceStampsPlistText) + sourceIndex.native();
      observer->indexDone(change);
    }
    return std::move(*finished);
  }
  // Looked up again only now: this may create the folder or warn once more.
  const std::filesystem::path targetIndex = appendingPathComponent(
      mode.planOnly ? plannedFolder : targetStampsURL(platform, targetBundleID),
      userStampsIndexFileName);
  return mergeIntoTargetPlist(platform, PlistMergeKind::userStamps,
                              std::move(std::get<plist::Array>(loaded)), sourceIndex, targetIndex,
                              mode);
}

}  // namespace tarvo

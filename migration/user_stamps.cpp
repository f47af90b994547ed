/*
 * Brings a source product's own stamp files and their index into the target product's folder.
 * Listing, copying and merging run in that order, and a failure in one ends the step before the
 * next. One listing routine serves both the step and the path query: the step turns a listing
 * error into its failure, while the query logs it and returns an empty list. The observer is told
 * the folders before the listing result is checked, so a refused listing is still reported with
 * its folders.
 */
#include "migration/user_stamps.h"

#include <cstring>
#include <utility>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "migration/copy_items.h"
#include "migration/folder_locations.h"
#include "migration/plist_merge.h"

namespace tarvo {

// The prefix and suffix share no characters, so they cannot overlap in a match: "UserDefined.pdf"
// passes with nothing between them, "UserDefined" alone does not.
bool isUserStampName(std::string_view name) {
  return name.starts_with(userStampNamePrefix) && name.ends_with(userStampNameSuffix);
}

Result<std::vector<std::string>> listSourceStamps(const Platform& platform,
                                                  const std::filesystem::path& folder) {
  const std::string listFailure = formatted(couldntListSourceStampsFolderText, shownPath(folder));
  Result<ItemInfo> info = platform.files.itemInfo(folder);
  if (!info) {
    // Absence is an ordinary empty result; other errors keep their code, from which
    // mergeUserStamps derives the failure's cause.
    if (!isAbsent(info.error())) return Error{listFailure, info.error().code};
    platform.log.write(formatted(couldntFindSourceStampsFolderText, shownPath(folder)));
    return std::vector<std::string>();
  }
  Result<std::vector<std::string>> names = platform.files.directoryEntries(folder);
  // A folder that vanishes after the look above ends here as an error, not as an empty list.
  if (!names) return Error{listFailure, names.error().code};
  std::erase_if(*names, [](const std::string& name) { return !isUserStampName(name); });
  return names;
}

std::vector<std::filesystem::path> sourceStampFileURLs(const Platform& platform,
                                                       const std::string& sourceBundleID) {
  std::vector<std::filesystem::path> urls;
  const std::filesystem::path folder = sourceStampsURL(platform, sourceBundleID);
  Result<std::vector<std::string>> names = listSourceStamps(platform, folder);
  if (!names) {
    // The error only signals the failure; the line names the folder.
    platform.log.write(names.error().description);
    return urls;
  }
  for (const std::string& name : *names) urls.push_back(appendingPathComponent(folder, name));
  return urls;
}

StepResult mergeUserStamps(const StepContext& context, const std::string& sourceBundleID,
                           const std::string& targetBundleID) {
  const Platform& platform = context.platform;
  StepObserver& observer = context.observer;
  constexpr MigrationStep step = MigrationStep::userStamps;
  const std::filesystem::path plannedFolder =
      stampsLocationURL(platform.files, targetBundleID, targetProductFolderName);
  // Must be read before targetStampsURL, which may make the folder: absent here and present
  // afterwards is what the observer hears as newly made.
  const bool folderExisted = platform.files.itemExists(plannedFolder);
  // First, so that the folder is made (or the warning logged) even when the
  // source has nothing to copy.
  const std::filesystem::path targetFolder = targetStampsURL(platform, targetBundleID);
  const std::filesystem::path sourceFolder = sourceStampsURL(platform, sourceBundleID);
  Result<std::vector<std::string>> stamps = listSourceStamps(platform, sourceFolder);
  observer.foldersChosen(step, sourceFolder, targetFolder,
                         !folderExisted && platform.files.itemExists(targetFolder));
  if (!stamps) {
    const int code = stamps.error().code;
    // Code 0 means no system reason is known; strerror(0) would still give a text, and the user
    // would see it as a cause.
    return StepFailure(stamps.error().description, code != 0 ? std::strerror(code) : "");
  }

  const CopyTexts texts{copyingUserStampText,
                        [](const std::filesystem::path& stamp,
                           const std::filesystem::path& destination, const Error& error) {
                          return StepFailure(formatted(errorCopyingStampText, shownPath(stamp),
                                                       shownPath(destination), error.description),
                                             causeOf(error));
                        }};
  // An empty list does not end the step: the index is still loaded and merged.
  if (StepResult failed = copyNewItems(context, step, sourceFolder, *stamps, targetFolder, texts)) {
    return failed;
  }

  const std::filesystem::path sourceIndex =
      appendingPathComponent(sourceStampsURL(platform, sourceBundleID), userStampsIndexFileName);
  SourcePlistLoad loaded = loadSourcePlist(platform, PlistMergeKind::userStamps, sourceIndex);
  if (StepResult* finished = std::get_if<StepResult>(&loaded)) {
    // The target path is built from plannedFolder, since another targetStampsURL call could create
    // the folder or repeat its warning just to fill in this report.
    IndexChange change{step,
                       sourceIndex,
                       appendingPathComponent(plannedFolder, userStampsIndexFileName),
                       IndexAction::notLoaded,
                       {},
                       {},
                       formatted(couldntLoadSourceStampsPlistText, shownPath(sourceIndex)),
                       {}};
    observer.indexTaken(std::move(change));
    // `finished` points into `loaded`, so without the explicit move the result would be copied.
    return std::move(*finished);
  }
  // Looked up again only now: this may create the folder or warn once more.
  const std::filesystem::path targetIndex =
      appendingPathComponent(targetStampsURL(platform, targetBundleID), userStampsIndexFileName);
  return mergeIntoTargetPlist(context, PlistMergeKind::userStamps,
                              std::move(std::get<plist::Array>(loaded)), sourceIndex, targetIndex);
}

}  // namespace tarvo

#include "migration/library_items.h"

#include <utility>

#include "migration/folder_locations.h"
#include "migration/copy_items.h"
#include "migration/plist_merge.h"
#include "platform/paths.h"

namespace tarvo {

bool isLibraryPDFName(std::string_view name) { return name.ends_with(libraryPDFNameSuffix); }

std::vector<std::filesystem::path> sourceLibraryPDFURLs(const Platform& platform,
                                                        const std::string& sourceBundleID) {
  std::vector<std::filesystem::path> urls;
  std::optional<std::filesystem::path> folder = sourceLibraryFolderURL(platform, sourceBundleID);
  if (!folder) return urls;
  Result<std::vector<std::string>> names = platform.files.directoryEntries(*folder);
  // A folder that cannot be listed gives no PDFs; the manifest merge still runs.
  if (!names) return urls;
  for (const std::string& name : *names) {
    if (isLibraryPDFName(name)) urls.push_back(appendingPathComponent(*folder, name));
  }
  return urls;
}

StepResult copyLibraryItems(const Platform& platform, const std::string& sourceBundleID,
                            const std::string& targetBundleID) {
  return copyLibraryItems(platform, sourceBundleID, targetBundleID, StepMode{});
}

StepResult copyLibraryItems(const Platform& platform, const std::string& sourceBundleID,
                            const std::string& targetBundleID, const StepMode& mode) {
  StepObserver* const observer = mode.observer;
  constexpr MigrationStep step = MigrationStep::library;
  // Only asked when someone is told whether the local folder was created.
  const std::filesystem::path localTarget =
      supportLibraryLocationURL(platform.files, targetBundleID, targetProductFolderName);
  const bool localTargetExisted =
      observer == nullptr || mode.planOnly || platform.files.itemExists(localTarget);
  std::optional<std::filesystem::path> targetFolder =
      mode.planOnly ? libraryFolderURL(platform, targetBundleID, targetICloudContainerName,
                                       plannedTargetSupportLibraryURL)
                    : targetLibraryFolderURL(platform, targetBundleID);
  if (!targetFolder) return std::string(cantFindTargetLibraryFolderText) + targetBundleID;
  std::optional<std::filesystem::path> sourceFolder =
      sourceLibraryFolderURL(platform, sourceBundleID);
  if (!sourceFolder) return std::string(cantFindSourceLibraryFolderText) + sourceBundleID;
  if (observer != nullptr) {
    const bool created = mode.planOnly ? !platform.files.itemExists(*targetFolder)
                                       : (*targetFolder == localTarget && !localTargetExisted);
    observer->foldersChosen(step, *sourceFolder, *targetFolder, created);
  }

  const CopyTexts texts{
      copyingLibraryPDFText, libraryCopyToText,
      [](const std::filesystem::path& pdf, const std::filesystem::path& destination, const Error&) {
        // The platform's error is not part of this step's message.
        return std::string(cantCopyLibraryItemText) + pdf.native() +
               std::string(libraryCopyToText) + destination.native();
      }};
  if (StepResult failed = copyNewItems(platform, mode, step,
                                       sourceLibraryPDFURLs(platform, sourceBundleID),
                                       *targetFolder, texts)) {
    return failed;
  }

  const std::filesystem::path sourceManifest =
      appendingPathComponent(*sourceFolder, libraryManifestFileName);
  const std::filesystem::path targetManifest =
      appendingPathComponent(*targetFolder, libraryManifestFileName);
  SourcePlistLoad loaded = loadSourcePlist(platform, PlistMergeKind::library, sourceManifest);
  if (StepResult* finished = std::get_if<StepResult>(&loaded)) {
    if (observer != nullptr) {
      IndexChange change{step, sourceManifest, targetManifest, IndexAction::notLoaded, {}, {}};
      change.message = finished->value_or(std::string(couldntFindSourceLibraryManifestText) +
                                          sourceManifest.native());
      observer->indexDone(change);
    }
    return std::move(*finished);
  }
  return mergeIntoTargetPlist(platform, PlistMergeKind::library,
                              std::move(std::get<plist::Array>(loaded)), sourceManifest,
                              targetManifest, mode);
}

}  // namespace tarvo

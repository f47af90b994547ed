/*
 * Brings the source's Library PDFs and then its manifest into the target's Library.
 * copyLibraryItems chooses the two folders, gets the PDF names from an earlier look or a fresh
 * listing, has copyNewItems copy them, and merges the manifest last. The order matters: a failed
 * copy returns before the manifest is loaded, so the target's manifest is not merged with entries
 * for PDFs that did not arrive. The observer is told of the folders before the copies begin.
 */
#include "migration/library_items.h"

#include <cerrno>
#include <utility>

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "migration/copy_items.h"
#include "migration/folder_locations.h"
#include "migration/plist_merge.h"

namespace tarvo {

// The name ".pdf" alone matches too, while "Plan.PDF" does not.
bool isLibraryPDFName(std::string_view name) { return name.ends_with(libraryPDFNameSuffix); }

Result<std::vector<std::string>> listSourceLibraryPDFs(const Platform& platform,
                                                       const std::filesystem::path& sourceFolder) {
  Result<std::vector<std::string>> names = platform.files.directoryEntries(sourceFolder);
  if (!names) {
    // Gone meanwhile, or a file where the folder should be: nothing to list.
    if (names.error().code == ENOTDIR ||
        (isAbsent(names.error()) && !platform.files.itemExists(sourceFolder))) {
      // An "absent" error is believed only after a second look finds nothing at the path. If
      // something still stands there, the error goes to the caller, so that an unreadable folder
      // is not taken for an empty one.
      return std::vector<std::string>();
    }
    return names.error();
  }
  // Removes in place and keeps the listing order of what remains, which is also the order of the
  // copies.
  std::erase_if(*names, [](const std::string& name) { return !isLibraryPDFName(name); });
  return names;
}

std::vector<std::filesystem::path> sourceLibraryPDFURLs(const Platform& platform,
                                                        const std::string& sourceBundleID) {
  std::vector<std::filesystem::path> urls;
  std::optional<std::filesystem::path> folder = sourceLibraryFolderURL(platform, sourceBundleID);
  if (!folder) return urls;
  // Lists the folder anew on each call, so the answer can differ from what the step copies later.
  Result<std::vector<std::string>> names = listSourceLibraryPDFs(platform, *folder);
  // A folder that cannot be listed gives no PDFs here; the step itself fails.
  if (!names) return urls;
  for (const std::string& name : *names) urls.push_back(appendingPathComponent(*folder, name));
  return urls;
}

StepResult copyLibraryItems(const StepContext& context, const std::string& sourceBundleID,
                            const std::string& targetBundleID, std::optional<FolderLooks>* looked) {
  const Platform& platform = context.platform;
  StepObserver& observer = context.observer;
  constexpr MigrationStep step = MigrationStep::library;
  const std::filesystem::path localTarget =
      supportLibraryLocationURL(platform.files, targetBundleID, targetProductFolderName);
  // Has to come before targetLibraryFolderURL, which may create this very folder; afterwards the
  // answer would be true either way.
  const bool localTargetExisted = platform.files.itemExists(localTarget);
  std::optional<std::filesystem::path> targetFolder =
      targetLibraryFolderURL(platform, targetBundleID);
  if (!targetFolder) return formatted(cantFindTargetLibraryFolderText, targetBundleID);
  std::optional<std::filesystem::path> sourceFolder =
      sourceLibraryFolderURL(platform, sourceBundleID);
  // The target was looked up first, so its local folder may already have been created when the
  // step fails here; it stays.
  if (!sourceFolder) return formatted(cantFindSourceLibraryFolderText, sourceBundleID);
  // The last argument is true only when the local folder was chosen and was missing before. With
  // an iCloud target it is false, even if no local folder exists.
  observer.foldersChosen(step, *sourceFolder, *targetFolder,
                         *targetFolder == localTarget && !localTargetExisted);

  // Listed once, for the copies and the manifest alike: by the look before
  // the step where that was of these two folders.
  FolderLooks* looks = looked != nullptr && *looked && (*looked)->sourceFolder == *sourceFolder &&
                               (*looked)->targetFolder == *targetFolder
                           ? &**looked
                           : nullptr;
  // Moving the names out leaves looks->names unspecified; copyNewItems gets them through its own
  // parameter and uses `looks` for the first looks and the target's names.
  Result<std::vector<std::string>> pdfs =
      looks != nullptr ? Result<std::vector<std::string>>(std::move(looks->names))
                       : listSourceLibraryPDFs(platform, *sourceFolder);
  if (!pdfs) {
    // Found, but the system will not list it: the cause says so.
    return StepFailure(
        formatted(cantFindSourceLibraryFolderText, sourceBundleID),
        formatted(sourceFolderNotListedText, shownPath(*sourceFolder), causeOf(pdfs.error())));
  }
  const CopyTexts texts{
      copyingLibraryPDFText, [](const std::filesystem::path& pdf,
                                const std::filesystem::path& destination, const Error& error) {
        // The platform's error is not part of this step's message: it is its cause.
        return StepFailure(
            formatted(cantCopyLibraryItemText, shownPath(pdf), shownPath(destination)),
            causeOf(error));
      }};
  StepResult failed =
      copyNewItems(context, step, *sourceFolder, *pdfs, *targetFolder, texts, looks);
  // `looks` points into this optional, so the reset must wait until copyNewItems has returned, and
  // `looks` must not be used after it. It is done on failure as well.
  if (looked != nullptr) looked->reset();  // all it held is taken or out of date
  if (failed) return failed;
  // Clearing alone would keep the vector's capacity; the names of a large Library are let go
  // before the manifest is loaded.
  pdfs->clear();
  pdfs->shrink_to_fit();

  const std::filesystem::path sourceManifest =
      appendingPathComponent(*sourceFolder, libraryManifestFileName);
  const std::filesystem::path targetManifest =
      appendingPathComponent(*targetFolder, libraryManifestFileName);
  SourcePlistLoad loaded = loadSourcePlist(platform, PlistMergeKind::library, sourceManifest);
  // A StepResult here means the step ends without a merge: holding a failure, or empty when there
  // is no source manifest to merge, which counts as success.
  if (StepResult* finished = std::get_if<StepResult>(&loaded)) {
    IndexChange change{step, sourceManifest, targetManifest, IndexAction::notLoaded, {}, {}, {},
                       {}};
    if (*finished) {
      // Copied, not moved, because *finished is still returned below with its message and cause.
      change.message = (*finished)->message;
      change.cause = (*finished)->cause;
    } else {
      change.message = formatted(couldntFindSourceLibraryManifestText, shownPath(sourceManifest));
    }
    observer.indexTaken(std::move(change));
    return std::move(*finished);
  }
  // Reached only when no copy failed and the manifest loaded; the merge's own result becomes the
  // step's.
  return mergeIntoTargetPlist(context, PlistMergeKind::library,
                              std::move(std::get<plist::Array>(loaded)), sourceManifest,
                              targetManifest);
}

}  // namespace tarvo

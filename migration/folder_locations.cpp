/*
 * Turns a bundle identifier into the Library and stamps folders of the source and target
 * applications. The builders append names and put nothing on disk; the lookups call them and then
 * ask the file system what stands there. Both Library lookups go through libraryFolderURL, which
 * prefers the iCloud folder and calls the local lookup passed to it only when iCloud offers none.
 * Source and target differ in the container and product names they pass, and in that the target's
 * local lookups create a missing folder.
 */
#include "migration/folder_locations.h"

#include "base/paths.h"
#include "base/shown_name.h"
#include "base/text.h"
#include "discovery/installed_apps.h"

namespace tarvo {

namespace {

// The part that the Library and stamps paths share, so that both stand side by side in the same
// product folder. The bundle identifier decides only the container; the product name comes from
// the caller.
std::filesystem::path productFolderURL(FileSystem& files, const std::string& bundleID,
                                       std::string_view productFolderName) {
  std::filesystem::path url = containerDataURL(files, bundleID);
  url = appendingPathComponent(url, libraryFolderName);
  url = appendingPathComponent(url, applicationSupportFolderName);
  return appendingPathComponent(url, productFolderName);
}

}  // namespace

std::filesystem::path supportLibraryLocationURL(FileSystem& files, const std::string& bundleID,
                                                std::string_view productFolderName) {
  // The name "Library" occurs twice in the result: once as the container's own folder and once
  // inside the product folder, as in DATA/Library/Application Support/Dravik/Library.
  return appendingPathComponent(productFolderURL(files, bundleID, productFolderName),
                                libraryFolderName);
}

std::filesystem::path stampsLocationURL(FileSystem& files, const std::string& bundleID,
                                        std::string_view productFolderName) {
  return appendingPathComponent(productFolderURL(files, bundleID, productFolderName),
                                stampsFolderName);
}

std::filesystem::path mobileDocumentsLocationURL(FileSystem& files) {
  return appendingPathComponent(appendingPathComponent(files.homeDirectory(), libraryFolderName),
                                mobileDocumentsFolderName);
}

std::filesystem::path iCloudLibraryLocationURL(const std::filesystem::path& mobileDocuments,
                                               std::string_view containerFolderName) {
  return appendingPathComponent(appendingPathComponent(mobileDocuments, containerFolderName),
                                libraryFolderName);
}

std::filesystem::path copyDestinationURL(const std::filesystem::path& targetFolder,
                                         const std::filesystem::path& item) {
  // The last name of the item's path, without building a path of it.
  const std::string& text = item.native();
  // For "/a/b/Plan.pdf" the last slash is at 4, so the name starts at 5 and is "Plan.pdf"; text
  // without a slash is taken whole. An item path that ends in a slash would give an empty name, so
  // callers pass paths without one.
  const std::size_t slash = text.rfind('/');
  return appendingPathComponent(targetFolder, slash == std::string::npos
                                                  ? std::string_view(text)
                                                  : std::string_view(text).substr(slash + 1));
}

std::optional<std::filesystem::path> mobileDocumentsURL(const Platform& platform) {
  // Signed out: the folder on disk does not matter and is not looked at.
  if (!platform.accounts.ubiquityIdentityPresent()) return std::nullopt;
  std::filesystem::path url = mobileDocumentsLocationURL(platform.files);
  // The answer is an optional: no answer counts the same as "not a folder", and the callers then
  // fall back to the local Library.
  if (platform.files.isDirectory(url) != std::optional<bool>(true)) return std::nullopt;
  return url;
}

std::optional<std::filesystem::path> libraryFolderURL(const Platform& platform,
                                                      const std::string& bundleID,
                                                      std::string_view containerFolderName,
                                                      LocalLibraryLookup localFallback) {
  // An empty root skips the iCloud form altogether, so a signed-out user gets the local lookup's
  // answer directly.
  if (std::optional<std::filesystem::path> iCloudRoot = mobileDocumentsURL(platform)) {
    std::filesystem::path candidate = iCloudLibraryLocationURL(*iCloudRoot, containerFolderName);
    // Links followed, as the system's own existence test does: a link that
    // leads nowhere is no Library, and the local one is used.
    const Result<ItemInfo> found = platform.files.fileInfo(candidate);
    // Only an error that means "absent" leads on to the local folder. With another error, such as
    // a refused permission, the iCloud path is still returned, so the trouble shows when that
    // folder is used instead of the step quietly working on a different Library.
    if (found || !isAbsent(found.error())) return candidate;
  }
  // Reached only without an iCloud Library. This keeps the target's fallback from creating a local
  // folder that nobody would use.
  return localFallback(platform, bundleID);
}

std::optional<std::filesystem::path> sourceSupportLibraryURL(const Platform& platform,
                                                             const std::string& bundleID) {
  std::filesystem::path url =
      supportLibraryLocationURL(platform.files, bundleID, sourceProductFolderName);
  if (!platform.files.itemExists(url)) return std::nullopt;
  return url;
}

std::optional<std::filesystem::path> targetSupportLibraryURL(const Platform& platform,
                                                             const std::string& bundleID) {
  std::filesystem::path url =
      supportLibraryLocationURL(platform.files, bundleID, targetProductFolderName);
  // Tested before creating, so a folder that already stands there is returned without a call that
  // writes.
  if (platform.files.itemExists(url)) return url;
  if (!platform.files.createDirectories(url)) {
    // The error's own text is not part of the line.
    platform.log.write(formatted(couldntCreateTargetLibraryFolderText, shownPath(url)));
    return std::nullopt;
  }
  return url;
}

std::optional<std::filesystem::path> sourceLibraryFolderURL(const Platform& platform,
                                                            const std::string& bundleID) {
  return libraryFolderURL(platform, bundleID, sourceICloudContainerName, sourceSupportLibraryURL);
}

std::optional<std::filesystem::path> targetLibraryFolderURL(const Platform& platform,
                                                            const std::string& bundleID) {
  // May write to the disk through its fallback. A caller that wants to know whether the local
  // folder was there before has to look first, as copyLibraryItems does.
  return libraryFolderURL(platform, bundleID, targetICloudContainerName, targetSupportLibraryURL);
}

std::filesystem::path sourceStampsURL(const Platform& platform, const std::string& bundleID) {
  return stampsLocationURL(platform.files, bundleID, sourceProductFolderName);
}

std::filesystem::path targetStampsURL(const Platform& platform, const std::string& bundleID) {
  std::filesystem::path url = stampsLocationURL(platform.files, bundleID, targetProductFolderName);
  // The order of the two tests matters: creation is tried only when nothing stands at the path,
  // and the warning is written only when that attempt fails.
  if (!platform.files.itemExists(url) && !platform.files.createDirectories(url)) {
    // Still returned: the copies into it then fail with their own message.
    platform.log.write(formatted(couldntCreateTargetStampsFolderText, shownPath(url)));
  }
  return url;
}

}  // namespace tarvo

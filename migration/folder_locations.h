// Where the source and target applications keep their Library items and their
// user stamps, for the current user.
//
// Locations are built one name at a time (appendingPathComponent) from the
// home folder or from containerDataURL(bundle identifier). The bundle
// identifier only chooses the container: the product folder ("Dravik",
// "Tarvo PDF Pro") and the iCloud container folder are fixed, whatever edition
// the identifier belongs to.
//
// Two kinds of operation:
//  - pure builders (...LocationURL, copyDestinationURL) compute a location and
//    never look at the file system;
//  - lookups (the rest) test the file system on every call (nothing is
//    cached), and the two target-side local lookups create their folder when
//    it is missing.
//
// The lookups log only the two creation-failure lines below, through
// platform.log. Threads: the caller's; the services' own rules apply.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarvo {

// Fixed folder names.
inline constexpr std::string_view libraryFolderName = "Library";
inline constexpr std::string_view applicationSupportFolderName = "Application Support";
inline constexpr std::string_view sourceProductFolderName = "Dravik";
inline constexpr std::string_view targetProductFolderName = "Tarvo PDF Pro";
inline constexpr std::string_view stampsFolderName = "Stamps";
inline constexpr std::string_view mobileDocumentsFolderName = "Mobile Documents";
inline constexpr std::string_view sourceICloudContainerName = "Q3WX8RZ2MB~com~quendale~Dravik";
inline constexpr std::string_view targetICloudContainerName = "iCloud~com~brevan~TarvoPDFPro";

// Log lines (base/text.h), the path shown escaped.
inline constexpr std::string_view couldntCreateTargetLibraryFolderText =
    "Couldn't create target Library folder at {}";
inline constexpr std::string_view couldntCreateTargetStampsFolderText =
    "WARNING: Couldn't create target stamps folder at {}";

// ---- Pure builders -------------------------------------------------------

// DATA/"Library"/"Application Support"/PRODUCT/"Library" for the bundle's
// container DATA.
std::filesystem::path supportLibraryLocationURL(FileSystem& files, const std::string& bundleID,
                                                std::string_view productFolderName);
// DATA/"Library"/"Application Support"/PRODUCT/"Stamps".
std::filesystem::path stampsLocationURL(FileSystem& files, const std::string& bundleID,
                                        std::string_view productFolderName);
// HOME/"Library"/"Mobile Documents".
std::filesystem::path mobileDocumentsLocationURL(FileSystem& files);
// ICLOUD_ROOT/CONTAINER/"Library".
std::filesystem::path iCloudLibraryLocationURL(const std::filesystem::path& mobileDocuments,
                                               std::string_view containerFolderName);
// Where an item copied into `targetFolder` lands: the folder with the item's
// last path component appended.
std::filesystem::path copyDestinationURL(const std::filesystem::path& targetFolder,
                                         const std::filesystem::path& item);

// ---- Lookups ---------------------------------------------------------------

// The user's iCloud containers root: none when the user is not signed in to
// iCloud (platform.accounts; the file system is then not looked at), or when HOME/Library/
// "Mobile Documents" is missing or not a folder.
std::optional<std::filesystem::path> mobileDocumentsURL(const Platform& platform);

// A local Library lookup: sourceSupportLibraryURL or targetSupportLibraryURL.
using LocalLibraryLookup = std::optional<std::filesystem::path> (*)(const Platform&,
                                                                    const std::string&);

// The iCloud form ICLOUD_ROOT/CONTAINER/"Library" when the iCloud root exists
// and an item of any kind stands there (never created); otherwise whatever
// `localFallback(platform, bundleID)` answers.
std::optional<std::filesystem::path> libraryFolderURL(const Platform& platform,
                                                      const std::string& bundleID,
                                                      std::string_view containerFolderName,
                                                      LocalLibraryLookup localFallback);

// The source's local Library folder when an item of any kind stands there;
// none, silently, otherwise.
std::optional<std::filesystem::path> sourceSupportLibraryURL(const Platform& platform,
                                                             const std::string& bundleID);
// The target's local Library folder, created with its parents when nothing
// stands there. None after logging couldntCreateTargetLibraryFolderText with
// the path when the creation fails. A plain file there counts as existing.
std::optional<std::filesystem::path> targetSupportLibraryURL(const Platform& platform,
                                                             const std::string& bundleID);

// libraryFolderURL with the source's container name and sourceSupportLibraryURL.
std::optional<std::filesystem::path> sourceLibraryFolderURL(const Platform& platform,
                                                            const std::string& bundleID);
// libraryFolderURL with the target's container name and targetSupportLibraryURL.
std::optional<std::filesystem::path> targetLibraryFolderURL(const Platform& platform,
                                                            const std::string& bundleID);

// The source's stamps folder, whether or not it exists (nothing is looked at).
std::filesystem::path sourceStampsURL(const Platform& platform, const std::string& bundleID);
// The target's stamps folder, created with its parents when nothing stands
// there; always returned, also after logging
// couldntCreateTargetStampsFolderText with the path when the creation fails.
std::filesystem::path targetStampsURL(const Platform& platform, const std::string& bundleID);

}  // namespace tarvo

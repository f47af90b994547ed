// Which catalogue applications are installed for this user.
//
// An application counts as installed when the workspace knows a bundle for
// its identifier, the bundle opens and has an information dictionary, and the
// application's preferences file exists inside its container.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "discovery/app_info.h"
#include "platform/platform.h"
#include "plist/plist.h"

namespace tarvo {

// HOME/Library/Containers/BUNDLE_ID/Data: the application's container data
// folder, whether or not it exists. The identifier is one component, exactly
// as passed.
std::filesystem::path containerDataURL(FileSystem& files, const std::string& bundleID);

// One record per identifier of `bundleIDs` that is installed, in list order.
// Every call looks afresh. Logs only what findPrefsURL logs.
std::vector<AppInfoRef> findInstalledApps(const Platform& platform,
                                          const std::vector<std::string>& bundleIDs);

// containerDataURL/Library/Preferences/BUNDLE_ID.plist when it exists. None,
// silently, when the Preferences folder is missing or not a folder; none with
// the log line "Couldn't find prefs at PATH" when the folder exists but the
// file does not.
std::optional<std::filesystem::path> findPrefsURL(const Platform& platform,
                                                  const std::string& bundleID);

// CFBundleName + editionSuffix(CFBundleIdentifier) + " (" +
// CFBundleShortVersionString + ")", for example "Dravik (Mac App Store) (13.0)".
//
// A bundle's dictionary is outside input, so the name never fails and the
// application is never hidden for it. A key counts as present when it holds a
// non-empty string, or a number (an integer as its decimal digits, a real in
// its shortest decimal form). A missing name (absent, empty, or of another
// kind) becomes the product family of the bundle's own identifier:
// sourceProductName for "com.quendale." identifiers, targetProductName for
// "com.brevan." ones, else "Unknown". A missing identifier gives no edition
// suffix; a missing version drops the " (VERSION)" part.
std::string makeDisplayName(const plist::Dictionary& infoDictionary);

}  // namespace tarvo

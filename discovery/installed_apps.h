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
#include "platform/plist.h"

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
// CFBundleShortVersionString + ")".
std::string makeDisplayName(const plist::Dictionary& infoDictionary);

}  // namespace tarvo

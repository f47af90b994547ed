// The information dictionary of an application bundle: the one place where
// a bundle's Contents/Info.plist is read, for the workspace's lookups and for
// the running applications alike.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/file_system.h"
#include "plist/plist.h"

namespace tarvo {

inline constexpr std::string_view bundleIdentifierKey = "CFBundleIdentifier";
inline constexpr std::string_view bundleExecutableKey = "CFBundleExecutable";

// BUNDLE/"Contents"/"Info.plist".
std::filesystem::path infoPlistURL(const std::filesystem::path& bundle);

// The bundle's Contents/Info.plist, read through `files` as a file of at most
// plist::maxFileSize bytes, when it parses with a dictionary root; none when
// it is missing, unreadable, too large, damaged or of another root.
std::optional<plist::Dictionary> readInfoDictionary(FileSystem& files,
                                                    const std::filesystem::path& bundle);

// The string under `key` in `info`; none when the key is missing or holds
// anything but a string. Refers into `info`.
std::optional<std::string_view> infoString(const plist::Dictionary& info, std::string_view key);

}  // namespace tarvo

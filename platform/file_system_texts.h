// The texts of the file system's errors, shared by the real file system and
// the planning one, so that a plan's reason for a refusal reads like the
// run's. Internal to platform/. Each "{}" takes a path (formatted, base/
// text.h); errorFromErrno then adds ": " and the system's cause.
#pragma once

#include <string_view>

namespace tarvo::fileSystemTexts {

inline constexpr std::string_view listFailedText = "Couldn't list the folder {}";
inline constexpr std::string_view lookFailedText = "Couldn't look at {}";
inline constexpr std::string_view openFailedText = "Couldn't open {}";
inline constexpr std::string_view readFailedText = "Couldn't read {}";
inline constexpr std::string_view notRegularFileText = "{} is not a regular file";
inline constexpr std::string_view createFolderFailedText = "Couldn't create the folder {}";
inline constexpr std::string_view copyFailedText = "Couldn't copy {}";
inline constexpr std::string_view copyUnsupportedKindText =
    "Couldn't copy {} (only files, folders and links are copied)";
inline constexpr std::string_view copyNestedTooDeeplyText =
    "Couldn't copy {}: its folders are nested too deeply";
inline constexpr std::string_view createCopyFailedText = "Couldn't create the copy of {}";
inline constexpr std::string_view copyContentsFailedText = "Couldn't copy the contents of {}";
inline constexpr std::string_view finishCopyFailedText = "Couldn't finish the copy of {}";
inline constexpr std::string_view writeFailedText = "Couldn't write {}";
// The real file system names both ends of a move; a plan, which refuses a
// move before it is tried, names the item moved.
inline constexpr std::string_view moveFailedText = "Couldn't move {} to {}";
inline constexpr std::string_view moveItemFailedText = "Couldn't move {}";
inline constexpr std::string_view changedSinceReadText = "{} changed since it was read";
inline constexpr std::string_view removeFailedText = "Couldn't remove {}";
inline constexpr std::string_view flushFailedText = "Couldn't flush {}";

}  // namespace tarvo::fileSystemTexts

// The texts of the file system's errors, shared by the real file system and
// the planning one, so that a plan's reason for a refusal reads like the
// run's. Internal to platform/. Each text goes with the path (or the two
// paths) of the operation; errorFromErrno then adds ": " and the system's
// cause.
#pragma once

#include <string_view>

namespace tarvo::fileSystemTexts {

inline constexpr std::string_view listFailedText = "Couldn't list the folder ";
inline constexpr std::string_view lookFailedText = "Couldn't look at ";
inline constexpr std::string_view openFailedText = "Couldn't open ";
inline constexpr std::string_view readFailedText = "Couldn't read ";
inline constexpr std::string_view notRegularFileText = " is not a regular file";
inline constexpr std::string_view createFolderFailedText = "Couldn't create the folder ";
inline constexpr std::string_view copyFailedText = "Couldn't copy ";
inline constexpr std::string_view createCopyFailedText = "Couldn't create the copy of ";
inline constexpr std::string_view copyContentsFailedText = "Couldn't copy the contents of ";
inline constexpr std::string_view finishCopyFailedText = "Couldn't finish the copy of ";
inline constexpr std::string_view unsupportedKindText = " (only files, folders and links are copied)";
inline constexpr std::string_view nestedTooDeeplyText = ": its folders are nested too deeply";
inline constexpr std::string_view writeFailedText = "Couldn't write ";
inline constexpr std::string_view moveFailedText = "Couldn't move ";
inline constexpr std::string_view moveToText = " to ";
inline constexpr std::string_view removeFailedText = "Couldn't remove ";
inline constexpr std::string_view flushFailedText = "Couldn't flush ";

}  // namespace tarvo::fileSystemTexts

// The index-file merge that the Library and the user stamps steps end with.
//
// An index is a property-list file whose root is an array. The merge keeps
// what the target lists, in its order, and appends what only the source
// lists. When the target index does not load, the source file is copied to
// its place whole instead (byte for byte, in its own format), which succeeds
// only where nothing stands: a damaged target index is kept, and the step
// fails.
//
// Calling order: loadSourcePlist on SOURCE_FOLDER/indexFileName(kind); when it
// is finished, the step returns that; otherwise mergeIntoTargetPlist with the
// list, whose result is the step's result.
//
// No platform error text reaches a log line or a message here. Files are
// never half-written: the whole-file copy goes through copyItemSafely (and,
// like a plain copy, never replaces an item that stands at the target), and
// the merged index replaces the old one atomically.
//
// Threads: the caller's, and for a long merged list (4,096 entries or more)
// a second one, "describing", that writes the "New plist is" line while the
// caller's thread writes the merged index; mergeIntoTargetPlist returns once
// both are done. Nothing is kept between calls.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "migration/step_context.h"
#include "migration/step_result.h"
#include "platform/platform.h"
#include "plist/plist.h"

namespace tarvo {

enum class PlistMergeKind { library, userStamps };

inline constexpr std::string_view libraryManifestFileName = "libraryManifest.plist";
inline constexpr std::string_view userStampsIndexFileName = "userDefinedStamps.plist";

// Log lines and messages (base/text.h), paths shown escaped.
inline constexpr std::string_view couldntFindSourceLibraryManifestText =
    "Couldn't find source Library manifest at {}";
inline constexpr std::string_view couldntLoadSourceLibraryPlistText =
    "Couldn't load source library plist at {}";
inline constexpr std::string_view couldntLoadSourceStampsPlistText =
    "Couldn't load source stamps plist at {}";
// Two lines, written at once.
inline constexpr std::string_view couldntLoadTargetLibraryPlistText =
    "NOTE: Couldn't load target library plist at {}.\nCopying into this location";
inline constexpr std::string_view couldntLoadTargetStampsPlistText =
    "NOTE: Couldn't load target stamps plist at {}.\nCopying into this location";
// The source index and the target index.
inline constexpr std::string_view couldntCopyLibraryPlistText =
    "ERROR: Couldn't copy library plist from {} to {}";
inline constexpr std::string_view couldntCopyUserStampsPlistText =
    "ERROR: Couldn't copy user stamps plist from {} to {}";
inline constexpr std::string_view couldntSaveLibraryPlistText =
    "ERROR: Couldn't save target plist for library at {}";
inline constexpr std::string_view couldntSaveUserStampsPlistText =
    "ERROR: Couldn't save target plist for user stamps at {}";
// The value is the merged set's description, written in pieces.
inline constexpr std::string_view newPlistIsText = "New plist is {}";
inline constexpr std::string_view targetChangedText =
    "NOTE: The target index at {} changed while it was merged; reading and merging it again";

// "libraryManifest.plist" or "userDefinedStamps.plist".
std::string_view indexFileName(PlistMergeKind kind);

// The elements of the property-list file at `url`, in file order (XML or
// binary). Fails (the Error only signals it) when the file is missing or
// unreadable, is not a property list, or its root is not an array.
// `eachElement`, when given, hears each element of an XML file's root array
// as soon as it is read (see plist::ReadObservers), also when the file
// turns out to fail.
Result<plist::Array> loadPlistArray(
    FileSystem& files, const std::filesystem::path& url,
    const std::function<void(const plist::Value&)>& eachElement = {});

// Either the loaded source list, with which the caller goes on, or a finished
// step result, which the caller's step returns at once.
using SourcePlistLoad = std::variant<plist::Array, StepResult>;

// library: absent -> logs couldntFindSourceLibraryManifestText with the
// path, finished with success; there but unreadable (also when the system
// refuses to say whether it is there) -> finished with the message
// couldntLoadSourceLibraryPlistText with the path (not logged), the reason as
// cause. userStamps: absent or unreadable -> logs
// couldntLoadSourceStampsPlistText with the path, finished with success.
SourcePlistLoad loadSourcePlist(const Platform& platform, PlistMergeKind kind,
                                const std::filesystem::path& sourceIndexURL);

// Merges `sourceList` into the target index, or, when the target index does
// not load, logs the kind's note (couldntLoadTargetLibraryPlistText or
// couldntLoadTargetStampsPlistText with the target path, in one write) and
// copies the source file whole (failing, without replacing, when an item
// stands at the target). After a merge logs newPlistIsText with the merged
// set's description (on the thread "describing", see above, for a long
// list) and writes the merged list as XML, atomically. Entries are merged as the XML file holds
// them (dates in whole seconds, see plist::toWrittenForm): an entry equal to one already there once
// written is the same entry, so a rerun adds nothing, and the list written is exactly the list that
// reads back. An entry that XML cannot hold fails the step with the save failure before anything is
// written. Returns none on success, else the kind's copy or save failure, with the system's reason
// as its cause. The observer hears the IndexChange: the entries the target gains are those of the
// written list that the target did not hold, by value.
//
// Another writer of the target index loses nothing: the merged list replaces
// the target only while the target is still the version that was read (its
// identity, size and time; replaceFileIfUnchanged, which also lets a writer
// that locks the file keep its change). When the target changed meanwhile
// (or appeared, where it was absent and is copied whole), the step logs
// targetChangedText with the path, reads the target and the source file
// again and merges again, up to five times in all; then it fails
// with the kind's save failure, the cause saying that another program kept
// changing the index. Temporaries are noted in the context's notes.
StepResult mergeIntoTargetPlist(const StepContext& context, PlistMergeKind kind,
                                plist::Array sourceList,
                                const std::filesystem::path& sourceIndexURL,
                                const std::filesystem::path& targetIndexURL);

// The ordered union: the target's elements in order, then the source's, each
// value (plist equality) kept once, at its first position. Pure; linear time
// on average. Elements are moved, not copied. `keptFromTarget`, when given,
// receives how many of the merged elements came from the target (its
// elements without repeats): the rest are the source's new ones.
plist::Array mergePlistArrays(plist::Array targetList, plist::Array sourceList,
                              std::size_t* keptFromTarget = nullptr);

}  // namespace tarvo

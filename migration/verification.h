// The verification of a finished run against its record (migration_record.h),
// the check of one copy against its source that the copy loop makes too, and
// their messages.
//
// Threads: the caller's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/migration_record.h"
#include "migration/step_context.h"
#include "platform/file_system.h"

namespace tarvo {

// Messages of the verification (base/text.h), paths shown escaped.
// The copy, its source, and how they differ.
inline constexpr std::string_view verifyCopyDiffersText =
    "Verification failed: the copy at {} differs from {}: {}";
// The copy, its source, the item that could not be read, and why.
inline constexpr std::string_view verifyCopyUnreadableText =
    "Verification failed: couldn't compare the copy at {} with {}: {} {}";
// The merged index, and the reason.
inline constexpr std::string_view verifyIndexDoesNotLoadText =
    "Verification failed: the merged index at {} does not load again: {}";
inline constexpr std::string_view verifyIndexEntryMissingText =
    "Verification failed: the merged index at {} lacks an entry that was added";
inline constexpr std::string_view verifyIndexReplacedText =
    "Verification failed: the merged index at {} is not the file that was written";
// How a copy differs, and why an item could not be read (the error's
// description).
inline constexpr std::string_view verifySourceChangedText =
    "the source changed while it was copied";
inline constexpr std::string_view verifyNotAFileText = "it is not a file";
inline constexpr std::string_view verifyOtherTimeText = "its modification time is not the source's";
// The attribute's name.
inline constexpr std::string_view verifyAttributeMissingText =
    "its extended attribute {} is not the source's";
inline constexpr std::string_view verifyOtherAttributeText =
    "it has the extended attribute {}, which the source has not";
inline constexpr std::string_view verifyCannotBeReadText = "cannot be read: {}";

// Whether the item at `copy` is a faithful copy of the item at `source`,
// which was `sourceBefore` just before it was copied: the source must still
// be that item (same identity, size and time), and the copy of its kind and
// size, with its time and the extended attributes of the namespaces every
// copy carries (isKeptAttribute: the user's own), file by file and folder by
// folder; a folder's copy is compared entry by entry, a link's by its text,
// and with ContentCheck::bytes both are read in full. Access control lists
// are not held against the copy: where the target refuses one, the copy
// notes it and goes on (FileSystem::takeCopyNotes). None when
// it is; else the verification's message, naming the copy as `shownAs` (its
// final name: a copy is checked before it gets that name, and again after).
//
// A file checked so before, whose copy is still the file it was then (its
// inode is `provenCopy`, nonzero) with its size and time, has its attributes
// proven already: the check after the run does not read them again. A check
// of a file copy by size and time that passes hands the copy's inode to
// `checkedCopy`, when given.
//
// `attributes`, when given, are the attributes of a file copy as the copy
// read them on its descriptors, the source's and the copy's
// (FileSystem::takeCopiedAttributes): they are held to each other, and
// neither file's are read again; nor is either looked at by its name when
// they hold the status of both. An unnamed copy (FileSystem::copyUnnamed),
// which has no name to look at, is checked so: its `copy` is empty.
std::optional<std::string> copyProblem(FileSystem& files, const std::filesystem::path& source,
                                       const std::optional<ItemInfo>& sourceBefore,
                                       const std::filesystem::path& copy,
                                       const std::filesystem::path& shownAs, ContentCheck check,
                                       std::uint64_t provenCopy = 0,
                                       std::uint64_t* checkedCopy = nullptr,
                                       const CopiedAttributes* attributes = nullptr);

// The usual outcome of copyProblem's check by size and time, for a file copy
// whose `attributes` hold the status of both files, told without a path or a
// message. True when the copy matches its source (as `sourceBefore` found
// it, when given) by size, time and kept attributes; the copy's inode then
// goes to `checkedCopy`. False when copyProblem would find a problem, and
// for anything but two regular files: copyProblem tells then.
bool copyMatchesAsRead(const std::optional<ItemInfo>& sourceBefore,
                       const CopiedAttributes& attributes, std::uint64_t* checkedCopy = nullptr);

// Checks a finished real run against its record.
//
// Every item recorded as added: the source must still be the item it was
// just before the copy (same identity, size and time: it did not change
// while it was copied), and the copy must be of its kind and size, with its
// time and its extended attributes (a short copy, one of something else, or
// one that lost the user's tags is caught); a folder's copy is compared
// entry by entry in the same way, a link's by its text. With
// ContentCheck::bytes, copy and source are also read back in full and
// compared byte for byte.
//
// Every index that was merged: the file at the target must be the size that
// was written; copied whole: the size of its source. A file of another size
// (cut short, or changed since by another writer of the index) must load and
// hold every entry recorded as added. With ContentCheck::bytes, the index is
// always loaded again and must hold every entry recorded as added. Paths in
// the messages are shown escaped (shownPath).
//
// Each mismatch turns the item (or the index) into a failure with its
// message, and becomes the step's failure when the step had none. Returns the
// messages, in step order; empty when all is well. Reads only: a copy that
// does not match is left in place, for the user to look at, and is then
// reported as a conflict by a later run.
std::vector<std::string> verifyMigration(FileSystem& files, std::vector<StepReport>& steps,
                                         ContentCheck check = ContentCheck::sizeAndTime);

}  // namespace tarvo

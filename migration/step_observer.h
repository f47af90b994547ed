// What the migration steps tell an observer while they run.
//
// Every step runs with an observer (a StepObserver that does nothing when the
// caller wants to hear nothing) and tells it the same things on every run:
// the folders, each candidate item's outcome, the index merge, the
// preferences. The front ends build their reports, the progress line, the
// finished page's counts and the verification from it.
//
// A plan (a dry run) is the same run on planning services (platform/planning.h):
// the steps do not know whether they plan or run.
//
// Threads: the observer is called on the step's thread, synchronously; it
// must not call back into the steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "migration/migration_step.h"
#include "migration/step_result.h"
#include "platform/file_system.h"
#include "plist/plist.h"

namespace tarvo {

// What a run does after its steps, before its outcome is known.
enum class FinishingWork {
  flush,         // the copies are flushed to the disk
  verification,  // the copies are checked against their sources
};

enum class ItemOutcome {
  added,             // copied (in a plan: would be copied)
  skippedIdentical,  // the name exists in the target with the same content
  skippedConflict,   // the name exists with other content (or unreadable): neither side is touched
  failed,            // the copy failed, or the verification found it different
};

// One item's outcome, as the observer hears it: the item `name` of the
// step's source folder, and the same name in its target folder. The folders
// and the name are the step's own and valid only during the call: an
// observer that keeps them copies what it needs (a Library may hold a
// hundred thousand items, and most of them need no path made at all).
struct StepItem {
  MigrationStep step = MigrationStep::library;
  const std::filesystem::path& sourceFolder;
  const std::filesystem::path& targetFolder;
  std::string_view name;
  ItemOutcome outcome = ItemOutcome::added;
  std::uintmax_t bytes = 0;  // the source file's size; 0 for what is not a regular file
  // For added: the source as it was just before it was copied, which the
  // verification holds the copy and the source to.
  std::optional<ItemInfo> sourceBefore;
  // For added: the inode of the copy whose attributes the check before its
  // naming held to the source's (copyProblem's checkedCopy); 0 when none was.
  std::uint64_t checkedCopy = 0;
  StepResult failure;  // for failed: the reason
  // The observer already heard of the item through itemCopied (every added
  // item, and one whose name was taken or whose flush failed after it was
  // copied): a progress count has it already.
  bool heardAsCopied = false;
  // For added: what the copy could not keep because the target refused it
  // (an access control list, a security label), one note each, "PATH: NAME"
  // (FileSystem::takeCopyNotes). Valid only during the call.
  std::span<const std::string> notKept = {};

  std::filesystem::path source() const;
  std::filesystem::path destination() const;
};

enum class IndexAction {
  merged,       // the target index was read and the union written back
  copiedWhole,  // the target index did not load: the source file was copied in its place
  notLoaded,    // the source index was absent or unreadable: the target is untouched
  failed,       // the copy or the write failed
};

struct IndexChange {
  MigrationStep step = MigrationStep::library;
  std::filesystem::path source;
  std::filesystem::path target;
  IndexAction action = IndexAction::merged;
  // The entries of the written list that the target did not hold (by value),
  // in the order they were appended (for copiedWhole: every entry of the
  // source file).
  plist::Array addedEntries;
  // For merged: the size of the file written, which the verification holds
  // the file to.
  std::optional<std::uintmax_t> writtenBytes;
  std::string message;  // for failed and notLoaded: the step's message or log line
  std::string cause;    // for failed: the system's reason, when known
};

struct PreferencesChange {
  // Every key of the exported dictionary, in byte order: the import sets them
  // all in the target's domain (keys that only the target has stay).
  std::vector<std::string> keysSet;
  // The OCR language entries dropped for a basic target edition, in order.
  plist::Array removedOCRLanguages;
};

// What a run adds to one target file system, and what is free there
// (migration/space_check.h).
struct SpaceNeed {
  std::filesystem::path folder;  // the first target folder on that file system
  std::uintmax_t neededBytes = 0;
  std::uintmax_t availableBytes = 0;
  bool fits() const { return neededBytes <= availableBytes; }
  // The first item a run copies there, and its step: what a failure names.
  MigrationStep firstStep = MigrationStep::library;
  std::filesystem::path firstSource, firstDestination;
};

class StepObserver {
 public:
  virtual ~StepObserver() = default;

  // A step begins (before its first lookup) and ends with its result.
  virtual void stepStarted(MigrationStep) {}
  virtual void stepFinished(MigrationStep, const StepResult&) {}
  // The folders a copying step works on. `targetCreated`: the target folder
  // was missing and was created (in a plan: would be created).
  virtual void foldersChosen(MigrationStep, const std::filesystem::path& /*sourceFolder*/,
                             const std::filesystem::path& /*targetFolder*/,
                             bool /*targetCreated*/) {}
  // Before the first copy of a run (or a plan): what it will add to each
  // target file system, against what is free there. A run that does not
  // fit ends right after, with its first step's failure.
  virtual void spaceChecked(const std::vector<SpaceNeed>& /*needs*/) {}
  // How many candidate items the step is about to go through.
  virtual void itemsListed(MigrationStep, std::size_t /*count*/) {}
  // Of the candidates just looked at (a batch of them, up to a few thousand,
  // before their copies), the files not yet in the target hold `bytes`: the
  // bytes to copy, told batch by batch. For a Library of up to a batch, the
  // whole of it before the first copy.
  virtual void bytesToCopy(MigrationStep, std::uintmax_t /*bytes*/) {}
  // An item was copied under its temporary name and checked against its
  // source; `bytes` is the source file's size (0 for what is not a regular
  // file). Its outcome, itemDone, follows once its batch of copies is on the
  // disk and named: a progress display counts the item here.
  virtual void itemCopied(MigrationStep, std::string_view /*name*/, std::uintmax_t /*bytes*/) {}
  // One item's outcome, once it is settled (after its copy is durable and
  // named), in the order of the step's items.
  virtual void itemDone(const StepItem&) {}
  virtual void indexDone(const IndexChange&) {}
  // How the steps hand over an index change they no longer need: an
  // observer that keeps it takes it instead of copying its entries (a
  // merge may add a hundred thousand). The default tells indexDone.
  virtual void indexTaken(IndexChange&& change) { indexDone(change); }
  virtual void preferencesDone(const PreferencesChange&) {}
  // `bytes` more of the item being copied are in its copy: told between the
  // chunks of one file, before the item's itemDone. Only a run that hands
  // the file system a progress (flow/) tells it.
  virtual void copyProgressed(std::uintmax_t /*bytes*/) {}
  // The steps are over and the run does `work` (which reports nothing else).
  virtual void finishing(FinishingWork /*work*/) {}

  // An observer that hears nothing, for callers that want no report.
  static StepObserver& none();
};

}  // namespace tarvo

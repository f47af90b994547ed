// What the migration steps tell an observer about each item, and the planning
// mode in which they change nothing.
//
// The window runs the steps without an observer and in the ordinary mode;
// then nothing here is consulted and every step behaves, logs and returns
// exactly as without this header. The unattended front end passes an observer
// to build its report, its progress line and its verification, and the
// planning mode for --dry-run.
//
// Planning mode (StepMode::planOnly): the same locations, filters and merge
// as a run, but no folder is created, no file is copied or written and the
// preferences tool is only asked to export, into the private temporary folder
// (an export writes nothing of the user's; the file is removed again). The
// lines that announce a change ("Copying ... from", "New plist is", the notes
// that an index is copied whole, the step headers) are not logged; lines that
// report what was found ("Coundn't find source stamps folder at ", ...) are.
// A step's result in planning mode is the failure the run would meet where it
// can be known beforehand (no source Library folder, an unreadable source
// manifest, a target index that stands but does not load, a failing export),
// else none.
//
// Threads: the observer is called on the step's thread, synchronously; it
// must not call back into the steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "migration/step_result.h"
#include "platform/file_system.h"
#include "platform/plist.h"

namespace tarvo {

enum class MigrationStep { library, userStamps, preferences };

enum class ItemOutcome {
  added,             // copied (planning mode: would be copied)
  skippedIdentical,  // the name exists in the target with the same size and content hash
  skippedConflict,   // the name exists with other content (or unreadable): neither side is touched
  failed,            // the copy failed, or a later verification found it different
};

struct StepItem {
  MigrationStep step = MigrationStep::library;
  std::filesystem::path source;
  std::filesystem::path destination;
  ItemOutcome outcome = ItemOutcome::added;
  std::uintmax_t bytes = 0;  // the source file's size; 0 for what is not a regular file
  std::string message;       // for failed: the reason, one line
};

enum class IndexAction {
  merged,           // the target index was read and the union written back
  copiedWhole,      // the target index did not load: the source file was copied in its place
  notLoaded,        // the source index was absent or unreadable: the target is untouched
  failed,           // the copy or the write failed (planning mode: would fail)
};

struct IndexChange {
  MigrationStep step = MigrationStep::library;
  std::filesystem::path source;
  std::filesystem::path target;
  IndexAction action = IndexAction::merged;
  // The entries the target gains, in the order they are appended (for
  // copiedWhole: every entry of the source file).
  plist::Array addedEntries;
  std::string message;  // for failed and notLoaded: the step's message or log line
};

struct PreferencesChange {
  // Every key of the exported dictionary, in byte order: the import sets them
  // all in the target's domain (keys that only the target has stay).
  std::vector<std::string> keysSet;
  // The OCR language entries dropped for a basic target edition, in order.
  plist::Array removedOCRLanguages;
};

class StepObserver {
 public:
  virtual ~StepObserver() = default;

  // A step begins (before its first lookup) and ends with its result.
  virtual void stepStarted(MigrationStep) {}
  virtual void stepFinished(MigrationStep, const StepResult&) {}
  // The folders a copying step works on. `targetCreated`: the target folder
  // was missing and was created (planning mode: would be created).
  virtual void foldersChosen(MigrationStep, const std::filesystem::path& /*sourceFolder*/,
                             const std::filesystem::path& /*targetFolder*/,
                             bool /*targetCreated*/) {}
  // How many candidate items the step is about to go through.
  virtual void itemsListed(MigrationStep, std::size_t /*count*/) {}
  // One item's outcome, once it is settled (after its copy).
  virtual void itemDone(const StepItem&) {}
  virtual void indexDone(const IndexChange&) {}
  virtual void preferencesDone(const PreferencesChange&) {}
};

// Folders that received copies which are not yet known to be on the disk.
using PendingFlush = std::vector<std::filesystem::path>;

// How a step runs. The default: a real run, nobody told, each copying step
// flushing its own copies to the disk before it returns.
struct StepMode {
  bool planOnly = false;
  StepObserver* observer = nullptr;
  // When set, a copying step does not flush: it adds each folder it copied
  // into (once) and leaves one flush for the whole run to its caller, which
  // must make it before it reports the run as done (runMigration does). A
  // copy is complete under its final name either way; the flush only decides
  // when it is also on the disk.
  PendingFlush* pendingFlush = nullptr;
};

// Flushes the file system of each folder in `folders` to the disk and
// empties the list. A failed flush is not reported: every copy already
// stands complete under its name.
void flushPending(FileSystem& files, PendingFlush& folders);

}  // namespace tarvo

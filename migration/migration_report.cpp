/*
 * Records a migration step by step, then checks that record against what is on the disk. During
 * the run the recorder stores each event in its step's report and relays it to the next observer.
 * After the run, verifyMigration walks the same reports, reads back the copied items and written
 * indexes, and rewrites the entries that do not hold up. Counts taken with countItems therefore
 * differ before and after verification when something fails.
 */
#include "migration/migration_report.h"

#include <string>
#include <unordered_set>

#include "migration/content_compare.h"
#include "migration/plist_merge.h"

namespace tarvo {

ItemCounts countItems(const StepReport& step) {
  ItemCounts counts;
  for (const StepItem& item : step.items) {
    // The switch names each outcome and has no default, so a compiler that checks enum switches
    // can point here when an outcome is added.
    switch (item.outcome) {
      case ItemOutcome::added:
        ++counts.added;
        counts.addedBytes += item.bytes;
        break;
      case ItemOutcome::skippedIdentical:
        ++counts.skippedIdentical;
        counts.skippedIdenticalBytes += item.bytes;
        break;
      case ItemOutcome::skippedConflict:
        ++counts.skippedConflict;
        counts.skippedConflictBytes += item.bytes;
        break;
      case ItemOutcome::failed:
        ++counts.failed;
        counts.failedBytes += item.bytes;
        break;
    }
  }
  return counts;
}

MigrationRecorder::MigrationRecorder(StepObserver* next) : next_(next) {
  for (MigrationStep step :
       {MigrationStep::library, MigrationStep::userStamps, MigrationStep::preferences}) {
    // The values are positional and must follow the order of StepReport's fields: step, ran, both
    // folders, targetFolderCreated, items, index, preferences, failure.
    steps_.push_back(StepReport{step, false, {}, {}, false, {}, {}, {}, {}});
  }
}

StepReport& MigrationRecorder::at(MigrationStep step) {
  // Works because the constructor lists the steps in the order of their values, library 0 to
  // preferences 2.
  return steps_[static_cast<std::size_t>(step)];
}

void MigrationRecorder::stepStarted(MigrationStep step) {
  at(step).ran = true;
  if (next_ != nullptr) next_->stepStarted(step);
}
void MigrationRecorder::stepFinished(MigrationStep step, const StepResult& result) {
  at(step).failure = result;
  if (next_ != nullptr) next_->stepFinished(step, result);
}
void MigrationRecorder::foldersChosen(MigrationStep step, const std::filesystem::path& sourceFolder,
                                      const std::filesystem::path& targetFolder,
                                      bool targetCreated) {
  StepReport& report = at(step);
  report.sourceFolder = sourceFolder;
  report.targetFolder = targetFolder;
  report.targetFolderCreated = targetCreated;
  if (next_ != nullptr) next_->foldersChosen(step, sourceFolder, targetFolder, targetCreated);
}
void MigrationRecorder::itemsListed(MigrationStep step, std::size_t count) {
  if (next_ != nullptr) next_->itemsListed(step, count);
}
void MigrationRecorder::itemDone(const StepItem& item) {
  // The whole item is kept, since verification later needs its source and destination paths as
  // well as its outcome.
  at(item.step).items.push_back(item);
  if (next_ != nullptr) next_->itemDone(item);
}
void MigrationRecorder::indexDone(const IndexChange& change) {
  at(change.step).index = change;
  if (next_ != nullptr) next_->indexDone(change);
}
void MigrationRecorder::preferencesDone(const PreferencesChange& change) {
  at(MigrationStep::preferences).preferences = change;
  if (next_ != nullptr) next_->preferencesDone(change);
}

namespace {

// Returns nothing when the copy matches, else the message to report. An unreadable side counts as
// a failure too, and its message names the path that could not be read.
std::optional<std::string> verifyItem(FileSystem& files, const StepItem& item) {
  const ContentComparison comparison = compareContents(files, item.source, item.destination);
  switch (comparison.match) {
    case ContentMatch::identical:
      return std::nullopt;
    case ContentMatch::different:
      return std::string(verifyCopyDiffersText) + item.destination.native() +
             std::string(verifyCopyDiffersMiddle) + item.source.native() +
             std::string(verifyDetailSeparator) + comparison.detail;
    case ContentMatch::unreadable:
      break;
  }
  return std::string(verifyCopyUnreadableText) + item.destination.native() +
         std::string(verifyCopyUnreadableMiddle) + item.source.native() +
         std::string(verifyDetailSeparator) + comparison.unreadable.native() + " " +
         comparison.detail;
}

std::optional<std::string> verifyIndex(FileSystem& files, const IndexChange& change) {
  Result<plist::Array> loaded = loadPlistArray(files, change.target);
  if (!loaded) {
    return std::string(verifyIndexUnreadableText) + change.target.native() +
           std::string(verifyIndexUnreadableEnd) + std::string(verifyDetailSeparator) +
           loaded.error().description;
  }
  // A hash set keeps the check near linear in the size of both lists, where searching the loaded
  // array for each added entry would be quadratic.
  std::unordered_set<plist::Value, plist::ValueHash> present(loaded->begin(), loaded->end());
  // Entries beyond the added ones are ignored: a file holding A, B, C passes for added C, while
  // added C and D fails at D. The first missing entry ends the check.
  for (const plist::Value& entry : change.addedEntries) {
    if (!present.contains(entry)) {
      return std::string(verifyIndexUnreadableText) + change.target.native() +
             std::string(verifyIndexEntryMissingEnd);
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> verifyMigration(FileSystem& files, std::vector<StepReport>& steps) {
  std::vector<std::string> failures;
  for (StepReport& step : steps) {
    auto fail = [&](std::string message) {
      // The first failure stands, including one the run itself recorded; later ones only join the
      // returned list. The copy into the step must come before the message is moved away.
      if (!step.failure) step.failure = message;
      failures.push_back(std::move(message));
    };
    for (StepItem& item : step.items) {
      // Skipped and failed items made no copy in this run, so there is nothing of theirs to
      // compare.
      if (item.outcome != ItemOutcome::added) continue;
      if (std::optional<std::string> message = verifyItem(files, item)) {
        // Changing the outcome moves the item and its bytes from the added to the failed counts.
        item.outcome = ItemOutcome::failed;
        item.message = *message;
        fail(*message);
      }
    }
    // Other actions are passed over, and the index is checked even when items of the step have
    // failed. With two differing copies and a missing entry the step yields three messages, the
    // first of which becomes its failure if it had none.
    if (step.index && (step.index->action == IndexAction::merged ||
                       step.index->action == IndexAction::copiedWhole)) {
      if (std::optional<std::string> message = verifyIndex(files, *step.index)) {
        step.index->action = IndexAction::failed;
        step.index->message = *message;
        fail(*message);
      }
    }
  }
  return failures;
}

}  // namespace tarvo

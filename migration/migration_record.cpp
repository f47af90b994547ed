/*
 * Keeps a running record of a migration and relays the news to a second observer. A step's call
 * comes in through the StepObserver interface, at() finds that step's report, the call fills it
 * in, and the next observer, if there is one, is told afterwards. Byte progress, single copies and
 * finishing work leave no trace in the record and are only relayed. Once the reports are filled,
 * countItems and conflictingNames summarise them.
 */
#include "migration/migration_record.h"

#include <string>
#include <utility>

#include "base/paths.h"

namespace tarvo {

namespace {

// `name` in `folder`, or in the empty path when the folder is not known,
// without a copy of the folder's path.
std::filesystem::path inFolder(const std::optional<std::filesystem::path>& folder,
                               std::string_view name) {
  // Both arms of the conditional below must be lvalues of the same type, so that it yields a
  // reference; a temporary empty path there would force a copy of the folder.
  static const std::filesystem::path none;
  return appendingPathComponent(folder ? *folder : none, name);
}

}  // namespace

std::filesystem::path StepReport::sourceOf(const ReportedItem& item) const {
  return inFolder(sourceFolder, item.name);
}

std::filesystem::path StepReport::destinationOf(const ReportedItem& item) const {
  return inFolder(targetFolder, item.name);
}

// Items and bytes are tallied per outcome: two added items of 10 and 5 bytes and a failed one of 7
// give added 2, addedBytes 15, failed 1, failedBytes 7. A step without items gives all zeros.
ItemCounts countItems(const StepReport& step) {
  ItemCounts counts;
  for (const ReportedItem& item : step.items) {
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

std::vector<std::string> conflictingNames(const StepReport& step) {
  std::vector<std::string> names;
  for (const ReportedItem& item : step.items) {
    if (item.outcome == ItemOutcome::skippedConflict) names.push_back(item.name);
  }
  return names;
}

// The reports are created in row order, which migration_step.h asserts is also the enumerators'
// order; at() depends on that.
MigrationRecorder::MigrationRecorder(StepObserver* next) : next_(next) {
  for (const StepTraits& traits : migrationSteps) {
    StepReport report;
    report.step = traits.step;
    steps_.push_back(std::move(report));
  }
}

// The step's value is its position, so preferences (2) is steps_[2]. Erasing or reordering reports
// through the mutable steps() would break this lookup.
StepReport& MigrationRecorder::at(MigrationStep step) {
  return steps_[static_cast<std::size_t>(step)];
}

void MigrationRecorder::stepStarted(MigrationStep step) {
  at(step).ran = true;
  if (next_ != nullptr) next_->stepStarted(step);
}
void MigrationRecorder::stepFinished(MigrationStep step, const StepResult& result) {
  // An empty result means success, so a step that has not finished looks the same here; `ran`
  // tells whether it started.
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
void MigrationRecorder::spaceChecked(const std::vector<SpaceNeed>& needs) {
  space_ = needs;
  if (next_ != nullptr) next_->spaceChecked(needs);
}
void MigrationRecorder::itemsListed(MigrationStep step, std::size_t count) {
  // Only makes room, so that a long list does not reallocate as it grows; the reports themselves
  // arrive through itemDone.
  at(step).items.reserve(count);
  if (next_ != nullptr) next_->itemsListed(step, count);
}
void MigrationRecorder::itemCopied(MigrationStep step, std::string_view name,
                                   std::uintmax_t bytes) {
  if (next_ != nullptr) next_->itemCopied(step, name, bytes);
}
void MigrationRecorder::itemDone(const StepItem& item) {
  // The name alone: the folders are the step's (sourceOf, destinationOf).
  at(item.step).items.push_back(ReportedItem{
      std::string(item.name), item.outcome, item.bytes, item.sourceBefore, item.checkedCopy,
      item.failure, std::vector<std::string>(item.notKept.begin(), item.notKept.end())});
  if (next_ != nullptr) next_->itemDone(item);
}
void MigrationRecorder::indexDone(const IndexChange& change) {
  at(change.step).index = change;
  if (next_ != nullptr) next_->indexDone(change);
}
// Takes the change over instead of copying its entries, which can be many. The step is read before
// the move, and the next observer gets indexDone with the kept record, because `change` has been
// emptied into it by then.
void MigrationRecorder::indexTaken(IndexChange&& change) {
  std::optional<IndexChange>& kept = at(change.step).index;
  kept = std::move(change);
  if (next_ != nullptr) next_->indexDone(*kept);
}
void MigrationRecorder::preferencesDone(const PreferencesChange& change) {
  at(MigrationStep::preferences).preferences = change;
  if (next_ != nullptr) next_->preferencesDone(change);
}

void MigrationRecorder::bytesToCopy(MigrationStep step, std::uintmax_t bytes) {
  if (next_ != nullptr) next_->bytesToCopy(step, bytes);
}

void MigrationRecorder::finishing(FinishingWork work) {
  if (next_ != nullptr) next_->finishing(work);
}

void MigrationRecorder::copyProgressed(std::uintmax_t bytes) {
  if (next_ != nullptr) next_->copyProgressed(bytes);
}

}  // namespace tarvo

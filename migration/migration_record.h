// A record of what a run (or a plan) did, step by step, built from what the
// steps tell their observer, and the counts a front end shows at the end.
//
// Threads: the caller's; a recorder is used by one run at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/step_observer.h"
#include "platform/file_system.h"

namespace tarvo {

// One candidate item of a copying step, kept small: its paths are the step's
// folders with `name` appended (StepReport::sourceOf, destinationOf), so that
// a Library of a hundred thousand PDFs costs little to record.
struct ReportedItem {
  std::string name;
  ItemOutcome outcome = ItemOutcome::added;
  std::uintmax_t bytes = 0;
  std::optional<ItemInfo> sourceBefore;  // for added: the source just before the copy
  std::uint64_t checkedCopy = 0;         // for added: StepItem::checkedCopy
  StepResult failure;                    // for failed
  // For added: what the copy could not keep (StepItem::notKept).
  std::vector<std::string> notKept;
};

struct StepReport {
  MigrationStep step = MigrationStep::library;
  bool ran = false;  // false: an earlier step failed, so this one never started
  std::optional<std::filesystem::path> sourceFolder, targetFolder;
  bool targetFolderCreated = false;  // in a plan: would be created
  std::vector<ReportedItem> items;
  std::optional<IndexChange> index;
  std::optional<PreferencesChange> preferences;
  StepResult failure;

  std::filesystem::path sourceOf(const ReportedItem& item) const;
  std::filesystem::path destinationOf(const ReportedItem& item) const;
};

struct ItemCounts {
  std::size_t added = 0, skippedIdentical = 0, skippedConflict = 0, failed = 0;
  std::uintmax_t addedBytes = 0, skippedIdenticalBytes = 0, skippedConflictBytes = 0,
                 failedBytes = 0;
};
ItemCounts countItems(const StepReport& step);

// The names kept in the target because it holds other content under them,
// in the order met.
std::vector<std::string> conflictingNames(const StepReport& step);

// Records everything it hears into one StepReport per step (every step of
// migrationSteps, in run order, from construction), and passes each call on to `next` when given.
class MigrationRecorder : public StepObserver {
 public:
  explicit MigrationRecorder(StepObserver* next = nullptr);

  const std::vector<StepReport>& steps() const { return steps_; }
  std::vector<StepReport>& steps() { return steps_; }
  // What the run's check of the space found (empty until it ran).
  std::vector<SpaceNeed>& space() { return space_; }

  void stepStarted(MigrationStep step) override;
  void stepFinished(MigrationStep step, const StepResult& result) override;
  void foldersChosen(MigrationStep step, const std::filesystem::path& sourceFolder,
                     const std::filesystem::path& targetFolder, bool targetCreated) override;
  void spaceChecked(const std::vector<SpaceNeed>& needs) override;
  void itemsListed(MigrationStep step, std::size_t count) override;
  void itemCopied(MigrationStep step, std::string_view name, std::uintmax_t bytes) override;
  void itemDone(const StepItem& item) override;
  void indexDone(const IndexChange& change) override;
  void indexTaken(IndexChange&& change) override;
  void preferencesDone(const PreferencesChange& change) override;
  void bytesToCopy(MigrationStep step, std::uintmax_t bytes) override;
  void copyProgressed(std::uintmax_t bytes) override;
  void finishing(FinishingWork work) override;

 private:
  StepReport& at(MigrationStep step);
  StepObserver* next_;
  std::vector<StepReport> steps_;
  std::vector<SpaceNeed> space_;
};

}  // namespace tarvo

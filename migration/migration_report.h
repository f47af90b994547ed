// A record of what a run (or a plan) did, step by step, built from what the
// steps tell their observer; and the verification of a finished run against
// that record.
//
// Threads: the caller's; a recorder is used by one run at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "migration/step_observer.h"
#include "platform/file_system.h"

namespace tarvo {

// Messages of the verification; values follow directly.
inline constexpr std::string_view verifyCopyDiffersText = "Verification failed: the copy at ";
inline constexpr std::string_view verifyCopyDiffersMiddle = " differs from ";
inline constexpr std::string_view verifyCopyUnreadableText =
    "Verification failed: couldn't compare the copy at ";
inline constexpr std::string_view verifyCopyUnreadableMiddle = " with ";
inline constexpr std::string_view verifyDetailSeparator = ": ";
inline constexpr std::string_view verifyIndexUnreadableText =
    "Verification failed: the merged index at ";
inline constexpr std::string_view verifyIndexUnreadableEnd = " does not load again";
inline constexpr std::string_view verifyIndexEntryMissingEnd = " lacks an entry that was added";

struct StepReport {
  MigrationStep step = MigrationStep::library;
  bool ran = false;  // false: an earlier step failed, so this one never started
  std::optional<std::filesystem::path> sourceFolder, targetFolder;
  bool targetFolderCreated = false;  // in a plan: would be created
  std::vector<StepItem> items;
  std::optional<IndexChange> index;
  std::optional<PreferencesChange> preferences;
  StepResult failure;
};

struct ItemCounts {
  std::size_t added = 0, skippedIdentical = 0, skippedConflict = 0, failed = 0;
  std::uintmax_t addedBytes = 0, skippedIdenticalBytes = 0, skippedConflictBytes = 0,
                 failedBytes = 0;
};
ItemCounts countItems(const StepReport& step);

// Records everything it hears into one StepReport per step (all three, in run
// order, from construction), and passes each call on to `next` when given.
class MigrationRecorder : public StepObserver {
 public:
  explicit MigrationRecorder(StepObserver* next = nullptr);

  const std::vector<StepReport>& steps() const { return steps_; }
  std::vector<StepReport>& steps() { return steps_; }

  void stepStarted(MigrationStep step) override;
  void stepFinished(MigrationStep step, const StepResult& result) override;
  void foldersChosen(MigrationStep step, const std::filesystem::path& sourceFolder,
                     const std::filesystem::path& targetFolder, bool targetCreated) override;
  void itemsListed(MigrationStep step, std::size_t count) override;
  void itemDone(const StepItem& item) override;
  void indexDone(const IndexChange& change) override;
  void preferencesDone(const PreferencesChange& change) override;

 private:
  StepReport& at(MigrationStep step);
  StepObserver* next_;
  std::vector<StepReport> steps_;
};

// Checks a finished real run: every item recorded as added is read back with
// its source and compared (size, then byte for byte; links as links; folders entry by entry), and
// every index that was merged or copied whole is loaded again and must hold
// the entries recorded as added. Each mismatch turns the item (or the index)
// into a failure with its message, and becomes the step's failure when the
// step had none. Returns the messages, in step order; empty when all is well.
// Reads only: a copy that does not match is left in place, for the user to
// look at, and is then reported as a conflict by a later run.
std::vector<std::string> verifyMigration(FileSystem& files, std::vector<StepReport>& steps);

}  // namespace tarvo

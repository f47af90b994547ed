// The record of a run: every step of the table from the start, what each call
// tells stored under its step, every call passed on, and the counts.
#include "migration/migration_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo {
namespace {

// Hears only what it is asked to check was passed on.
class Heard : public StepObserver {
 public:
  // Each override adds one line to a single list, so one comparison checks which calls arrived,
  // what they carried and the order between kinds of call.
  void stepStarted(MigrationStep step) override { calls.push_back("started " + key(step)); }
  void itemDone(const StepItem& item) override {
    calls.push_back("item " + std::string(item.name));
  }
  void indexDone(const IndexChange& change) override {
    calls.push_back("index " + change.target.string());
  }
  std::vector<std::string> calls;

 private:
  // Uses the step's own key from the traits table, which is where the expected "started
  // userStamps" comes from.
  static std::string key(MigrationStep step) { return std::string(stepTraits(step).key); }
};

// Feeds the recorder one complete step by hand, then checks three things: the stored report, the
// calls the next observer heard, and the counts worked out from the report.
TEST(MigrationRecorderTest, RecordsEachCallUnderItsStepAndPassesItOn) {
  Heard next;
  MigrationRecorder recorder(&next);
  ASSERT_EQ(recorder.steps().size(), migrationSteps.size());
  // Before any call the report already has a row for each step, in table order and marked as not
  // run.
  for (std::size_t i = 0; i < migrationSteps.size(); ++i) {
    EXPECT_EQ(recorder.steps()[i].step, migrationSteps[i].step);
    EXPECT_FALSE(recorder.steps()[i].ran);
  }

  const std::filesystem::path from = "/s", to = "/t";
  recorder.stepStarted(MigrationStep::userStamps);
  recorder.foldersChosen(MigrationStep::userStamps, from, to, true);
  // Declared outside the loop so that the strings outlive each StepItem that refers to them.
  const std::string notes[] = {"/s/b: system.posix_acl_access"};
  // Two items share the outcome "added" so that a sum can be told from a single value, and the
  // sizes all differ so that bytes counted under the wrong outcome show up.
  const struct {
    std::string_view name;
    ItemOutcome outcome;
    std::uintmax_t bytes;
  } items[] = {{"a", ItemOutcome::added, 10},
               {"b", ItemOutcome::added, 5},
               {"c", ItemOutcome::skippedConflict, 7},
               {"d", ItemOutcome::skippedIdentical, 1},
               {"e", ItemOutcome::failed, 2}};
  for (const auto& item : items) {
    StepItem heard{.step = MigrationStep::userStamps,
                   .sourceFolder = from,
                   .targetFolder = to,
                   .name = item.name,
                   .outcome = item.outcome,
                   .bytes = item.bytes,
                   .sourceBefore = std::nullopt,
                   .failure = std::nullopt};
    if (item.name == "b") heard.notKept = notes;
    recorder.itemDone(heard);
  }
  IndexChange change;
  change.step = MigrationStep::userStamps;
  change.target = "/t/index";
  change.addedEntries = {plist::Value("a")};
  // The change is handed over by move, so later checks read it from the report. The next observer
  // hears it as indexDone, hence "index /t/index" below.
  recorder.indexTaken(std::move(change));

  // Row 1 is the user stamps step. Row 0 must stay marked as not run, which shows the calls did
  // not land on a neighbouring step.
  const StepReport& stamps = recorder.steps()[1];
  EXPECT_TRUE(stamps.ran);
  EXPECT_FALSE(recorder.steps()[0].ran);
  EXPECT_TRUE(stamps.targetFolderCreated);
  // The destination is the target folder joined with the item's name: "/t" and "a" give "/t/a".
  EXPECT_EQ(stamps.destinationOf(stamps.items[0]), "/t/a");
  EXPECT_EQ(stamps.items[1].notKept, std::vector<std::string>(std::begin(notes), std::end(notes)));
  ASSERT_TRUE(stamps.index);
  EXPECT_EQ(stamps.index->addedEntries.size(), 1u);
  EXPECT_EQ(next.calls, (std::vector<std::string>{"started userStamps", "item a", "item b",
                                                  "item c", "item d", "item e", "index /t/index"}));

  const ItemCounts counts = countItems(stamps);
  EXPECT_EQ(counts.added, 2u);
  // Items a and b give 10 + 5 = 15 bytes; the skipped and failed items must not add to it.
  EXPECT_EQ(counts.addedBytes, 15u);
  EXPECT_EQ(counts.skippedConflict, 1u);
  EXPECT_EQ(counts.skippedIdenticalBytes, 1u);
  EXPECT_EQ(counts.failedBytes, 2u);
  EXPECT_EQ(conflictingNames(stamps), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace tarvo

// The counts tarvo-migrate prints after a run: one line a step that ran, in
// the words people read (compared as they are, since they are the output),
// the kept names below, escaped.
#include "cli/counts_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

// Builds a step that ran, with one item for each outcome in order, named from "item 1" up. The
// second name holds a line break, so a case that wants to see a kept name escaped has to put
// skippedConflict second.
StepReport copyingStep(MigrationStep step, const std::vector<ItemOutcome>& outcomes) {
  StepReport report;
  report.step = step;
  report.ran = true;
  int n = 0;
  for (ItemOutcome outcome : outcomes) {
    ReportedItem item;
    ++n;
    item.name = "item " + std::to_string(n) + (n == 2 ? "\nline" : "");
    item.outcome = outcome;
    report.items.push_back(item);
  }
  return report;
}

// A preferences step reports the keys it copied rather than items; the other list of the change
// stays empty.
StepReport preferencesStep(std::vector<std::string> keys) {
  StepReport report;
  report.step = MigrationStep::preferences;
  report.ran = true;
  report.preferences = PreferencesChange{std::move(keys), {}};
  return report;
}

TEST(CountsTextTest, OneLineAStepThatRanWithItsKeptNames) {
  using enum ItemOutcome;
  struct Case {
    const char* what;
    std::vector<StepReport> steps;
    std::string text;
  };
  // It holds an added item on purpose: with ran false it must still print nothing, so the flag
  // decides and not the items.
  StepReport notRun = copyingStep(MigrationStep::userStamps, {added});
  notRun.ran = false;
  const Case cases[] = {
      {"nothing ran", {}, ""},
      {"every outcome, a kept name escaped",
       {copyingStep(MigrationStep::library, {added, skippedConflict, skippedIdentical, failed})},
       "Library items: 1 copied, 1 already there, 1 kept (other content in the target), 1 "
       "failed\n  kept: item 2\\nline\n"},
      {"no failure, no failed count; a step that never started, no line",
       {copyingStep(MigrationStep::library, {added, added}), notRun},
       "Library items: 2 copied, 0 already there, 0 kept (other content in the target)\n"},
      {"one setting", {preferencesStep({"zoom"})}, "Preferences: 1 setting copied\n"},
      {"settings", {preferencesStep({"a", "b"})}, "Preferences: 2 settings copied\n"},
  };
  // The copied, already there and kept counts are printed even at zero, whereas the failed count
  // appears only when something failed. One key reads "1 setting", two read "2 settings".
  for (const Case& c : cases) {
    RunSummary summary;
    summary.steps = c.steps;
    EXPECT_EQ(countsText(summary), c.text) << c.what;
  }
}

}  // namespace
}  // namespace tarvo

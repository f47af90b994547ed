// The plan of a dry run, in the words people read (compared as they are,
// since they are the output): each step under its title, one line an item,
// the counts, the index and its entries, the keys, and the failure that ends
// the run, with names and paths escaped.
#include "cli/plan_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

TEST(PlanTextTest, EveryPartOfAStepInItsPlace) {
  RunSummary summary;
  StepReport library;
  library.step = MigrationStep::library;
  library.ran = true;
  library.targetFolder = "/home/u/Library/T\ttab";
  library.targetFolderCreated = true;
  ReportedItem copy{"A.pdf", ItemOutcome::added, 12, std::nullopt, 0, std::nullopt, {"A.pdf: acl"}};
  ReportedItem same{"B.pdf", ItemOutcome::skippedIdentical, 3, std::nullopt, 0, std::nullopt, {}};
  ReportedItem other{"C\n.pdf", ItemOutcome::skippedConflict, 4, std::nullopt, 0, std::nullopt, {}};
  ReportedItem failed{
      "D.pdf", ItemOutcome::failed, 5, std::nullopt, 0, StepFailure("could not copy", "No space"),
      {}};
  library.items = {copy, same, other, failed};
  IndexChange index;
  index.target = "/home/u/Library/T/index.plist";
  index.addedEntries = {plist::Value("A.pdf")};
  library.index = index;
  library.failure = StepFailure("the step fails", "because");
  StepReport stamps;
  stamps.step = MigrationStep::userStamps;
  StepReport preferences;
  preferences.step = MigrationStep::preferences;
  preferences.ran = true;
  preferences.preferences = PreferencesChange{{"zoom", "k\ney"}, {plist::Value("fr")}};
  summary.steps = {library, stamps, preferences};

  EXPECT_EQ(planText(summary),
            "Dry run: nothing was changed. A run would do this:\n"
            "\nLibrary items:\n"
            "  into /home/u/Library/T\\ttab (folder would be created)\n"
            "  copy     A.pdf (12 bytes)\n"
            "    not kept: A.pdf: acl\n"
            "  skip     B.pdf (already there, same content)\n"
            "  conflict C\\n.pdf (other content with this name; neither is touched)\n"
            "  fail     D.pdf: could not copy\n"
            "    because: No space\n"
            "  1 to copy (12 bytes), 1 identical, 1 in conflict\n"
            "  index /home/u/Library/T/index.plist: 1 entries to add\n"
            "    + A.pdf\n"
            "  would fail: the step fails\n"
            "    because: because\n"
            "\nUser stamps:\n"
            "  not reached: an earlier step would fail\n"
            "\nPreferences:\n"
            "  keys to set: zoom k\\ney\n"
            "  OCR language entries removed for the basic edition: 1\n"
            "    - fr\n");
}

}  // namespace
}  // namespace tarvo

// What the finished page makes of an outcome: the kept names after their
// kind, shown as they are, and the page's list and heading shown only while
// something was kept.
#include "app/finished_summary.h"

#include <QLabel>
#include <QListWidget>

#include "tests/app/app_fixture.h"

namespace tarvo::testing {
namespace {

StepReport copyingStep(MigrationStep kind, std::vector<std::pair<std::string, ItemOutcome>> items) {
  StepReport step;
  step.step = kind;
  step.ran = true;
  for (auto& [name, outcome] : items) {
    ReportedItem item;
    item.name = std::move(name);
    item.outcome = outcome;
    step.items.push_back(std::move(item));
  }
  return step;
}

MigrationOutcome outcomeOf(std::vector<std::pair<std::string, ItemOutcome>> library,
                           std::vector<std::pair<std::string, ItemOutcome>> stamps) {
  MigrationOutcome outcome;
  outcome.steps.push_back(copyingStep(MigrationStep::library, std::move(library)));
  outcome.steps.push_back(copyingStep(MigrationStep::userStamps, std::move(stamps)));
  StepReport preferences;
  preferences.step = MigrationStep::preferences;
  preferences.ran = true;
  preferences.preferences = PreferencesChange{{"showsToolbar"}, {}};
  outcome.steps.push_back(std::move(preferences));
  return outcome;
}

constexpr ItemOutcome kept = ItemOutcome::skippedConflict;

TEST(FinishedSummary, KeptNamesFollowTheirKindAndAreShownAsTheyAre) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, ItemOutcome>> library, stamps;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing kept",
       {{"New.pdf", ItemOutcome::added}, {"Same.pdf", ItemOutcome::skippedIdentical}},
       {{"Bad.pdf", ItemOutcome::failed}},
       {}},
      {"both kinds, Library first, each in the order met",
       {{"B.pdf", kept}, {"New.pdf", ItemOutcome::added}, {"A.pdf", kept}},
       {{"Draft.pdf", kept}},
       {"Library document: B.pdf", "Library document: A.pdf", "Stamp: Draft.pdf"}},
      {"placeholders in names are not formats",
       {{"50% %1 %@.pdf", kept}},
       {{"%@%2", kept}},
       {"Library document: 50% %1 %@.pdf", "Stamp: %@%2"}},
      {"a name that is not UTF-8",
       {{"Caf\xe9.pdf", kept}},
       {},
       {"Library document: Caf\uFFFD.pdf"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    for (const QString& entry : keptNames(outcomeOf(c.library, c.stamps))) {
      shown.push_back(entry.toStdString());
    }
    EXPECT_EQ(shown, c.expected) << c.what;
  }
}

class FinishedSummaryPageTest : public AppFixture {};

TEST_F(FinishedSummaryPageTest, ListAndHeadingFollowWhatTheLastOutcomeKept) {
  QWidget& window = *delegate->window();
  auto* heading = window.findChild<QLabel*>(QStringLiteral("finishedKeptHeading"));
  auto* list = window.findChild<QListWidget*>(QStringLiteral("finishedKeptList"));
  ASSERT_NE(heading, nullptr);
  ASSERT_NE(list, nullptr);
  delegate->tabView()->setCurrentIndex(1);

  showMigrationCounts(window, outcomeOf({{"A.pdf", kept}}, {{"Draft.pdf", kept}}));
  EXPECT_TRUE(heading->isVisible());
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->count(), 2);

  showMigrationCounts(window, outcomeOf({{"A.pdf", ItemOutcome::skippedIdentical}}, {}));
  EXPECT_FALSE(heading->isVisible());
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(list->count(), 0);
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("finishedCounts"))->text().toStdString(),
            "Library documents: 0 copied, 1 already there, 0 kept (other content under the same "
            "name)\n"
            "Stamps: 0 copied, 0 already there, 0 kept (other content under the same name)\n"
            "Preferences: 1 settings copied");
}

TEST_F(FinishedSummaryPageTest, WindowWithoutThePagesElementsIsLeftAlone) {
  QWidget bare;
  showMigrationCounts(bare, outcomeOf({{"A.pdf", kept}}, {}));
  showMigrationCounts(bare, MigrationOutcome{});
  EXPECT_TRUE(bare.findChildren<QWidget*>().isEmpty());
}

}  // namespace
}  // namespace tarvo::testing

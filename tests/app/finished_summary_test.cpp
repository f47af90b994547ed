// What the finished page makes of an outcome: the kept names after their
// kind, shown as they are, the page's list and heading shown only while
// something was kept, and the name of the target the data went to.
#include "app/finished_summary.h"

#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocumentFragment>

#include "tests/app/app_fixture.h"

namespace tarvo::testing {
namespace {

// Builds migration outcomes by hand and reads back what the finished page makes of them. The plain
// tests call keptNames and finishedPageTargetName without a window. The page tests take the
// fixture's window, look widgets up by object name and call showMigrationCounts or showTargetName
// on it directly. The last test instead goes through a whole run on an installed source and
// target, and must wait for its end before it reads the page.
StepReport copyingStep(MigrationStep kind, std::vector<std::pair<std::string, ItemOutcome>> items) {
  StepReport step;
  step.step = kind;
  step.ran = true;
  // The binding is a non-const reference into the by-value parameter, so the move below takes the
  // name out of this function's own copy and not out of the caller's.
  for (auto& [name, outcome] : items) {
    ReportedItem item;
    item.name = std::move(name);
    item.outcome = outcome;
    step.items.push_back(std::move(item));
  }
  return step;
}

// Puts the two lists into a library and a stamps step, both marked as run even when empty, and
// adds a preferences step that does not depend on the arguments.
MigrationOutcome outcomeOf(std::vector<std::pair<std::string, ItemOutcome>> library,
                           std::vector<std::pair<std::string, ItemOutcome>> stamps) {
  MigrationOutcome outcome;
  outcome.steps.push_back(copyingStep(MigrationStep::library, std::move(library)));
  outcome.steps.push_back(copyingStep(MigrationStep::userStamps, std::move(stamps)));
  StepReport preferences;
  preferences.step = MigrationStep::preferences;
  preferences.ran = true;
  // One key in the first list and none in the second: this is where "1 setting copied." comes from
  // in the counts text checked further down.
  preferences.preferences = PreferencesChange{{"showsToolbar"}, {}};
  outcome.steps.push_back(std::move(preferences));
  return outcome;
}

// Of the four item outcomes used here, the one whose names keptNames returns; the first case below
// shows that added, skippedIdentical and failed give no entry.
constexpr ItemOutcome kept = ItemOutcome::skippedConflict;

TEST(FinishedSummary, KeptNamesFollowTheirKindAndAreShownAsTheyAre) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, ItemOutcome>> library, stamps;
    std::vector<std::string> expected;
  };
  // The escapes work on what the bytes mean: a lone 0xe9 is not valid UTF-8 and becomes the four
  // characters \xe9, while the pair 0xc3 0xa9 is a valid é and stays. A newline and a tab become
  // \n and \t, and the escape byte becomes \x1b, with the "[31m" after it left as text.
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
      {"a name that is not UTF-8: its byte escaped, as tarvo-migrate shows it",
       {{"Caf\xe9.pdf", kept}},
       {},
       {"Library document: Caf\\xe9.pdf"}},
      {"control characters escaped, letters of every script kept",
       {{"Line\nbreak\t\x1b[31m.pdf", kept}},
       {{"R\xc3\xa9sum\xc3\xa9.pdf", kept}},
       {"Library document: Line\\nbreak\\t\\x1b[31m.pdf", "Stamp: R\xc3\xa9sum\xc3\xa9.pdf"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> shown;
    for (const QString& entry : keptNames(outcomeOf(c.library, c.stamps))) {
      // toStdString gives UTF-8, so the expected strings are compared byte for byte, and in order.
      shown.push_back(entry.toStdString());
    }
    EXPECT_EQ(shown, c.expected) << c.what;
  }
}

class FinishedSummaryPageTest : public AppFixture {};

// Shows two outcomes on the same window, so the second call must also clear what the first one
// filled in: two entries, then none.
TEST_F(FinishedSummaryPageTest, ListAndHeadingFollowWhatTheLastOutcomeKept) {
  QWidget& window = *delegate->window();
  auto* heading = window.findChild<QLabel*>(QStringLiteral("finishedKeptHeading"));
  auto* list = window.findChild<QListWidget*>(QStringLiteral("finishedKeptList"));
  ASSERT_NE(heading, nullptr);
  ASSERT_NE(list, nullptr);
  // isVisible is true only if the ancestors are visible too, so the finished page has to be the
  // current tab before the widgets on it can be checked.
  delegate->tabView()->setCurrentIndex(1);

  showMigrationCounts(window, outcomeOf({{"A.pdf", kept}}, {{"Draft.pdf", kept}}));
  EXPECT_TRUE(heading->isVisible());
  EXPECT_TRUE(list->isVisible());
  EXPECT_EQ(list->count(), 2);

  showMigrationCounts(window, outcomeOf({{"A.pdf", ItemOutcome::skippedIdentical}}, {}));
  EXPECT_FALSE(heading->isVisible());
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(list->count(), 0);
  // The setting is the single preference key that outcomeOf adds, and the document is A.pdf,
  // counted as already there because it was identical and not as kept.
  EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("finishedCounts"))->text().toStdString(),
            "1 setting copied.\n"
            "Already there: 1 document.");
}

// With none of the named widgets to find, the call must neither fail nor create any, both for an
// outcome with a kept name and for an empty one.
TEST_F(FinishedSummaryPageTest, WindowWithoutThePagesElementsIsLeftAlone) {
  QWidget bare;
  showMigrationCounts(bare, outcomeOf({{"A.pdf", kept}}, {}));
  showMigrationCounts(bare, MigrationOutcome{});
  EXPECT_TRUE(bare.findChildren<QWidget*>().isEmpty());
}

TEST(FinishedSummary, TargetIsNamedWithoutItsVersion) {
  const struct {
    const char* bundleID;
    const char* displayName;
    const char* expected;
  } cases[] = {
      {"com.brevan.TarvoPDFPro.retail", "Tarvo PDF Pro (1.2)", "Tarvo PDF Pro"},
      {"com.brevan.TarvoPDFPro.mas", "Tarvo PDF Pro (Mac App Store) (4.2)",
       "Tarvo PDF Pro (Mac App Store)"},
      {"com.brevan.TarvoPDFPro-setapp", "Tarvo PDF Pro (Setapp) (3)", "Tarvo PDF Pro (Setapp)"},
      {"com.brevan.TarvoPDFPro", "Tarvo PDF Pro (Enterprise) (4.2)", "Tarvo PDF Pro (Enterprise)"},
      // Without a version the edition suffix is the last bracketed part.
      {"com.brevan.TarvoPDFPro.mas", "Tarvo PDF Pro (Mac App Store)",
       "Tarvo PDF Pro (Mac App Store)"},
      {"com.brevan.TarvoPDFPro.retail", "Tarvo PDF Pro", "Tarvo PDF Pro"},
      {"com.brevan.TarvoPDFPro.retail", "Tarvo PDF Pro (4.2 (77))", "Tarvo PDF Pro"},
      {"com.brevan.TarvoPDFPro.retail", "Tarvo <i>Pro</i> & Co (2.0)", "Tarvo <i>Pro</i> & Co"},
      // The basic edition, whatever its bundle calls itself.
      {"com.brevan.TarvoPDF.mas", "Tarvo PDF Pro (Mac App Store) (4.2)", "Tarvo PDF"},
      {"com.brevan.TarvoPDF.retail", "Tarvo PDF (2.1)", "Tarvo PDF"},
  };
  for (const auto& c : cases) {
    const auto target = std::make_shared<const AppInfo>(c.bundleID, "/T.app", c.displayName, "/p");
    EXPECT_EQ(finishedPageTargetName(target).toStdString(), c.expected)
        << c.bundleID << " " << c.displayName;
  }
  EXPECT_EQ(finishedPageTargetName(nullptr), QStringLiteral("Tarvo PDF Pro"));
}

// The finished page's elements that name the target.
struct NamingOutlets {
  QLabel* text = nullptr;
  QLabel* keptHeading = nullptr;
  QPushButton* open = nullptr;
  QListWidget* kept = nullptr;
};

// findChild matches both type and object name and gives null if either differs. The window keeps
// ownership of the widgets.
NamingOutlets namingOutlets(const QWidget& window) {
  return {window.findChild<QLabel*>(QStringLiteral("finishedText")),
          window.findChild<QLabel*>(QStringLiteral("finishedKeptHeading")),
          window.findChild<QPushButton*>(QStringLiteral("launchButton")),
          window.findChild<QListWidget*>(QStringLiteral("finishedKeptList"))};
}

// No run and no showTargetName call comes first, so these are the texts left by loading the
// interface, with the same name that a null target gets.
TEST_F(FinishedSummaryPageTest, PageNamesTheProductUntilARunHasChosenATarget) {
  const NamingOutlets page = namingOutlets(*delegate->window());
  ASSERT_NE(page.text, nullptr);
  ASSERT_NE(page.keptHeading, nullptr);
  ASSERT_NE(page.open, nullptr);
  ASSERT_NE(page.kept, nullptr);
  EXPECT_EQ(page.text->text(),
            QStringLiteral("Your Library documents, stamps and preferences are now in Tarvo PDF "
                           "Pro. You can open Tarvo PDF Pro now, or close the assistant."));
  EXPECT_EQ(page.keptHeading->text(),
            QStringLiteral("Not copied, because Tarvo PDF Pro already holds other content under "
                           "these names:"));
  EXPECT_EQ(page.open->text(), QStringLiteral("&Open Tarvo PDF Pro"));
  EXPECT_EQ(page.kept->toolTip(),
            QStringLiteral("Nothing was replaced: Tarvo PDF Pro keeps its own items under these "
                           "names, and those of Dravik stay in Dravik."));
  // No placeholder is left anywhere in the window.
  for (const QLabel* label : delegate->window()->findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains(QStringLiteral("%@"))) << label->objectName().toStdString();
  }
}

// The second name must replace the first in full. That needs the original format each time, since
// the text on the label has no placeholder of its own left after the first call, and the "%@"
// still in it belongs to the first name.
TEST_F(FinishedSummaryPageTest, NameIsShownAsItIsAndEveryTimeInPlaceOfTheLast) {
  QWidget& window = *delegate->window();
  const NamingOutlets page = namingOutlets(window);
  ASSERT_NE(page.text, nullptr);
  ASSERT_NE(page.open, nullptr);
  ASSERT_NE(page.kept, nullptr);
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"<i>Tarvo</i> & %@ 100%",
       "Your Library documents, stamps and preferences are now in <i>Tarvo</i> & %@ 100%. You "
       "can open <i>Tarvo</i> & %@ 100% now, or close the assistant."},
      {"Tarvo PDF",
       "Your Library documents, stamps and preferences are now in Tarvo PDF. You can open Tarvo "
       "PDF now, or close the assistant."},
  };
  for (const auto& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    showTargetName(window, name);
    EXPECT_EQ(page.text->text().toStdString(), c.text);
    // With QLabel's automatic format, "<i>Tarvo</i>" would be taken as markup and its tags would
    // vanish from view.
    EXPECT_EQ(page.text->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.keptHeading->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page.keptHeading->text().startsWith(QStringLiteral("Not copied, because ") + name))
        << page.keptHeading->text().toStdString();
    // The button shows the name, with no shortcut made of an "&" in it: its
    // mnemonic is the format's own.
    QString shown = page.open->text();
    // In button text a single "&" marks the shortcut letter and "&&" draws one "&". The mnemonic
    // is read first because the replacement below changes the string in place.
    EXPECT_EQ(QKeySequence::mnemonic(shown), QKeySequence(Qt::ALT | Qt::Key_O))
        << shown.toStdString();
    // Undoing the doubling turns "&& %@" back into "& %@" and leaves the leading "&" of "&Open" as
    // it was.
    EXPECT_EQ(shown.replace(QStringLiteral("&&"), QStringLiteral("&")),
              QStringLiteral("&Open ") + name);
    // A tool tip that would read as markup is escaped; its text is the name.
    const QString tip = page.kept->toolTip();
    // A tool tip has no text format to set; Qt guesses with mightBeRichText. The test makes the
    // same guess, so it compares what a user would read: the markup-like name goes through the
    // HTML parser, and "Tarvo PDF" is compared as it stands.
    const QString tipText =
        Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
    EXPECT_EQ(tipText, QStringLiteral("Nothing was replaced: ") + name +
                           QStringLiteral(" keeps its own items under these names, and those of "
                                          "Dravik stay in Dravik."));
  }
}

// The target carries a basic bundle ID but the Pro name, so the page can only get "Tarvo PDF" from
// the ID. Data already partly in the target makes the run keep something, which is why the heading
// must be visible at the end.
TEST_F(FinishedSummaryPageTest, RunIntoTheBasicEditionNamesIt) {
  const std::string source = sourceBundleIDs().at(0);
  const std::string basic = basicTargetBundleIDs().at(0);
  installSource(0);
  AppSpec target;
  target.bundleID = basic;
  target.name = "Tarvo PDF Pro";  // what the bundle calls itself does not matter
  target.version = "4.2";
  home.installApp(target);
  addDataPartlyInTarget(source, basic);

  delegate->migrate();
  // The run works on its own thread and shows its outcome through the event loop, so before this
  // wait the page may still hold its initial texts.
  ASSERT_TRUE(finishRun());

  // Index 1 is the finished page. If the run ended elsewhere, the texts below would mean nothing,
  // so the test stops and prints the log.
  ASSERT_EQ(delegate->tabView()->currentIndex(), 1) << log.text();
  const NamingOutlets page = namingOutlets(*delegate->window());
  ASSERT_NE(page.text, nullptr);
  EXPECT_EQ(page.text->text(),
            QStringLiteral("Your Library documents, stamps and preferences are now in Tarvo PDF. "
                           "You can open Tarvo PDF now, or close the assistant."));
  EXPECT_EQ(page.keptHeading->text(),
            QStringLiteral("Not copied, because Tarvo PDF already holds other content under these "
                           "names:"));
  EXPECT_TRUE(page.keptHeading->isVisible());
  EXPECT_EQ(page.open->text(), QStringLiteral("&Open Tarvo PDF"));
}

}  // namespace
}  // namespace tarvo::testing

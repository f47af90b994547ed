// The migration sequence as the user meets it: Migrate, the choosers, the
// alerts, the quit alert with real running applications, the run and the
// finished page with its counts, the failure alert for a step that fails or a
// copy that the verification rejects, and the finished page's Open.
#include <unistd.h>

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPixmap>
#include <QStackedWidget>
#include <QTextEdit>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

#include "app/input_guard.h"
#include "app/localized.h"
#include "app/version_popup.h"
#include "base/text.h"
#include "discovery/installed_apps.h"
#include "migration/library_items.h"
#include "migration/verification.h"
#include "tests/app/app_fixture.h"
#include "tests/support/fault_file_system.h"
#include "tests/support/small_disk.h"
#include "tests/support/while_copying.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

// Index of the finished page in tabView(). The start page is index 0, which the tests expect
// before a run and again after a failed or cancelled one.
constexpr int finishedPage = 1;

class AppDelegateTest : public AppFixture {};

// The finished page's elements that show the outcome.
struct FinishedOutlets {
  QLabel* counts = nullptr;
  QLabel* keptHeading = nullptr;
  QListWidget* kept = nullptr;
};

// Looks the widgets up by object name. findChild gives null for a name the window lacks, so
// callers assert each pointer before they use it.
FinishedOutlets finishedOutlets(const QWidget& window) {
  return {window.findChild<QLabel*>(QStringLiteral("finishedCounts")),
          window.findChild<QLabel*>(QStringLiteral("finishedKeptHeading")),
          window.findChild<QListWidget*>(QStringLiteral("finishedKeptList"))};
}

// Keeps the rows in list order, so comparing the result with a vector checks the texts, their
// order and their number at once.
std::vector<std::string> itemTexts(const QListWidget& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
  return texts;
}

TEST_F(AppDelegateTest, WindowIsBoundToTheInterfaceFile) {
  QWidget* window = delegate->window();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Tarvo Migration Assistant"));
  // Equal minimum and maximum sizes fix the size of the window: the user can't resize it.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  ASSERT_NE(delegate->migrateButton(), nullptr);
  ASSERT_NE(delegate->tabView(), nullptr);
  EXPECT_EQ(delegate->tabView()->currentIndex(), 0);
  EXPECT_GE(delegate->tabView()->count(), 2);
  // hasFocus() is true only in an active window, and a test window may not be active.
  // focusWidget() still names the child that would get the focus then, so either answer will do.
  EXPECT_TRUE(delegate->migrateButton()->hasFocus() ||
              window->focusWidget() == delegate->migrateButton());
}

TEST_F(AppDelegateTest, OneSourceAndOneTargetRunWithoutChooserToTheFinishedPage) {
  const std::string source = sourceBundleIDs().at(0);
  const std::string target = targetBundleIDs().at(0);
  installSource(0);
  installTarget(0);
  // Without this data the source has no Library folder and the run would end in the failure alert,
  // as FailingStepShowsTheFailureAlertAfterItsLogLine shows.
  addSourceData(source);

  delegate->migrateButton()->click();
  ASSERT_TRUE(finishRun());

  EXPECT_EQ(openSheet(), nullptr) << log.text();
  EXPECT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
  const std::vector<std::string> lines = log.lines();
  // Fatal, because front() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Migrating from " + source + " to " + target);
  EXPECT_TRUE(fs::exists(home.targetLocalLibrary(target) / "Report.pdf"));
  EXPECT_TRUE(delegate->migrateButton()->isEnabled());

  // Nothing was kept: no list, and no heading over an empty one.
  const FinishedOutlets page = finishedOutlets(*delegate->window());
  ASSERT_NE(page.kept, nullptr);
  ASSERT_NE(page.keptHeading, nullptr);
  // isVisible() is also false for a widget whose page isn't the current one, so this check means
  // something only together with the one above that the finished page is showing.
  EXPECT_FALSE(page.kept->isVisible());
  EXPECT_FALSE(page.keptHeading->isVisible());
  EXPECT_EQ(page.kept->count(), 0);
}

TEST_F(AppDelegateTest, FinishedPageCountsWhatMovedAndListsWhatWasKept) {
  const std::string source = sourceBundleIDs().at(0);
  const std::string target = targetBundleIDs().at(0);
  installSource(0);
  installTarget(0);
  addDataPartlyInTarget(source, target);

  delegate->migrateButton()->click();
  ASSERT_TRUE(finishRun());

  ASSERT_EQ(openSheet(), nullptr) << log.text();
  ASSERT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
  const FinishedOutlets page = finishedOutlets(*delegate->window());
  ASSERT_NE(page.counts, nullptr);
  ASSERT_NE(page.keptHeading, nullptr);
  ASSERT_NE(page.kept, nullptr);
  EXPECT_TRUE(page.counts->isVisible());
  // A QLabel left at its default format guesses from the characters whether a text is markup.
  // Plain text switches that guess off.
  EXPECT_EQ(page.counts->textFormat(), Qt::PlainText);
  // The fixture's data gives one of each outcome for documents: one copied, one already there with
  // the same content, one kept because the contents differ. Of the stamps one is copied and one
  // kept. The text also pins the wording: "1 document" but "2 settings", a comma before "and" with
  // three parts and none with two.
  EXPECT_EQ(page.counts->text().toStdString(),
            "1 document, 1 stamp, and 2 settings copied.\n"
            "Already there: 1 document.\n"
            "Kept, because the target holds other content under the same name: 1 document and 1 "
            "stamp.");

  EXPECT_TRUE(page.keptHeading->isVisible());
  EXPECT_FALSE(page.keptHeading->text().isEmpty());
  EXPECT_TRUE(page.kept->isVisible());
  // One row for each item kept: the 1 document and 1 stamp of the counts' last sentence make these
  // two rows, the document first.
  EXPECT_EQ(itemTexts(*page.kept), (std::vector<std::string>{"Library document: Other.pdf",
                                                             "Stamp: UserDefined-Draft.pdf"}));
  // The page opens on its main action, not inside the list.
  const QWidget* focused = delegate->window()->focusWidget();
  // With no focused widget the comparison is with an empty text, so the test fails with a readable
  // message instead of dereferencing null.
  EXPECT_EQ(focused != nullptr ? focused->objectName().toStdString() : "", "launchButton");
  // Kept means left alone.
  EXPECT_EQ(TestHome::readFile(home.targetLocalLibrary(target) / "Other.pdf"), "%PDF-1.4 Tarvo's");
  EXPECT_EQ(TestHome::readFile(home.targetStamps(target) / "UserDefined-Draft.pdf"),
            "%PDF-1.4 Tarvo's draft");
}

TEST_F(AppDelegateTest, TwoSourcesAreOfferedInCatalogueOrderAndCancelEndsSilently) {
  // Installed in reverse, so that listing order cannot come from the disk.
  const fs::path second = installSource(3, "11.0");
  const fs::path first = installSource(1, "12.0");
  installTarget(0);

  delegate->migrate();
  SheetAlert* chooser = openSheet();
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->text(), QString());
  EXPECT_EQ(chooser->informativeText(),
            QStringLiteral("It appears you have multiple versions of Dravik. Please select which "
                           "version you would like to migrate settings from."));
  // The '&' marks the letter that Qt uses with Alt as the button's shortcut. Cancel takes its 'n',
  // because 'C' already belongs to "Continue Migration".
  EXPECT_EQ(buttonTitles(*chooser), (std::vector<QString>{QStringLiteral("&Continue Migration"),
                                                          QStringLiteral("Ca&ncel")}));

  auto* popUp = chooser->findChild<QComboBox*>();
  ASSERT_NE(popUp, nullptr);
  EXPECT_TRUE(popUp->isVisible());
  EXPECT_TRUE(popUp->isEnabled());
  // The expected names come from the lookup itself, so the test fixes their order and place in the
  // pop-up, not how a display name is put together.
  const auto expected = findInstalledApps(platform, sourceBundleIDs());
  ASSERT_EQ(popUp->count(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(popUp->itemText(i).toStdString(), expected.at(i)->displayName());
    EXPECT_EQ(popUp->itemData(i, Qt::ToolTipRole).toString().toStdString(),
              (i == 0 ? first : second).string());
    // Each row carries its application's record as item data. Row 0 must hold catalogue entry 1
    // and row 1 entry 3, although entry 3 was installed first.
    EXPECT_EQ(popUp->itemData(i).value<AppInfoRef>()->bundleID(),
              sourceBundleIDs().at(i == 0 ? 1 : 3));
  }

  // Buttons go by their place in the titles checked above: 0 is the action, 1 is Cancel.
  press(*chooser, 1);
  settle();
  EXPECT_EQ(openSheet(), nullptr);
  // A run's first log line is "Migrating from ...", so an empty log shows that none began.
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(delegate->tabView()->currentIndex(), 0);
}

TEST_F(AppDelegateTest, ChosenSourceGoesOnToTheTargetLookup) {
  installSource(1);
  installSource(3);
  // No target: the next thing after the choice is the not-installed alert.
  delegate->migrate();
  SheetAlert* chooser = openSheet();
  ASSERT_NE(chooser, nullptr);
  chooser->findChild<QComboBox*>()->setCurrentIndex(1);
  press(*chooser, 0);

  // The answer is followed by another alert, so this waits for a sheet instead of looking just
  // once.
  SheetAlert* alert = waitForSheet();
  ASSERT_NE(alert, nullptr);
  // Only the addresses are compared, to make sure that this isn't the chooser still standing. The
  // chooser isn't dereferenced after it has been answered.
  EXPECT_NE(alert, chooser);
  EXPECT_EQ(alert->text(), QStringLiteral("Application Not Found"));
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("Tarvo PDF Pro is not installed. Please check the application is "
                           "installed before trying again."));
  EXPECT_EQ(log.text(), "");
}

// Source and target are both missing here. The source is looked up first and its absence ends the
// sequence, so there is one alert and none about the target.
TEST_F(AppDelegateTest, NothingInstalledShowsOnlyTheAlertForTheSource) {
  delegate->migrate();
  SheetAlert* alert = openSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isModal());
  // Window modal: the alert blocks the window it belongs to, not the whole application.
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  EXPECT_EQ(alert->parentWidget(), delegate->window());
  EXPECT_EQ(alert->text(), QStringLiteral("Application Not Found"));
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("Dravik is not installed. Please check the application is installed "
                           "before trying again."));
  EXPECT_EQ(buttonTitles(*alert), std::vector<QString>{QStringLiteral("&Close")});
  press(*alert, 0);
  settle(100);
  EXPECT_EQ(openSheet(), nullptr);
  EXPECT_EQ(log.text(), "");

  // The button stays usable and a new press starts afresh.
  delegate->migrateButton()->click();
  EXPECT_NE(openSheet(), nullptr);
}

TEST_F(AppDelegateTest, FailingStepShowsTheFailureAlertAfterItsLogLine) {
  const std::string source = sourceBundleIDs().at(0);
  installSource(0);  // without a Library folder
  installTarget(0);

  delegate->migrate();
  ASSERT_TRUE(finishRun());

  SheetAlert* alert = openSheet();
  ASSERT_NE(alert, nullptr) << log.text();
  const std::string message = "Can't find source Library folder for " + source;
  EXPECT_EQ(alert->text(), QStringLiteral("Migration failed"));
  EXPECT_EQ(alert->informativeText().toStdString(), "Error: " + message);
  EXPECT_EQ(buttonTitles(*alert), std::vector<QString>{QStringLiteral("&Close")});
  ASSERT_FALSE(log.lines().empty());
  // The failure must be the last line: after it no further step may log anything.
  EXPECT_EQ(log.lines().back(), "MIGRATION FAILED WITH ERROR: " + message);
  // Stamps come after the Library documents, so the absence of their line shows that the run
  // stopped at the first failing step.
  EXPECT_FALSE(logHas("Merging user stamps"));
  EXPECT_EQ(delegate->tabView()->currentIndex(), 0);
}

// Cuts the first file it copies to half its length once its bytes are in
// the copy, where the copy has a name by then (else once the copy has
// succeeded): a copy that came out short while every call reported success.
class ShorteningFileSystem : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  // Either named form: where there are no unnamed files, a file goes to a
  // temporary name, which is then linked into place. A copy held unnamed
  // cannot be reached from outside while it is made: it is refused, as on
  // a file system without unnamed files, and made under a name instead.
  Status copy(const fs::path& from, const fs::path& to, CopyForm form, CopyProgress* progress,
              CopyReport& report) override {
    if (form == CopyForm::unnamedHeld) {
      return Error{"no unnamed files here", EOPNOTSUPP, Error::Operation::copy, from.native()};
    }
    // Once one file has been cut, later copies go through untouched, so a test meets exactly one
    // damaged file.
    if (shortened_) return target().copy(from, to, form, progress, report);
    // There are two chances for the same cut: the hook handed on as the copy's progress, and the
    // call on the result below. If `to` has no name yet when the hook runs, shorten() does nothing
    // and leaves shortened_ false, and the second chance takes it. Whichever finds the file first
    // sets the flag, so the file is never halved twice.
    WhileCopying shortening(progress, [&] { shorten(to); });
    return shorten(target().copy(from, to, form, &shortening, report), to);
  }

 private:
  // Passes the copy's own status back unchanged, which is what makes the short file look like a
  // success. A failed copy isn't touched.
  Status shorten(Status copied, const fs::path& to) {
    if (copied) shorten(to);
    return copied;
  }
  void shorten(const fs::path& to) {
    // symlink_status() doesn't follow a link and reports a missing name as "not found" without
    // throwing, so a copy that isn't there yet, or a link, is passed over here.
    if (shortened_ || !fs::is_regular_file(fs::symlink_status(to))) return;
    shortened_ = true;
    // The division rounds down: 25 bytes become 12.
    // ShortCopyFailsTheVerificationAndShowsItsMessage works out the expected size in the same way.
    EXPECT_EQ(::truncate(to.c_str(), static_cast<off_t>(fs::file_size(to) / 2)), 0) << to;
  }

  bool shortened_ = false;
};

// Runs on file systems that misbehave on purpose.
class AppDelegateFaultTest : public AppDelegateTest {
 protected:
  void SetUp() override {
    // gtest calls only the most derived SetUp(), so the fixture below this one is set up only if
    // it is called here, and before anything is installed.
    AppDelegateTest::SetUp();
    installSource(0);
    installTarget(0);
    addSourceData(source);
  }

  // Returns null when no alert came. The ASSERT macros can't be used in a function that returns a
  // value, so the checks here are EXPECTs and the caller must assert the pointer.
  SheetAlert* migrateUntilFailureAlert() {
    delegate->migrateButton()->click();
    SheetAlert* alert = waitForSheet();
    if (alert != nullptr) {
      EXPECT_EQ(alert->text(), QStringLiteral("Migration failed"));
      EXPECT_EQ(buttonTitles(*alert), std::vector<QString>{QStringLiteral("&Close")});
    }
    EXPECT_EQ(delegate->tabView()->currentIndex(), 0) << "the finished page after a failure";
    return alert;
  }

  const std::string source = sourceBundleIDs().at(0);
  const std::string target = targetBundleIDs().at(0);
  // Members are initialised in the order of their declaration, so each file system has to stand
  // before the Platform built from it. A test uses one of the two platforms by passing it to
  // rebind(), which it does before it starts the run.
  ShorteningFileSystem shortening{files};
  Platform shorteningPlatform{shortening, workspace, processes, log, accounts};
  FaultFileSystem faults{files};
  Platform faultPlatform{faults, workspace, processes, log, accounts};
};

TEST_F(AppDelegateFaultTest, ShortCopyFailsTheVerificationAndShowsItsMessage) {
  rebind(shorteningPlatform);
  SheetAlert* alert = migrateUntilFailureAlert();
  ASSERT_NE(alert, nullptr) << log.text();

  const fs::path copy = home.targetLocalLibrary(target) / "Report.pdf";
  const fs::path original = home.sourceLocalLibrary(source) / "Report.pdf";
  const std::string shown = alert->informativeText().toStdString();
  // rfind(prefix, 0) looks at position 0 only, so a result of 0 means "starts with".
  ASSERT_EQ(shown.rfind("Error: ", 0), 0u) << shown;
  const std::string message = shown.substr(std::string_view("Error: ").size());
  // The detail ends the message.
  const std::string start = formatted(verifyCopyDiffersText, copy, original, "");
  // `start` is the message formatted with an empty detail. Since the detail comes last, that is a
  // true prefix of the whole message, and whatever follows it is the detail.
  ASSERT_EQ(message.rfind(start, 0), 0u) << message;
  // The detail names both sizes: that is how the verification told.
  const std::string detail = message.substr(start.size());
  EXPECT_NE(detail.find(std::to_string(fs::file_size(original))), std::string::npos) << detail;
  EXPECT_NE(detail.find(std::to_string(fs::file_size(original) / 2)), std::string::npos) << detail;
  // The verification puts its reason into the message itself. The separate detail is for causes
  // the system reports, as in the next test.
  EXPECT_EQ(alert->detailedText(), QString());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), "MIGRATION FAILED WITH ERROR: " + message);
  // The copy that does not match is caught before it is named: nothing
  // stands under its name, and a rerun copies it whole.
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
}

TEST_F(AppDelegateFaultTest, FailingCopyShowsTheSystemsCauseAsTheDetail) {
  // The first unnamed copy is the one that fails. The message expected below shows that this is
  // the copy of Report.pdf.
  faults.failCall(FileOperation::copyUnnamed, 1, ENOSPC);
  rebind(faultPlatform);
  SheetAlert* alert = migrateUntilFailureAlert();
  ASSERT_NE(alert, nullptr) << log.text();

  const std::string message =
      formatted(cantCopyLibraryItemText, home.sourceLocalLibrary(source) / "Report.pdf",
                home.targetLocalLibrary(target) / "Report.pdf");
  EXPECT_EQ(alert->informativeText().toStdString(), "Error: " + message);
  // The system's own text ("No space left on device" in English), beside
  // the message, never inside it.
  EXPECT_EQ(alert->detailedText().toStdString(), std::strerror(ENOSPC));
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), "MIGRATION FAILED WITH ERROR: " + message);
  EXPECT_FALSE(fs::exists(home.targetLocalLibrary(target) / "Report.pdf"));
  EXPECT_FALSE(logHas("Merging user stamps"));
}

TEST_F(AppDelegateFaultTest, ARunThatCannotFitShowsTheFailureAlertBeforeAnyCopy) {
  TestHome::writeFile(home.sourceLocalLibrary(source) / "Big.pdf", std::string(2'000'000, 'x'));
  // The target's Library and stamps on a disk of a megabyte.
  testing::SmallDisk disk(home.targetLocalLibrary(target).parent_path(), 1 << 20);
  // Where the small disk can't be had, the test is skipped and gives the reason. Going on without
  // it would run against a disk with room enough, and the expected failure wouldn't come.
  if (!disk.skipReason().empty()) GTEST_SKIP() << disk.skipReason();
  SheetAlert* alert = migrateUntilFailureAlert();
  ASSERT_NE(alert, nullptr) << log.text();

  const std::string shown = alert->informativeText().toStdString();
  // Only the source folder and the "/" after it are compared: the test leaves open which item in
  // the folder the message names.
  EXPECT_EQ(shown.rfind("Error: Can't copy Library item from " +
                            home.sourceLocalLibrary(source).string() + "/",
                        0),
            0u)
      << shown;
  // Both figures, in the units the user reads, as the detail.
  const std::string detail = alert->detailedText().toStdString();
  // In millions of bytes, Big.pdf alone needs 2,000,000 or 2.0 MB, and the disk has 1 << 20 =
  // 1,048,576 in all, or 1.0 MB. The need's last digit is left open, so the test doesn't hang on
  // what else is counted with the big file.
  EXPECT_TRUE(std::regex_match(detail, std::regex("needs 2\\.[0-9] MB, 1\\.0 MB free"))) << detail;
  // Not even the first copy is logged: the room is checked before the run starts to copy, so the
  // target isn't left half filled.
  EXPECT_FALSE(logHas("Copying Library PDF from "));
  EXPECT_FALSE(logHas("Merging user stamps"));
  EXPECT_FALSE(fs::exists(home.targetLocalLibrary(target) / "Report.pdf"));
}

// The messages hold what formatting code would take for its own: QString::arg would replace %1 and
// %2, and a printf-like call would read on after a lone %. A message that is already complete must
// therefore never be used as a format again, neither for the alert nor for the log.
TEST_F(AppDelegateTest, FailureMessagesAreShownAndLoggedUnchanged) {
  for (const std::string message : {"100% done", "name %@ here", "%1 and %2 %@%@", "%"}) {
    SCOPED_TRACE(message);
    delegate->showMigrationFailedAlert(message);
    SheetAlert* alert = openSheet();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText().toStdString(), "Error: " + message);
    EXPECT_EQ(log.lines().back(), "MIGRATION FAILED WITH ERROR: " + message);
    // Closed before the next round, so that the next openSheet() can't find this round's alert.
    press(*alert, 0);
    EXPECT_EQ(openSheet(), nullptr);
  }
}

// The labels of `alert` that show text, as "TEXT" for those shown as plain
// text and "markup: TEXT" for the others.
std::vector<std::string> shownTexts(const SheetAlert& alert) {
  std::vector<std::string> shown;
  for (const QLabel* label : alert.findChildren<QLabel*>()) {
    // A message box also has labels that are empty or hidden, which the user doesn't see, so they
    // don't count.
    if (label->text().isEmpty() || !label->isVisible()) continue;
    const bool plain = label->textFormat() == Qt::PlainText;
    shown.push_back((plain ? "" : "markup: ") + label->text().toStdString());
  }
  // Sorted, so that the result doesn't depend on the order in which the labels were created.
  // Expected lists must be in byte order too: "<i>Dravik</i> is not..." stands before "Application
  // Not Found" because '<' (0x3C) is less than 'A' (0x41).
  std::sort(shown.begin(), shown.end());
  return shown;
}

TEST_F(AppDelegateTest, AlertsShowMarkupInTheirTextsAsText) {
  const auto tagged =
      std::make_shared<const AppInfo>("id.a", "/Applications/A.app", "<i>Tarvo</i> (1.0)", "/a");
  // Each case opens one alert through `show`, then gives the texts its labels must show, sorted as
  // shownTexts() sorts them, and the text of its detail. An empty `detail` means that the detail
  // isn't checked.
  const struct {
    const char* what;
    std::function<void()> show;
    std::vector<std::string> shown;
    std::string detail;
  } cases[] = {
      {"failure alert",
       [&] {
         delegate->showMigrationFailedAlert("Can't copy /home/<i>x</i>/a.pdf", "<b>full</b>");
       },
       {"Error: Can't copy /home/<i>x</i>/a.pdf", "Migration failed"},
       "<b>full</b>"},
      {"not-installed alert",
       [&] { delegate->showNotInstalledAlert(QStringLiteral("<i>Dravik</i>")); },
       {"<i>Dravik</i> is not installed. Please check the application is installed before "
        "trying again.",
        "Application Not Found"},
       ""},
      {"chooser",
       [&] {
         delegate->showVersionChooser({tagged}, QStringLiteral("Pick <u>one</u>"),
                                      [](AppInfoRef) {});
       },
       {"Pick <u>one</u>"},
       ""},
      {"message text of its own",
       [&] {
         auto* alert = new SheetAlert(delegate->window());
         // "&amp;" must appear as these five characters. Read as markup it would show as a single
         // '&'.
         alert->setText(QStringLiteral("<b>Stamp</b> &amp; more"));
         alert->setInformativeText(QStringLiteral("<h1>big</h1>"));
         alert->addButtonWithTitle(QStringLiteral("OK"));
         alert->beginSheet(nullptr);
       },
       {"<b>Stamp</b> &amp; more", "<h1>big</h1>"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.show();
    SheetAlert* alert = openSheet();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(shownTexts(*alert), c.shown);
    if (!c.detail.empty()) {
      // QMessageBox shows its detailed text in a QTextEdit. Had the text been read as HTML,
      // toPlainText() would give "full" without the tags, so the comparison below tells the two
      // apart.
      auto* details = alert->findChild<QTextEdit*>();
      ASSERT_NE(details, nullptr);
      EXPECT_EQ(details->toPlainText().toStdString(), c.detail);
    }
    // The chooser alone among these cases has a pop-up. Its row is checked here because it isn't a
    // label and shownTexts() doesn't see it.
    if (auto* popUp = alert->findChild<QComboBox*>()) {
      EXPECT_EQ(popUp->currentText(), QStringLiteral("<i>Tarvo</i> (1.0)"));
    }
    press(*alert, 0);
    // Gives the closed sheet time to go away, so that the next round starts without one.
    settle(50);
    ASSERT_EQ(openSheet(), nullptr);
  }
}

// The version chooser has no message text; its question is the first row,
// where another alert has its message.
TEST_F(AppDelegateTest, ChooserHasNoBlankRowAboveItsQuestion) {
  delegate->showNotInstalledAlert(QStringLiteral("Dravik"));
  SheetAlert* withMessage = openSheet();
  ASSERT_NE(withMessage, nullptr);
  // Positions count only once the layout has been done, which takes a turn of the event loop.
  settle(50);
  // Qt's own object name for the label that holds a message box's main text.
  auto* message = withMessage->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(message, nullptr);
  ASSERT_TRUE(message->isVisible());
  // Read while the alert is still open: the press below closes it, and its label isn't touched
  // again.
  const int firstRow = message->y();
  press(*withMessage, 0);
  settle(50);

  const auto a =
      std::make_shared<const AppInfo>("id.a", "/Applications/A.app", "Dravik (12.0)", "/a");
  const auto b =
      std::make_shared<const AppInfo>("id.b", "/Applications/B.app", "Dravik (11.0)", "/b");
  const QString question = localized(multipleSourcesText);
  delegate->showVersionChooser({a, b}, question, [](AppInfoRef) {});
  SheetAlert* chooser = openSheet();
  ASSERT_NE(chooser, nullptr);
  settle(50);
  EXPECT_EQ(chooser->text(), QString());
  EXPECT_EQ(chooser->informativeText(), question);
  const QLabel* shownQuestion = nullptr;
  for (const QLabel* label : chooser->findChildren<QLabel*>()) {
    // The loop does two things: it finds the label that shows the question, and it checks that a
    // label with neither text nor picture takes no row. A label with an icon has a pixmap and may
    // stay visible.
    if (label->text() == question) shownQuestion = label;
    if (label->text().isEmpty() && label->pixmap().isNull()) {
      EXPECT_FALSE(label->isVisible()) << label->objectName().toStdString();
    }
  }
  ASSERT_NE(shownQuestion, nullptr);
  ASSERT_TRUE(shownQuestion->isVisible());
  EXPECT_EQ(shownQuestion->y(), firstRow);
  // And the pop-up still comes below the question.
  auto* popUp = chooser->findChild<QComboBox*>();
  ASSERT_NE(popUp, nullptr);
  EXPECT_GE(popUp->y(), shownQuestion->geometry().bottom());
}

TEST_F(AppDelegateTest, ChooserWithoutAppsOffersNothingAndAnswersNone) {
  int calls = 0;
  // Starts with a record, not null, so that the null expected at the end can only have come from
  // the callback.
  AppInfoRef answer = std::make_shared<AppInfo>("x", "/x", "x", "/x");
  delegate->showVersionChooser({}, QStringLiteral("Pick one"), [&](AppInfoRef chosen) {
    ++calls;
    answer = std::move(chosen);
  });
  SheetAlert* chooser = openSheet();
  ASSERT_NE(chooser, nullptr);
  auto* popUp = chooser->findChild<QComboBox*>();
  ASSERT_NE(popUp, nullptr);
  // The one row is a placeholder and carries no application. With the pop-up disabled it can't be
  // taken for a choice.
  ASSERT_EQ(popUp->count(), 1);
  EXPECT_EQ(popUp->itemText(0), QStringLiteral("No apps found"));
  EXPECT_FALSE(popUp->isEnabled());

  // This is the action button, not Cancel: even so the answer is null, and the callback runs
  // exactly once.
  press(*chooser, 0);
  settle(100);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answer, nullptr);
}

TEST_F(AppDelegateTest, SameDisplayNamesStillReturnTheirOwnRecords) {
  const auto a =
      std::make_shared<const AppInfo>("id.a", "/Applications/A.app", "Dravik (13.0)", "/a");
  const auto b =
      std::make_shared<const AppInfo>("id.b", "/Applications/B.app", "Dravik (13.0)", "/b");
  AppInfoRef answer;
  delegate->showVersionChooser({a, b}, QStringLiteral("Pick"), [&](AppInfoRef c) { answer = c; });
  SheetAlert* chooser = openSheet();
  ASSERT_NE(chooser, nullptr);
  auto* popUp = chooser->findChild<QComboBox*>();
  EXPECT_EQ(popUp->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/Applications/A.app"));
  EXPECT_EQ(popUp->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/Applications/B.app"));
  // The two rows have the same text, so a lookup by name would find the first. Choosing the second
  // shows that the answer goes by the row's own data.
  popUp->setCurrentIndex(1);
  // Closed, the pop-up shows which of the two is chosen.
  EXPECT_EQ(popUp->currentText(), QStringLiteral("Dravik (13.0) — /Applications/B.app"));
  press(*chooser, 0);
  // Compares the shared pointers: the answer must be the very record passed in, not one that looks
  // like it.
  EXPECT_EQ(answer, b);
}

class QuitAlertTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // A skip in SetUp() returns from it at once, and gtest then leaves out the test body as well,
    // so no test runs with an empty `bundle`.
    if (!fs::exists(fakeAppExecutable)) GTEST_SKIP() << "no fake-app at " << fakeAppExecutable;
    installSource(0);
    addSourceData(sourceBundleIDs().at(0));
    // targetName is read here, so a derived fixture must set it in its constructor: after this
    // call a change has no effect.
    bundle = installTarget(0, /*runnable=*/true, targetName);
  }

  // Leaves the alert open for the test to answer: button 0 quits the applications and migrates,
  // button 1 cancels. Null means that no alert came, and the caller asserts that.
  SheetAlert* migrateUntilQuitAlert() {
    delegate->migrate();
    SheetAlert* alert = openSheet();
    if (alert == nullptr) return nullptr;
    const auto target = findInstalledApps(platform, targetBundleIDs()).at(0);
    EXPECT_EQ(alert->text(), QStringLiteral("Quit Applications"));
    EXPECT_EQ(alert->informativeText().toStdString(),
              "It appears that " + target->displayName() +
                  " is already running. Please quit it and try again.");
    EXPECT_EQ(buttonTitles(*alert),
              (std::vector<QString>{QStringLiteral("&Quit Applications and Migrate"),
                                    QStringLiteral("Ca&ncel")}));
    // Nothing may be migrated before the user has answered.
    EXPECT_FALSE(logHas("Migrating from "));
    return alert;
  }

  std::string targetName = "Tarvo PDF Pro";
  fs::path bundle;
};

// Two instances run, so seeing one of them exit isn't enough: the migration may start only when
// the last has gone.
TEST_F(QuitAlertTest, QuitAndMigrateQuitsEveryInstanceThenRuns) {
  launch(bundle, "");
  launch(bundle, "", 2);
  SheetAlert* alert = migrateUntilQuitAlert();
  ASSERT_NE(alert, nullptr);

  press(*alert, 0);
  EXPECT_EQ(openSheet(), nullptr);
  ASSERT_TRUE(waitFor([&] { return delegate->tabView()->currentIndex() == finishedPage; }))
      << log.text();
  EXPECT_EQ(runningInstances(bundle), 0u);
  EXPECT_TRUE(logHas("Migrating from "));
  auto* waitingLabel = delegate->window()->findChild<QLabel*>(QStringLiteral("waitingLabel"));
  ASSERT_NE(waitingLabel, nullptr);
  // isHidden() and not isVisible(): on the finished page a label of the start page is invisible in
  // either case, but isHidden() is true only if the label itself was hidden.
  EXPECT_TRUE(waitingLabel->isHidden()) << "the wait ended with the migration";
}

// After the quit button, while the target takes its time (or refuses), the
// start page says that the check waits, Migrate starts no second check, and
// the page's Cancel ends the wait without migrating.
TEST_F(QuitAlertTest, WaitingIsShownAndEscapeEndsTheWaitAsItsCancelDoes) {
  // This instance ignores the request to quit, so the wait lasts until the test ends it.
  launch(bundle, "--ignore-term");
  SheetAlert* alert = migrateUntilQuitAlert();
  ASSERT_NE(alert, nullptr);
  auto* waitingLabel = delegate->window()->findChild<QLabel*>(QStringLiteral("waitingLabel"));
  auto* cancelWait =
      delegate->window()->findChild<QPushButton*>(QStringLiteral("cancelWaitButton"));
  ASSERT_NE(waitingLabel, nullptr);
  ASSERT_NE(cancelWait, nullptr);
  EXPECT_FALSE(waitingLabel->isVisible()) << "nothing waits before the quit button";

  press(*alert, 0);
  // Long enough for several polls of 0.1 s, so the label must outlast more than the first of them.
  settle(300);
  const auto target = findInstalledApps(platform, targetBundleIDs()).at(0);
  EXPECT_TRUE(waitingLabel->isVisible());
  EXPECT_TRUE(cancelWait->isVisible());
  EXPECT_EQ(waitingLabel->text().toStdString(),
            "Waiting for " + target->displayName() + " to quit…");

  delegate->migrate();
  settle(300);
  EXPECT_EQ(openSheet(), nullptr) << "no second check while one waits";

  // Escape ends the wait as its Cancel does.
  QWidget* focused = delegate->window()->focusWidget();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Goes to the focused widget, as a real key press would. A key that a widget doesn't accept is
  // passed on to its parents, which is how it can reach the window. sendEvent() delivers at once
  // and doesn't take the event over, so it may live on the stack.
  QCoreApplication::sendEvent(focused != nullptr ? focused : delegate->window(), &escape);
  ASSERT_TRUE(waitFor([&] { return !waitingLabel->isVisible(); }));
  EXPECT_FALSE(cancelWait->isVisible());
  settle(300);
  // Only the wait has ended: the target still runs and nothing was migrated. The pause before
  // gives a migration started by mistake time to show in the log.
  EXPECT_EQ(runningInstances(bundle), 1u);
  EXPECT_FALSE(logHas("Migrating from "));
  EXPECT_EQ(delegate->tabView()->currentIndex(), 0);

  // The wait is over: Migrate checks again.
  delegate->migrate();
  SheetAlert* again = openSheet();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->text(), QStringLiteral("Quit Applications"));
  // Cancel, so that the test doesn't leave a second wait behind.
  press(*again, 1);
}

class LongNameQuitAlertTest : public QuitAlertTest {
 protected:
  // Set in the constructor, because SetUp() installs the target under this name. The name is 31 +
  // 12 * 26 + 6 = 349 characters long, far more than one line of the window can hold.
  LongNameQuitAlertTest() {
    targetName = "Tarvo PDF Pro Workgroup Edition";
    for (int i = 0; i < 12; ++i) targetName += " with Extended Annotations";
    targetName += " Final";
  }
};

// However long the target's name, the wait is told in one line beside the
// buttons, which stay where they were; the name loses its middle, and the
// whole sentence is the label's tool tip and accessible name.
TEST_F(LongNameQuitAlertTest, WaitingLabelKeepsOneLineAndTheButtonsInPlace) {
  launch(bundle, "--ignore-term");
  QWidget* window = delegate->window();
  auto* waitingLabel = window->findChild<QLabel*>(QStringLiteral("waitingLabel"));
  auto* cancelWait = window->findChild<QPushButton*>(QStringLiteral("cancelWaitButton"));
  ASSERT_NE(waitingLabel, nullptr);
  ASSERT_NE(cancelWait, nullptr);
  // Taken before anything waits, as the measure for the comparison after the label has appeared.
  const QRect migrateBefore = delegate->migrateButton()->geometry();
  SheetAlert* alert = migrateUntilQuitAlert();
  ASSERT_NE(alert, nullptr);
  press(*alert, 0);
  ASSERT_TRUE(waitFor([&] { return waitingLabel->isVisible(); }));
  settle(100);

  const auto target = findInstalledApps(platform, targetBundleIDs()).at(0);
  const QString whole =
      QString::fromStdString("Waiting for " + target->displayName() + " to quit…");
  const QString shown = waitingLabel->text();
  EXPECT_LT(shown.size(), whole.size());
  // Both ends of the name, and every word around it.
  EXPECT_TRUE(shown.startsWith(QStringLiteral("Waiting for Tarvo"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("(4.2) to quit…"))) << shown.toStdString();
  // " to quit…" is 9 characters and ends in an ellipsis of its own. With these cut off, an
  // ellipsis still found must be the one that stands for the name's missing middle.
  EXPECT_TRUE(shown.chopped(9).contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(waitingLabel->toolTip(), whole);
  EXPECT_EQ(waitingLabel->accessibleName(), whole);

  const QFontMetrics metrics = waitingLabel->fontMetrics();
  // The text must fit the width the label really has, or its end would be cut off without a sign.
  EXPECT_LE(metrics.horizontalAdvance(shown), waitingLabel->contentsRect().width());
  EXPECT_LT(waitingLabel->height(), 2 * metrics.lineSpacing()) << "one line";
  // Above the buttons, which stay whole and where they were.
  EXPECT_EQ(delegate->migrateButton()->geometry(), migrateBefore);
  // At least its preferred width: the long text mustn't have squeezed the button's title.
  EXPECT_GE(cancelWait->width(), cancelWait->sizeHint().width());
  EXPECT_LT(waitingLabel->geometry().bottom(), cancelWait->geometry().top());
  // The label's position is relative to its parent, so its right edge is first mapped to the
  // window's coordinates.
  EXPECT_LE(waitingLabel->mapTo(window, QPoint(waitingLabel->width(), 0)).x(), window->width());
  // The target ignores the request to quit, so this wait wouldn't end by itself.
  delegate->cancelWaiting();
  EXPECT_TRUE(waitFor([&] { return !waitingLabel->isVisible(); }));
}

TEST_F(QuitAlertTest, TargetQuittingByItselfEndsTheSheetAndRuns) {
  // It quits once the alert is up, whatever the machine's load.
  const std::filesystem::path quitNow = home.home() / "quit-now";
  // The instance ignores requests to quit and exits only when the file appears. That proves that
  // the sequence went on because of the exit itself, with no button pressed.
  launch(bundle, "--ignore-term --exit-on-file " + quitNow.string());
  SheetAlert* alert = migrateUntilQuitAlert();
  ASSERT_NE(alert, nullptr);
  // Becomes null when the alert is deleted. The check below can thus accept both an alert already
  // destroyed and one that is closed but still exists, without touching freed memory.
  QPointer<SheetAlert> watched(alert);
  TestHome::writeFile(quitNow, "");

  ASSERT_TRUE(waitFor([&] { return delegate->tabView()->currentIndex() == finishedPage; }))
      << log.text();
  EXPECT_TRUE(watched.isNull() || !watched->hasSheetParent());
  EXPECT_EQ(openSheet(), nullptr);
}

TEST_F(QuitAlertTest, CancelLeavesTheTargetRunningAndMigratesNothing) {
  launch(bundle, "");
  SheetAlert* alert = migrateUntilQuitAlert();
  ASSERT_NE(alert, nullptr);

  press(*alert, 1);
  // Several poll intervals, so that a quit or a migration started in spite of Cancel would have
  // shown by now.
  settle(600);
  EXPECT_EQ(openSheet(), nullptr);
  EXPECT_EQ(runningInstances(bundle), 1u);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(delegate->tabView()->currentIndex(), 0);
}

TEST_F(AppDelegateTest, LaunchOpensTheTargetOfTheLastRunEvenAfterItFailed) {
  if (!fs::exists(fakeAppExecutable)) GTEST_SKIP() << "no fake-app at " << fakeAppExecutable;
  installSource(0);  // no Library: the run fails
  const fs::path bundle = installTarget(0, /*runnable=*/true);
  const fs::path ready = home.home() / "launched";
  // launchTarvoPDFPro() takes no arguments, so those for the fake application are put in a file
  // inside its bundle. It creates the ready file once started, which is how the test sees the
  // launch.
  TestHome::writeFile(bundle / "Contents" / "Resources" / "fake-app.args",
                      "--ready-file " + ready.string());

  delegate->launchTarvoPDFPro();  // before any run: nothing
  // Time for a wrong launch to create the ready file before the check that it isn't there.
  settle(300);
  EXPECT_FALSE(fs::exists(ready));

  delegate->migrate();
  ASSERT_TRUE(finishRun());
  SheetAlert* failure = openSheet();
  ASSERT_NE(failure, nullptr);
  ASSERT_EQ(failure->text(), QStringLiteral("Migration failed"));
  press(*failure, 0);

  // The run failed, but it had already settled on its target, and that is the one to open.
  delegate->launchTarvoPDFPro();
  EXPECT_TRUE(waitFor([&] { return fs::exists(ready); })) << "the target did not start";
}

// The finished page's Open with a runnable target, after a run that reached
// it.
class OpenTargetTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (!fs::exists(fakeAppExecutable)) GTEST_SKIP() << "no fake-app at " << fakeAppExecutable;
    installSource(0);
    addSourceData(sourceBundleIDs().at(0));
    bundle = installTarget(0, /*runnable=*/true);
    delegate->migrate();
    // A fatal failure in SetUp() keeps gtest from running the test body, so the tests can count on
    // a finished run and, after the last check here, on a button that isn't null.
    ASSERT_TRUE(finishRun());
    ASSERT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
    openButton = delegate->window()->findChild<QPushButton*>(QStringLiteral("launchButton"));
    ASSERT_NE(openButton, nullptr);
  }

  // Asks every instance of the target to quit and waits until they have.
  void quitEveryInstance() {
    // The result of terminate() doesn't matter here: the wait below sees whether the instances
    // have really gone.
    for (const auto& app : workspace.runningApplications()) static_cast<void>(app->terminate());
    ASSERT_TRUE(waitFor([&] { return runningInstances(bundle) == 0; }));
  }

  fs::path bundle;
  QPushButton* openButton = nullptr;
};

TEST_F(OpenTargetTest, OpenStartsTheTargetOnlyWhenNoInstanceRuns) {
  const struct {
    const char* what;
    bool startedByHand;
    int presses;
  } cases[] = {
      {"pressed once", false, 1},
      {"pressed twice", false, 2},
      {"pressed three times", false, 3},
      {"pressed after a copy was started by hand", true, 1},
      {"pressed twice after a copy was started by hand", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.startedByHand) launch(bundle, "");
    // The clicks follow one another without a pause, so a later one may come before the instance
    // started by the first is listed as running. It must not start a second one all the same.
    for (int i = 0; i < c.presses; ++i) openButton->click();
    ASSERT_TRUE(waitFor([&] { return runningInstances(bundle) >= 1; }));
    settle(300);  // a second instance would have been listed by now
    EXPECT_EQ(runningInstances(bundle), 1u);
    // Each case has to begin with no instance running, or the next one would find this one's.
    quitEveryInstance();
  }
  // Once the instance has gone, Open starts the target again.
  openButton->click();
  EXPECT_TRUE(waitFor([&] { return runningInstances(bundle) == 1; }));
}

TEST_F(AppDelegateTest, CloseEndsTheEventLoop) {
  // Queued, so that it runs once exec() has started the event loop. Called directly it would come
  // before the loop, where a request to quit has no effect, and exec() would not return.
  QMetaObject::invokeMethod(delegate.get(), &AppDelegate::closePressed, Qt::QueuedConnection);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace tarvo::testing

namespace tarvo::testing {
namespace {

// Sends real key events, which an event filter can hold back, unlike a direct call of click().
// Both are delivered before this returns.
void sendKey(QWidget& to, Qt::Key key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(&to, &press);
  QCoreApplication::sendEvent(&to, &release);
}

void sendClick(QWidget& to) {
  const QPointF at(to.width() / 2.0, to.height() / 2.0);
  const QPointF global = to.mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The two button arguments differ on purpose: the left button caused the event, and afterwards
  // none is held down any more.
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(&to, &press);
  QCoreApplication::sendEvent(&to, &release);
}

// A page or an alert that has just come up takes no click or key press for
// a short time: the second click of a double click on Migrate, or a second
// Return, answers nothing unseen. Afterwards the keyboard works: Open is the
// finished page's default button, and Escape closes the window.
TEST_F(AppDelegateTest, NewPagesAndAlertsRefuseInputAtFirstThenTheKeyboardWorks) {
  delegate->migrate();  // nothing installed: the not-installed alert
  SheetAlert* alert = openSheet();
  ASSERT_NE(alert, nullptr);
  QPointer<SheetAlert> alertRef(alert);
  // Sent straight after the alert has come up, while it still refuses input. Its one button would
  // close it, so an alert that stays open shows that both the key and the click were refused.
  sendKey(*alert->addedButtons().front(), Qt::Key_Return);
  sendClick(*alert->addedButtons().front());
  EXPECT_TRUE(alertRef && alertRef->hasSheetParent()) << "answered by input that came before it";
  // Waits for the refusal to run out, with 100 ms to spare for a slow machine.
  settle(static_cast<int>(inputRefusedFor.count()) + 100);
  // Fatal, since the next line uses the alert and the pointer is null if it was deleted meanwhile.
  ASSERT_TRUE(alertRef);
  sendKey(*alert->addedButtons().front(), Qt::Key_Return);
  EXPECT_TRUE(waitFor([&] { return alertRef.isNull() || !alertRef->hasSheetParent(); }));

  const std::string source = sourceBundleIDs().at(0);
  installSource(0);
  installTarget(0);
  addDataPartlyInTarget(source, targetBundleIDs().at(0));
  delegate->migrate();
  ASSERT_TRUE(finishRun());
  ASSERT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
  auto* open = delegate->window()->findChild<QPushButton*>(QStringLiteral("launchButton"));
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->isDefault());
  EXPECT_EQ(delegate->window()->focusWidget(), open);
  auto* kept = delegate->window()->findChild<QListWidget*>(QStringLiteral("finishedKeptList"));
  auto* heading = delegate->window()->findChild<QLabel*>(QStringLiteral("finishedKeptHeading"));
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(kept->accessibleName(), heading->text());

  int opened = 0;
  // Counts clicks at the button itself, so the test sees whether input got through without having
  // to watch for a launched application.
  QObject::connect(open, &QPushButton::clicked, [&] { ++opened; });
  sendClick(*open);
  sendKey(*open, Qt::Key_Return);
  EXPECT_EQ(opened, 0) << "the page took input that came before it";
  settle(static_cast<int>(inputRefusedFor.count()) + 100);
  sendKey(*open, Qt::Key_Return);
  EXPECT_EQ(opened, 1);
  // Sent to the button, not the window: Escape must work from wherever the focus is when the page
  // opens.
  sendKey(*open, Qt::Key_Escape);
  EXPECT_FALSE(delegate->window()->isVisible());
}

}  // namespace
}  // namespace tarvo::testing

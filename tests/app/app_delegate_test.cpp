// The migration sequence as the user meets it: Migrate, the choosers, the
// alerts, the quit alert with real running applications, the run and the
// finished page.
#include <QStackedWidget>

#include "app/version_popup.h"
#include "discovery/installed_apps.h"
#include "tests/app/app_fixture.h"

namespace tarvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr int finishedPage = 1;

class AppDelegateTest : public AppFixture {};

TEST_F(AppDelegateTest, WindowIsBoundToTheInterfaceFile) {
  QWidget* window = delegate->window();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Tarvo Migration Assistant"));
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  ASSERT_NE(delegate->migrateButton(), nullptr);
  ASSERT_NE(delegate->tabView(), nullptr);
  EXPECT_EQ(delegate->tabView()->currentIndex(), 0);
  EXPECT_GE(delegate->tabView()->count(), 2);
  EXPECT_TRUE(delegate->migrateButton()->hasFocus() ||
              window->focusWidget() == delegate->migrateButton());
}

TEST_F(AppDelegateTest, OneSourceAndOneTargetRunWithoutChooserToTheFinishedPage) {
  const std::string source = sourceBundleIDs().at(0);
  const std::string target = targetBundleIDs().at(0);
  installSource(0);
  installTarget(0);
  addSourceData(source);

  delegate->migrateButton()->click();

  EXPECT_EQ(openSheet(), nullptr) << log.text();
  EXPECT_EQ(delegate->tabView()->currentIndex(), finishedPage) << log.text();
  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Migrating from " + source + " to " + target);
  EXPECT_TRUE(fs::exists(home.targetLocalLibrary(target) / "Report.pdf"));
  EXPECT_TRUE(delegate->migrateButton()->isEnabled());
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
  EXPECT_EQ(buttonTitles(*chooser),
            (std::vector<QString>{QStringLiteral("Continue Migration"), QStringLiteral("Cancel")}));

  auto* popUp = chooser->findChild<QComboBox*>();
  ASSERT_NE(popUp, nullptr);
  EXPECT_TRUE(popUp->isVisible());
  EXPECT_TRUE(popUp->isEnabled());
  const auto expected = findInstalledApps(platform, sourceBundleIDs());
  ASSERT_EQ(popUp->count(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(popUp->itemText(i).toStdString(), expected.at(i)->displayName());
    EXPECT_EQ(popUp->itemData(i, Qt::ToolTipRole).toString().toStdString(),
              (i == 0 ? first : second).string());
    EXPECT_EQ(popUp->itemData(i).value<AppInfoRef>()->bundleID(), sourceBundleIDs().at(i == 0 ? 1 : 3));
  }

  press(*chooser, 1);
  settle();
  EXPECT_EQ(openSheet(), nullptr);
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

  SheetAlert* alert = waitForSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_NE(alert, chooser);
  EXPECT_EQ(alert->text(), QStringLiteral("Application Not Found"));
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("Tarvo PDF Pro is not installed. Please check the application is "
                           "installed before trying again."));
  EXPECT_EQ(log.text(), "");
}

TEST_F(AppDelegateTest, NothingInstalledShowsOnlyTheAlertForTheSource) {
  delegate->migrate();
  SheetAlert* alert = openSheet();
  ASSERT_NE(alert, nullptr);
  EXPECT_TRUE(alert->isModal());
  EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
  EXPECT_EQ(alert->parentWidget(), delegate->window());
  EXPECT_EQ(alert->text(), QStringLiteral("Application Not Found"));
  EXPECT_EQ(alert->informativeText(),
            QStringLiteral("Dravik is not installed. Please check the application is installed "
                           "before trying again."));
  EXPECT_EQ(buttonTitles(*alert), std::vector<QString>{QStringLiteral("Close")});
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

  SheetAlert* alert = openSheet();
  ASSERT_NE(alert, nullptr) << log.text();
  const std::string message = "Can't find source Library folder for " + source;
  EXPECT_EQ(alert->text(), QStringLiteral("Migration failed"));
  EXPECT_EQ(alert->informativeText().toStdString(), "Error: " + message);
  EXPECT_EQ(buttonTitles(*alert), std::vector<QString>{QStringLiteral("Close")});
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back(), "MIGRATION FAILED WITH ERROR: " + message);
  EXPECT_FALSE(logHas("Merging user stamps"));
  EXPECT_EQ(delegate->tabView()->currentIndex(), 0);
}

TEST_F(AppDelegateTest, FailureMessagesAreShownAndLoggedUnchanged) {
  for (const std::string message : {"100% done", "name %@ here", "%1 and %2 %@%@", "%"}) {
    SCOPED_TRACE(message);
    delegate->showMigrationFailedAlert(message);
    SheetAlert* alert = openSheet();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText().toStdString(), "Error: " + message);
    EXPECT_EQ(log.lines().back(), "MIGRATION FAILED WITH ERROR: " + message);
    press(*alert, 0);
    EXPECT_EQ(openSheet(), nullptr);
  }
}

TEST_F(AppDelegateTest, ChooserWithoutAppsOffersNothingAndAnswersNone) {
  int calls = 0;
  AppInfoRef answer = std::make_shared<AppInfo>("x", "/x", "x", "/x");
  delegate->showVersionChooser({}, QStringLiteral("Pick one"), [&](AppInfoRef chosen) {
    ++calls;
    answer = std::move(chosen);
  });
  SheetAlert* chooser = openSheet();
  ASSERT_NE(chooser, nullptr);
  auto* popUp = chooser->findChild<QComboBox*>();
  ASSERT_NE(popUp, nullptr);
  ASSERT_EQ(popUp->count(), 1);
  EXPECT_EQ(popUp->itemText(0), QStringLiteral("No apps found"));
  EXPECT_FALSE(popUp->isEnabled());

  press(*chooser, 0);
  settle(100);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(answer, nullptr);
}

TEST_F(AppDelegateTest, SameDisplayNamesStillReturnTheirOwnRecords) {
  const auto a = std::make_shared<const AppInfo>("id.a", "/Applications/A.app", "Dravik (13.0)", "/a");
  const auto b = std::make_shared<const AppInfo>("id.b", "/Applications/B.app", "Dravik (13.0)", "/b");
  AppInfoRef answer;
  delegate->showVersionChooser({a, b}, QStringLiteral("Pick"), [&](AppInfoRef c) { answer = c; });
  SheetAlert* chooser = openSheet();
  ASSERT_NE(chooser, nullptr);
  auto* popUp = chooser->findChild<QComboBox*>();
  EXPECT_EQ(popUp->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/Applications/A.app"));
  EXPECT_EQ(popUp->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/Applications/B.app"));
  popUp->setCurrentIndex(1);
  press(*chooser, 0);
  EXPECT_EQ(answer, b);
}

class QuitAlertTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (!fs::exists(fakeAppExecutable)) GTEST_SKIP() << "no fake-app at " << fakeAppExecutable;
    installSource(0);
    addSourceData(sourceBundleIDs().at(0));
    bundle = installTarget(0, /*runnable=*/true);
  }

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
              (std::vector<QString>{QStringLiteral("Quit Applications and Migrate"),
                                    QStringLiteral("Cancel")}));
    EXPECT_FALSE(logHas("Migrating from "));
    return alert;
  }

  fs::path bundle;
};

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
}

TEST_F(QuitAlertTest, TargetQuittingByItselfEndsTheSheetAndRuns) {
  launch(bundle, "--ignore-term --exit-after 1.0");
  SheetAlert* alert = migrateUntilQuitAlert();
  ASSERT_NE(alert, nullptr);
  QPointer<SheetAlert> watched(alert);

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
  TestHome::writeFile(bundle / "Contents" / "Resources" / "fake-app.args",
                      "--ready-file " + ready.string());

  delegate->launchTarvoPDFPro();  // before any run: nothing
  settle(300);
  EXPECT_FALSE(fs::exists(ready));

  delegate->migrate();
  SheetAlert* failure = openSheet();
  ASSERT_NE(failure, nullptr);
  ASSERT_EQ(failure->text(), QStringLiteral("Migration failed"));
  press(*failure, 0);

  delegate->launchTarvoPDFPro();
  EXPECT_TRUE(waitFor([&] { return fs::exists(ready); })) << "the target did not start";
}

TEST_F(AppDelegateTest, CloseEndsTheEventLoop) {
  QMetaObject::invokeMethod(delegate.get(), &AppDelegate::closePressed, Qt::QueuedConnection);
  EXPECT_EQ(QApplication::exec(), 0);
}

}  // namespace
}  // namespace tarvo::testing

// The controller of the assistant's one window: its outlets, its three
// actions, and the stages of a migration from the Migrate button to the
// finished page, with the sheets they show.
//
// The window comes from the interface file (resources/MainWindow.ui, which
// the build compiles into the code that makes it; loadInterface); the
// delegate finds its outlets there by object name and connects the actions:
//   window          the main window; every sheet is attached to it
//   migrateButton   the Migrate button -> migrate()
//   tabView         the pages; index 1 is the finished page
//   closeButton     -> closePressed()
//   launchButton    -> launchTarvoPDFPro()
//
// The stages themselves are the migration sequence's (flow/), which
// tarvo-migrate drives too; the delegate is its front end: it asks through
// sheets and shows the outcome (the finished page with what moved, or the
// failure alert).
//
// The GUI thread only shows and asks: the lookups and the questions are
// made on it, but the run itself (the lock, the steps, the flush, the
// verification) runs on the sequence's own thread, and its outcome comes
// back through the main queue. While it runs, a modal progress sheet names
// what it does and counts its files and bytes (app/progress_sheet.h);
// Migrate starts nothing meanwhile. The sheet's Stop button stops the run;
// Escape and the window's close ask "Stop the migration?" first. A stopped
// run ends with an alert that says what was copied and that running the
// assistant again finishes the rest.
//
// A page or an alert that has just come up takes no input for a short time
// (app/input_guard.h). Of a run, the delegate keeps only targetTarvoInfo,
// set by each run that reaches the migration steps; besides it, it holds
// the state of a wait for the target to quit while one lasts.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/progress_sheet.h"
#include "app/sheet_alert.h"
#include "discovery/app_info.h"
#include "flow/migration_sequence.h"
#include "platform/main_queue.h"
#include "platform/platform.h"

namespace tarvo {

class AppDelegate : public QObject, private MigrationFrontEnd {
  Q_OBJECT

 public:
  // `platform` and `mainQueue` must outlive the delegate. `defaultsTool` is
  // the preferences tool the migration runs (standardDefaultsToolURL() in the
  // application).
  AppDelegate(const Platform& platform, MainQueue& mainQueue, std::filesystem::path defaultsTool,
              QObject* parent = nullptr);
  ~AppDelegate() override;

  // Makes the window of the interface file and binds it. False, with the
  // reason in `error`, when it lacks an element; the delegate then has no
  // window.
  bool loadInterface(QString* error = nullptr);

  // Binds an already made window: takes it over (the window is held strongly
  // and destroyed with the delegate), finds the outlets by object name and
  // connects the actions. False, with the reason, when an element is missing.
  bool bindInterface(std::unique_ptr<QWidget> window, QString* error = nullptr);

  // Outlets. The weak ones are cleared when their widget goes.
  QWidget* window() const { return window_.get(); }
  QPushButton* migrateButton() const { return migrateButton_; }
  QStackedWidget* tabView() const { return tabView_; }
  // The progress sheet of the steps under way, once it has come up; else null.
  ProgressSheet* progressSheet() const { return progress_.sheet(); }

  // The failure alert: logs "MIGRATION FAILED WITH ERROR: MESSAGE", beeps,
  // and shows "Migration failed" / "Error: MESSAGE" with Close; `cause`,
  // when given, is the alert's detailed text.
  void showMigrationFailedAlert(const std::string& message, const std::string& cause = {});
  // The same with `shown` in the alert in place of the message (the log keeps
  // the message): a message of the core that the window translates.
  void showMigrationFailedAlert(const std::string& message, const QString& shown,
                                const std::string& cause);

  // The chooser: `message` (already localized) over a pop-up of `apps`, with
  // Continue Migration and Cancel. `completion` runs once, after the sheet
  // has closed: with the selected record, or null for Cancel or an item
  // without a record.
  void showVersionChooser(const std::vector<AppInfoRef>& apps, const QString& message,
                          std::function<void(AppInfoRef)> completion);

  // The not-installed alert naming `name` (not localized), with Close; beeps.
  void showNotInstalledAlert(const QString& name);

  // Stage 2: settles on the target, then checkRunningApps.
  void selectTargetApp(AppInfoRef source);

  // Stage 3: migrates at once when the target is not running; otherwise shows
  // the quit alert and migrates once every running instance has exited, or
  // never, after Cancel.
  void checkRunningApps(const AppInfoRef& source, const AppInfoRef& target);

  // Stage 4: records the target, runs the three steps and verifies them,
  // then shows the finished page (with the counts of what moved, naming the
  // target) or the failure alert. A run that lasts shows the progress sheet
  // meanwhile; it has closed when the outcome is shown.
  void performMigration(const AppInfoRef& source, const AppInfoRef& target);

 public slots:
  // Stage 1: settles on the source, then selectTargetApp. Beeps and does
  // nothing while a check waits for the target to quit or the steps run.
  void migrate();
  // Quits the application.
  void closePressed();
  // Stops the run under way at once (the sheet's Stop button).
  void stopMigration();
  // Asks "Stop the migration?" and stops the run when the answer is Stop
  // (Escape on the sheet, the window's close). Nothing when no run is under
  // way.
  void askToStopMigration();

 public:
  // From migrate() until the outcome of its run has been shown.
  bool busy() const;
  // The question askToStopMigration shows while it is up; else null.
  SheetAlert* stopQuestion() const { return stopQuestion_; }
  // Stops waiting for the target to quit (the start page's Cancel while a
  // check waits); the check then ends without migrating.
  void cancelWaiting();
  // Opens the target of the last run that reached the migration steps;
  // nothing before such a run. Starts it, or brings forward an instance that
  // runs already (found by the target's bundle identifier), which here
  // means leaving it as it is: never a second instance. The outcome is not
  // examined.
  void launchTarvoPDFPro();

 private:
  // The sequence's questions and its outcome.
  void chooseEdition(AppRole role, const std::vector<AppInfoRef>& apps,
                     std::function<void(AppInfoRef)> chosen) override;
  void notInstalled(AppRole role, const std::optional<std::string>& named) override;
  void targetRunning(const AppInfoRef& source, const AppInfoRef& target, const RunningApps& running,
                     std::function<void()> proceed) override;
  void migrationStarting(const AppInfoRef& source, const AppInfoRef& target) override;
  // The failure alert, its message in the window's language.
  void otherRunActive(const AppInfoRef& source, const AppInfoRef& target) override;
  void migrationFinished(MigrationOutcome outcome) override;
  // The window's close while a run is under way asks first; Escape closes
  // the window on the finished page and ends a wait for the target to quit.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The end of a stopped run: what was copied, and how to finish.
  void showStoppedAlert(const MigrationOutcome& outcome);

  // While a check waits for the target to quit after the quit button, the
  // start page says so and offers a Cancel for that wait, and Migrate starts
  // no second check. `number` tells one check's wait from a later one's.
  void showWaiting(const AppInfo& target, WaitingTasks tasks, std::uint64_t number);
  void endWaiting(std::uint64_t number);

  const Platform& platform_;
  MainQueue& mainQueue_;
  const std::filesystem::path defaultsTool_;

  std::unique_ptr<QWidget> window_;
  QPointer<QPushButton> migrateButton_;
  QPointer<QStackedWidget> tabView_;
  QPointer<QPushButton> launchButton_;
  AppInfoRef targetTarvoInfo_;
  QPointer<QLabel> waitingLabel_;
  QPointer<QPushButton> cancelWaitButton_;
  WaitingTasks activeWait_;
  std::uint64_t activeWaitNumber_ = 0;
  std::uint64_t endedWaitNumber_ = 0;
  std::uint64_t checks_ = 0;
  QPointer<SheetAlert> stopQuestion_;
  // Hears the steps after the sequence's recorder; made before the sequence.
  RunProgress progress_;
  MigrationSequence sequence_;
};

}  // namespace tarvo

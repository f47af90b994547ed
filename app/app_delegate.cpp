#include "app/app_delegate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <string_view>
#include <utility>

#include "app/elided_name.h"
#include "app/finished_summary.h"
#include "app/input_guard.h"
#include "app/localized.h"
#include "app/sheet_alert.h"
#include "app/version_popup.h"
#include "base/text.h"
#include "migration/migration_run.h"
#include "running/running_apps.h"
#include "ui_MainWindow.h"

namespace tarvo {

namespace {

constexpr char migrateButtonName[] = "migrateButton";
constexpr char tabViewName[] = "tabView";
constexpr char closeButtonName[] = "closeButton";
constexpr char launchButtonName[] = "launchButton";
constexpr char waitingLabelName[] = "waitingLabel";
constexpr char cancelWaitButtonName[] = "cancelWaitButton";
constexpr int finishedPageIndex = 1;

// Why the interface cannot be bound (base/text.h): the missing element. Not
// translated.
constexpr std::string_view interfaceLacksText = "The interface file has no {}";
constexpr char finishedPageName[] = "finished page";

void setError(QString* error, const QString& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

AppDelegate::AppDelegate(const Platform& platform, MainQueue& mainQueue,
                         std::filesystem::path defaultsTool, QObject* parent)
    : QObject(parent),
      platform_(platform),
      mainQueue_(mainQueue),
      defaultsTool_(std::move(defaultsTool)),
      sequence_(platform_, defaultsTool_, *this, &progress_, &mainQueue_) {
  progress_.onStopPressed = [this] { stopMigration(); };
  progress_.onStopAsked = [this] { askToStopMigration(); };
}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::loadInterface(QString* error) {
  auto window = std::make_unique<QMainWindow>();
  Ui::Tarvo_Migration_Assistant().setupUi(window.get());
  return bindInterface(std::move(window), error);
}

bool AppDelegate::bindInterface(std::unique_ptr<QWidget> window, QString* error) {
  auto* migrateButton = window->findChild<QPushButton*>(QString::fromLatin1(migrateButtonName));
  auto* tabView = window->findChild<QStackedWidget*>(QString::fromLatin1(tabViewName));
  auto* closeButton = window->findChild<QPushButton*>(QString::fromLatin1(closeButtonName));
  auto* launchButton = window->findChild<QPushButton*>(QString::fromLatin1(launchButtonName));
  const char* missing = migrateButton == nullptr  ? migrateButtonName
                        : tabView == nullptr      ? tabViewName
                        : closeButton == nullptr  ? closeButtonName
                        : launchButton == nullptr ? launchButtonName
                                                  : nullptr;
  if (missing == nullptr && tabView->count() <= finishedPageIndex) missing = finishedPageName;
  if (missing != nullptr) {
    setError(error, fromUtf8(formatted(interfaceLacksText, missing)));
    return false;
  }

  window_ = std::move(window);
  migrateButton_ = migrateButton;
  tabView_ = tabView;
  launchButton_ = launchButton;
  connect(migrateButton, &QPushButton::clicked, this, &AppDelegate::migrate);
  connect(closeButton, &QPushButton::clicked, this, &AppDelegate::closePressed);
  connect(launchButton, &QPushButton::clicked, this, &AppDelegate::launchTarvoPDFPro);
  // The waiting state's elements; an interface file without them shows none.
  waitingLabel_ = window_->findChild<QLabel*>(QString::fromLatin1(waitingLabelName));
  cancelWaitButton_ = window_->findChild<QPushButton*>(QString::fromLatin1(cancelWaitButtonName));
  if (cancelWaitButton_) {
    connect(cancelWaitButton_, &QPushButton::clicked, this, &AppDelegate::cancelWaiting);
  }
  // The finished page's texts name the target; until a run has chosen one,
  // the product.
  showTargetName(*window_, finishedPageTargetName(nullptr));
  migrateButton->setFocus();
  window_->installEventFilter(this);
  return true;
}

void AppDelegate::showMigrationFailedAlert(const std::string& message, const std::string& cause) {
  showMigrationFailedAlert(message, QString::fromStdString(message), cause);
}

void AppDelegate::showMigrationFailedAlert(const std::string& message, const QString& shown,
                                           const std::string& cause) {
  platform_.log.write(formatted(migrationFailedWithErrorText, message));

  auto* alert = new SheetAlert(window_.get());
  alert->setText(localized(migrationFailedText));
  alert->setInformativeText(localizedFormat(errorText, shown));
  if (!cause.empty()) alert->setDetailedText(QString::fromStdString(cause));
  alert->addButtonWithTitle(localized(closeText));
  QApplication::beep();
  alert->beginSheet(nullptr);
}

void AppDelegate::showVersionChooser(const std::vector<AppInfoRef>& apps, const QString& message,
                                     std::function<void(AppInfoRef)> completion) {
  auto* alert = new SheetAlert(window_.get());
  alert->setText(QString());
  alert->setInformativeText(message);
  alert->addButtonWithTitle(localized(continueMigrationText));
  alert->addButtonWithTitle(localized(cancelText));

  auto* popUp = new QComboBox(alert);
  popUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  alert->setAccessoryView(popUp);
  populateVersionPopUp(apps, *popUp);
  popUp->adjustSize();

  // The pop-up is the alert's child, so it is still there when the
  // completion runs: the alert deletes itself only after that.
  QPointer<QComboBox> popUpRef(popUp);
  alert->beginSheet([popUpRef, completion = std::move(completion)](int responseCode) {
    AppInfoRef chosen;
    if (responseCode == SheetAlert::firstButtonReturn && popUpRef) chosen = selectedApp(*popUpRef);
    completion(std::move(chosen));
  });
}

void AppDelegate::showNotInstalledAlert(const QString& name) {
  auto* alert = new SheetAlert(window_.get());
  alert->setText(localized(applicationNotFoundText));
  alert->setInformativeText(localizedFormat(notInstalledText, name));
  alert->addButtonWithTitle(localized(closeText));
  QApplication::beep();
  alert->beginSheet(nullptr);
}

void AppDelegate::migrate() {
  // A check that waits for the target to quit goes on; a second one would
  // migrate twice once the target has gone.
  // Nor does one start while the steps run (the progress sheet keeps the
  // button from being pressed; this keeps anything else from it).
  if (!activeWait_.empty() || busy()) {
    QApplication::beep();
    return;
  }
  sequence_.start(MigrationRequest{});
}

void AppDelegate::showWaiting(const AppInfo& target, WaitingTasks tasks, std::uint64_t number) {
  // The wait may have ended already, between the press and this call.
  if (number == endedWaitNumber_) return;
  activeWait_ = std::move(tasks);
  activeWaitNumber_ = number;
  if (waitingLabel_) {
    // One line beside the buttons, however long the edition's name.
    showElidedName(*waitingLabel_, localized(waitingForQuitText),
                   QString::fromStdString(target.displayName()));
    waitingLabel_->show();
  }
  if (cancelWaitButton_) cancelWaitButton_->show();
}

void AppDelegate::endWaiting(std::uint64_t number) {
  endedWaitNumber_ = number;
  if (number != activeWaitNumber_ || activeWait_.empty()) return;
  activeWait_.clear();
  if (waitingLabel_) waitingLabel_->hide();
  if (cancelWaitButton_) cancelWaitButton_->hide();
}

void AppDelegate::cancelWaiting() {
  // The tasks notice within a poll; their completion ends the wait (and the
  // check) without migrating.
  for (const auto& task : activeWait_) task->cancel();
}

void AppDelegate::selectTargetApp(AppInfoRef source) {
  sequence_.selectTarget(MigrationRequest{}, std::move(source));
}

void AppDelegate::checkRunningApps(const AppInfoRef& source, const AppInfoRef& target) {
  sequence_.checkRunning(MigrationRequest{}, source, target);
}

void AppDelegate::performMigration(const AppInfoRef& source, const AppInfoRef& target) {
  sequence_.migrate(MigrationRequest{}, source, target);
}

void AppDelegate::chooseEdition(AppRole role, const std::vector<AppInfoRef>& apps,
                                std::function<void(AppInfoRef)> chosen) {
  QPointer<AppDelegate> self(this);
  showVersionChooser(apps,
                     localized(role == AppRole::source ? multipleSourcesText : multipleTargetsText),
                     [self, chosen = std::move(chosen)](AppInfoRef app) {
                       if (self) chosen(std::move(app));
                     });
}

void AppDelegate::notInstalled(AppRole role, const std::optional<std::string>&) {
  showNotInstalledAlert(fromUtf8(productName(role)));
}

void AppDelegate::targetRunning(const AppInfoRef&, const AppInfoRef& target,
                                const RunningApps& running, std::function<void()> proceed) {
  auto* alert = new SheetAlert(window_.get());
  alert->setText(localized(quitApplicationsText));
  alert->setInformativeText(
      localizedFormat(alreadyRunningText, QString::fromStdString(target->displayName())));
  alert->addButtonWithTitle(localized(quitAndMigrateText));
  alert->addButtonWithTitle(localized(cancelText));
  QApplication::beep();

  // The waiting starts before the sheet is shown; its completion comes
  // through the main queue, so it cannot run before the sheet is up.
  QPointer<SheetAlert> alertRef(alert);
  QPointer<AppDelegate> self(this);
  const std::uint64_t number = ++checks_;
  WaitingTasks waiting = quitRunningApps(
      mainQueue_, running, [alertRef, self, number, proceed = std::move(proceed)](bool allExited) {
        if (alertRef && alertRef->hasSheetParent()) alertRef->endSheet(SheetAlert::stopReturn);
        if (self) self->endWaiting(number);
        if (allExited && self) proceed();
      });

  alert->beginSheet(
      [self, target, number, running, waiting = std::move(waiting)](int responseCode) {
        if (responseCode == SheetAlert::firstButtonReturn) {
          // A refused or undelivered request is not reported: the waiting goes
          // on until the instance exits, and the start page says so.
          for (const auto& app : running) static_cast<void>(app->terminate());
          if (self) self->showWaiting(*target, waiting, number);
        } else if (responseCode == SheetAlert::secondButtonReturn) {
          for (const auto& task : waiting) task->cancel();
        }
      });
}

void AppDelegate::otherRunActive(const AppInfoRef&, const AppInfoRef&) {
  progress_.end();
  showMigrationFailedAlert(std::string(otherRunActiveText), localized(otherRunActiveMessageText),
                           {});
}

void AppDelegate::migrationStarting(const AppInfoRef&, const AppInfoRef& target) {
  targetTarvoInfo_ = target;
  if (window_) progress_.begin(*window_);
}

bool AppDelegate::busy() const { return sequence_.runUnderWay() || progress_.running(); }

void AppDelegate::stopMigration() {
  if (!sequence_.runUnderWay()) return;
  if (stopQuestion_) stopQuestion_->endSheet(SheetAlert::stopReturn);
  sequence_.requestStop();
  progress_.stopping();
}

void AppDelegate::askToStopMigration() {
  if (!sequence_.runUnderWay() || stopQuestion_) return;
  // On the sheet when it is up, so that it comes over it; else the window.
  QWidget* over =
      progress_.sheet() != nullptr ? static_cast<QWidget*>(progress_.sheet()) : window_.get();
  auto* alert = new SheetAlert(over);
  alert->setText(localized(stopQuestionText));
  alert->setInformativeText(localized(stopQuestionInformativeText));
  alert->addButtonWithTitle(localized(stopButtonText));
  alert->addButtonWithTitle(localized(keepGoingText));
  stopQuestion_ = alert;
  QPointer<AppDelegate> self(this);
  alert->beginSheet([self](int responseCode) {
    if (self && responseCode == SheetAlert::firstButtonReturn) self->stopMigration();
  });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.get()) return QObject::eventFilter(watched, event);
  if (event->type() == QEvent::Close && sequence_.runUnderWay()) {
    event->ignore();
    askToStopMigration();
    return true;
  }
  // Escape reaches the window when nothing inside it took the key.
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    if (!activeWait_.empty()) {
      cancelWaiting();
      return true;
    }
    if (tabView_ && tabView_->currentIndex() == finishedPageIndex && !busy()) {
      window_->close();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void AppDelegate::showStoppedAlert(const MigrationOutcome& outcome) {
  auto* alert = new SheetAlert(window_.get());
  alert->setText(localized(migrationStoppedTitleText));
  alert->setInformativeText(localized(migrationStoppedInformativeText)
                                .arg(copiedAnything(outcome)
                                         ? migrationCountsText(outcome)
                                         : localized(nothingCopiedBeforeStopText)));
  alert->addButtonWithTitle(localized(closeText));
  alert->beginSheet(nullptr);
}

void AppDelegate::migrationFinished(MigrationOutcome outcome) {
  progress_.end();
  if (stopQuestion_) stopQuestion_->endSheet(SheetAlert::stopReturn);
  if (outcome.stopped) {
    if (window_) showStoppedAlert(outcome);
    return;
  }
  if (outcome.failure) {
    showMigrationFailedAlert(outcome.failure->message, outcome.failure->cause);
    return;
  }
  if (window_) {
    showMigrationCounts(*window_, outcome);
    showTargetName(*window_, finishedPageTargetName(outcome.target));
  }
  if (tabView_) {
    tabView_->setCurrentIndex(finishedPageIndex);
    // Return presses Open, the page's default button.
    if (launchButton_) {
      launchButton_->setDefault(true);
      launchButton_->setFocus();
    }
    // The Open button stands where Migrate was: a second click of a double
    // click on Migrate must not press it.
    if (QWidget* page = tabView_->currentWidget()) refuseInputBriefly(*page);
  }
}

void AppDelegate::closePressed() { QApplication::quit(); }

void AppDelegate::launchTarvoPDFPro() {
  if (!targetTarvoInfo_) return;
  // Opening an application that runs already brings it forward; it never
  // starts a second instance. The stand-in has no windows to raise, so then
  // nothing is done.
  for (const auto& app : findRunningApps(platform_, targetTarvoInfo_->bundleID())) {
    if (!app->isTerminated()) return;
  }
  // The running system counts as new enough to open the chosen copy itself,
  // so the launch by bundle identifier is never needed. The outcome is not
  // reported.
  static_cast<void>(platform_.workspace.openApplication(targetTarvoInfo_->url()));
}

}  // namespace tarvo

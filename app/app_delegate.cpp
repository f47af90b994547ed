#include "app/app_delegate.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QUiLoader>
#include <string_view>
#include <utility>

#include "app/localized.h"
#include "app/sheet_alert.h"
#include "app/version_popup.h"
#include "discovery/catalogue.h"
#include "discovery/installed_apps.h"
#include "migration/migration_run.h"
#include "running/running_apps.h"

namespace tarvo {

namespace {

constexpr char interfaceFile[] = ":/ui/MainWindow.ui";
constexpr char migrateButtonName[] = "migrateButton";
constexpr char tabViewName[] = "tabView";
constexpr char closeButtonName[] = "closeButton";
constexpr char launchButtonName[] = "launchButton";
constexpr int finishedPageIndex = 1;

void setError(QString* error, const QString& text) {
  if (error != nullptr) *error = text;
}

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

AppDelegate::AppDelegate(const Platform& platform, MainQueue& mainQueue,
                         std::filesystem::path defaultsTool, QObject* parent)
    : QObject(parent),
      platform_(platform),
      mainQueue_(mainQueue),
      defaultsTool_(std::move(defaultsTool)) {}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::loadInterface(QString* error) {
  QFile file(QString::fromLatin1(interfaceFile));
  if (!file.open(QIODevice::ReadOnly)) {
    setError(error, QStringLiteral("Cannot open the interface file %1").arg(file.fileName()));
    return false;
  }
  QUiLoader loader;
  std::unique_ptr<QWidget> window(loader.load(&file));
  if (!window) {
    setError(error, QStringLiteral("Cannot load the interface file: %1").arg(loader.errorString()));
    return false;
  }
  return bindInterface(std::move(window), error);
}

bool AppDelegate::bindInterface(std::unique_ptr<QWidget> window, QString* error) {
  auto* migrateButton = window->findChild<QPushButton*>(QString::fromLatin1(migrateButtonName));
  auto* tabView = window->findChild<QStackedWidget*>(QString::fromLatin1(tabViewName));
  auto* closeButton = window->findChild<QPushButton*>(QString::fromLatin1(closeButtonName));
  auto* launchButton = window->findChild<QPushButton*>(QString::fromLatin1(launchButtonName));
  const char* missing = migrateButton == nullptr ? migrateButtonName
                        : tabView == nullptr     ? tabViewName
                        : closeButton == nullptr ? closeButtonName
                        : launchButton == nullptr ? launchButtonName
                                                  : nullptr;
  if (missing == nullptr && tabView->count() <= finishedPageIndex) missing = "finished page";
  if (missing != nullptr) {
    setError(error, QStringLiteral("The interface file has no %1").arg(QLatin1String(missing)));
    return false;
  }

  window_ = std::move(window);
  migrateButton_ = migrateButton;
  tabView_ = tabView;
  connect(migrateButton, &QPushButton::clicked, this, &AppDelegate::migrate);
  connect(closeButton, &QPushButton::clicked, this, &AppDelegate::closePressed);
  connect(launchButton, &QPushButton::clicked, this, &AppDelegate::launchTarvoPDFPro);
  migrateButton->setFocus();
  return true;
}

void AppDelegate::showMigrationFailedAlert(const std::string& message) {
  std::string line(migrationFailedLinePrefix);
  line.append(message);
  platform_.log.write(line);

  auto* alert = new SheetAlert(window_.get());
  alert->setText(localized(migrationFailedText));
  alert->setInformativeText(localizedFormat(errorFormat, QString::fromStdString(message)));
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
  alert->setInformativeText(localizedFormat(notInstalledFormat, name));
  alert->addButtonWithTitle(localized(closeText));
  QApplication::beep();
  alert->beginSheet(nullptr);
}

void AppDelegate::migrate() {
  const std::vector<AppInfoRef> sources = findInstalledApps(platform_, sourceBundleIDs());
  if (sources.size() >= 2) {
    QPointer<AppDelegate> self(this);
    showVersionChooser(sources, localized(multipleSourcesText), [self](AppInfoRef source) {
      if (self && source) self->selectTargetApp(std::move(source));
    });
  } else if (sources.empty()) {
    showNotInstalledAlert(fromUtf8(sourceProductName));
  } else {
    selectTargetApp(sources.front());
  }
}

void AppDelegate::selectTargetApp(AppInfoRef source) {
  const std::vector<AppInfoRef> targets = findInstalledApps(platform_, targetBundleIDs());
  if (targets.size() >= 2) {
    QPointer<AppDelegate> self(this);
    showVersionChooser(targets, localized(multipleTargetsText),
                       [self, source = std::move(source)](AppInfoRef target) {
                         if (self && target) self->checkRunningApps(source, std::move(target));
                       });
  } else if (targets.empty()) {
    showNotInstalledAlert(fromUtf8(targetProductName));
  } else {
    checkRunningApps(std::move(source), targets.front());
  }
}

void AppDelegate::checkRunningApps(AppInfoRef source, AppInfoRef target) {
  RunningApps running = findRunningApps(platform_, target->bundleID());
  if (running.empty()) {
    performMigration(std::move(source), std::move(target));
    return;
  }

  auto* alert = new SheetAlert(window_.get());
  alert->setText(localized(quitApplicationsText));
  alert->setInformativeText(
      localizedFormat(alreadyRunningFormat, QString::fromStdString(target->displayName())));
  alert->addButtonWithTitle(localized(quitAndMigrateText));
  alert->addButtonWithTitle(localized(cancelText));
  QApplication::beep();

  // The waiting starts before the sheet is shown; its completion comes
  // through the main queue, so it cannot run before the sheet is up.
  QPointer<SheetAlert> alertRef(alert);
  QPointer<AppDelegate> self(this);
  WaitingTasks waiting = quitRunningApps(
      mainQueue_, running, [alertRef, self, source, target](bool allExited) {
        if (alertRef && alertRef->hasSheetParent()) alertRef->endSheet(SheetAlert::stopReturn);
        if (allExited && self) self->performMigration(source, target);
      });

  alert->beginSheet([running = std::move(running), waiting = std::move(waiting)](int responseCode) {
    if (responseCode == SheetAlert::firstButtonReturn) {
      // A refused or undelivered request is not reported: the waiting goes
      // on until the instance exits.
      for (const auto& app : running) static_cast<void>(app->terminate());
    } else if (responseCode == SheetAlert::secondButtonReturn) {
      for (const auto& task : waiting) task->cancel();
    }
  });
}

void AppDelegate::performMigration(AppInfoRef source, AppInfoRef target) {
  targetTarvoInfo_ = target;
  const StepResult failure =
      runMigration(platform_, defaultsTool_, source->bundleID(), target->bundleID());
  if (failure) {
    showMigrationFailedAlert(*failure);
    return;
  }
  if (tabView_) tabView_->setCurrentIndex(finishedPageIndex);
}

void AppDelegate::closePressed() { QApplication::quit(); }

void AppDelegate::launchTarvoPDFPro() {
  if (!targetTarvoInfo_) return;
  // The running system counts as new enough to open the chosen copy itself,
  // so the launch by bundle identifier is never needed. The outcome is not
  // reported.
  static_cast<void>(platform_.workspace.openApplication(targetTarvoInfo_->url()));
}

}  // namespace tarvo

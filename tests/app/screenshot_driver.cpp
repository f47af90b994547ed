// tarvo-screenshot-driver OUTPUT_FOLDER: shows each page and dialog of the
// window, one scene at a time, each on a fresh temporary home, and saves a
// picture of the screen around the window as OUTPUT_FOLDER/NAME.png. Some
// scenes also check what a user would see, and print "ok: WHAT" or
// "FAILED: WHAT"; the exit status is 1 when a check failed.
//
// Run by scripts/screenshots under Xvfb with a window manager, so that title
// bars and dialogs look as a user sees them. Not part of the application: the
// application itself reads no setting and has no hook.
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/localized.h"
#include "app/progress_sheet.h"
#include "app/qt_main_queue.h"
#include "app/sheet_alert.h"
#include "discovery/catalogue.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/posix_accounts.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process.h"
#include "platform/posix_workspace.h"
#include "tests/app/generated_library.h"
#include "tests/support/demo_home.h"
#include "tests/support/test_home.h"

namespace {

namespace fs = std::filesystem;
using tarvo::AppDelegate;
using tarvo::SheetAlert;
using tarvo::testing::AppSpec;
using tarvo::testing::TestHome;

void pause(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

bool allChecksPassed = true;

void check(bool passed, const std::string& what) {
  std::printf("%s: %s\n", passed ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  if (!passed) allChecksPassed = false;
}

// Runs the event loop until `done` or `milliseconds` have passed.
bool pauseUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  return true;
}

// Each chunk of a copy takes a while, as on a slow disk: the copy of one
// large file lasts long enough to be seen.
class SlowChunksFileSystem : public tarvo::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  tarvo::Status copy(const std::filesystem::path& from, const std::filesystem::path& to,
                     tarvo::CopyForm form, tarvo::CopyProgress* progress,
                     tarvo::CopyReport& report) override {
    slow_.inner = progress;
    return target().copy(from, to, form, progress != nullptr ? &slow_ : nullptr, report);
  }

 private:
  struct Slow : tarvo::CopyProgress {
    void copied(std::uintmax_t bytes) override {
      QThread::msleep(40);
      inner->copied(bytes);
    }
    bool stopRequested() const override { return inner->stopRequested(); }
    tarvo::CopyProgress* inner = nullptr;
  };
  Slow slow_;
};

// One scene: a home, the services on it, and the window.
class Scene {
 public:
  Scene() {
    setenv("HOME", home.home().c_str(), 1);
    delegate = std::make_unique<AppDelegate>(platform, mainQueue, TARVO_LIBEXEC_DIR "/defaults");
    QString error;
    if (!delegate->loadInterface(&error)) {
      std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
      std::exit(1);
    }
  }

  ~Scene() {
    for (const auto& app : workspace.runningApplications()) {
      if (app->bundleURL().string().rfind(home.home().string(), 0) == 0) {
        ::kill(app->processIdentifier(), SIGKILL);
      }
    }
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Runs the event loop until the run under way has shown its outcome.
  void finishRun() {
    pauseUntil([&] { return !delegate->busy(); }, 600000);
  }

  // The window again, on `services` (which must outlive it).
  void rebind(const tarvo::Platform& services) {
    delegate = std::make_unique<AppDelegate>(services, mainQueue, TARVO_LIBEXEC_DIR "/defaults");
    if (!delegate->loadInterface()) std::exit(1);
  }

  void show() {
    delegate->window()->move(60, 50);
    delegate->window()->show();
    delegate->window()->activateWindow();
    pause(600);
  }

  void installSource(std::size_t index, const std::string& version) {
    const std::string id = tarvo::sourceBundleIDs().at(index);
    AppSpec appSetup;
    appSetup.bundleID = id;
    appSetup.version = version;
    home.installApp(appSetup);
    tarvo::testing::addSourceData(home, id);
  }

  // Library documents and stamps of which the target already holds some, one
  // with the same content and one with other content under the same name,
  // and two preferences: a finished page with every kind of count and a list
  // of kept names.
  void addDataPartlyInTarget() {
    tarvo::testing::addDataPartlyInTarget(home, tarvo::sourceBundleIDs().at(0),
                                          tarvo::targetBundleIDs().at(0));
  }

  fs::path installTarget(bool runnable, const std::string& name = "Tarvo PDF Pro") {
    AppSpec appSetup;
    appSetup.bundleID = tarvo::targetBundleIDs().at(0);
    appSetup.name = name;
    appSetup.version = "4.2";
    if (runnable) appSetup.executable = fs::path(TARVO_TESTS_DIR) / "fake-app";
    return home.installApp(appSetup);
  }

  // Saves the screen around the window and its sheet.
  void save(const QString& folder, const QString& name) {
    pause(700);
    QRect area = delegate->window()->frameGeometry();
    for (QDialog* sheet : delegate->window()->findChildren<QDialog*>()) {
      if (sheet->isVisible()) area = area.united(sheet->frameGeometry());
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    area = area.adjusted(-16, -16, 16, 16).intersected(screen->geometry());
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!shot.save(path)) {
      std::fprintf(stderr, "cannot save %s\n", path.toLocal8Bit().constData());
      std::exit(1);
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
  }

  // The running instances of the bundle at `bundle`.
  std::size_t runningInstances(const fs::path& bundle) {
    std::size_t count = 0;
    for (const auto& app : workspace.runningApplications()) {
      if (app->bundleURL() == bundle && !app->isTerminated()) ++count;
    }
    return count;
  }

  bool logHas(std::string_view prefix) const {
    for (const std::string& line : log.lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // The sheet shown on the window, or null.
  SheetAlert* openSheet() const {
    for (SheetAlert* alert : delegate->window()->findChildren<SheetAlert*>()) {
      if (alert->hasSheetParent()) return alert;
    }
    return nullptr;
  }

  template <typename Widget>
  Widget* element(const char* name) const {
    return delegate->window()->findChild<Widget*>(QString::fromLatin1(name));
  }

  void closeSheets() {
    for (SheetAlert* alert : delegate->window()->findChildren<SheetAlert*>()) {
      if (alert->hasSheetParent()) alert->addedButtons().back()->click();
    }
  }

  TestHome home;
  tarvo::PosixFileSystem files;
  tarvo::PosixWorkspace workspace{files, {home.applicationsFolder()}};
  tarvo::PosixProcessRunner processes;
  tarvo::MemoryLog log;
  tarvo::PosixAccounts accounts{files};
  tarvo::Platform platform{files, workspace, processes, log, accounts};
  tarvo::QtMainQueue mainQueue;
  std::unique_ptr<AppDelegate> delegate;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvo Migration Assistant"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tarvo-migration-assistant.png")));
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarvo-screenshot-driver OUTPUT_FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);

  {
    Scene scene;
    scene.show();
    scene.save(folder, QStringLiteral("start-page"));
  }
  {
    Scene scene;
    scene.installSource(1, "12.0");
    scene.installSource(3, "11.2");
    scene.installTarget(false);
    scene.show();
    scene.delegate->migrate();
    scene.save(folder, QStringLiteral("version-chooser"));
    scene.closeSheets();
  }
  {
    Scene scene;
    scene.show();
    scene.delegate->migrate();
    scene.save(folder, QStringLiteral("not-installed-alert"));
    scene.closeSheets();
  }
  {
    Scene scene;
    scene.installSource(0, "13.0");
    const fs::path bundle = scene.installTarget(true);
    scene.show();
    scene.workspace.openApplication(bundle);
    pause(500);
    scene.delegate->migrate();
    scene.save(folder, QStringLiteral("quit-alert"));
    scene.closeSheets();
  }
  {
    Scene scene;
    AppSpec appSetup;
    appSetup.bundleID = tarvo::sourceBundleIDs().at(0);
    scene.home.installApp(appSetup);
    scene.installTarget(false);
    scene.show();
    scene.delegate->migrate();  // no source Library: the first step fails
    scene.finishRun();
    pause(700);  // past the alert's first moments, in which it takes no input
    scene.save(folder, QStringLiteral("failure-alert"));
    scene.closeSheets();
  }
  {
    Scene scene;
    AppSpec appSetup;
    appSetup.bundleID = tarvo::sourceBundleIDs().at(0);
    appSetup.version = "13.0";
    scene.home.installApp(appSetup);
    scene.installTarget(false);
    scene.addDataPartlyInTarget();
    scene.show();
    scene.delegate->migrate();
    scene.finishRun();
    scene.save(folder, QStringLiteral("finished-page"));
  }
  {
    // Open, pressed twice on the finished page, starts the target once.
    Scene scene;
    scene.installSource(0, "13.0");
    const fs::path bundle = scene.installTarget(true);
    scene.show();
    scene.delegate->migrate();
    scene.finishRun();
    auto* open = scene.element<QPushButton>("launchButton");
    const bool finished = scene.delegate->tabView()->currentIndex() == 1 && open != nullptr;
    check(finished, "the run reaches the finished page");
    if (finished) {
      open->click();
      open->click();
      pauseUntil([&] { return scene.runningInstances(bundle) > 0; }, 5000);
      pause(1500);  // a second instance would be listed by now
      const std::size_t running = scene.runningInstances(bundle);
      check(running == 1,
            "Open pressed twice gives one process (" + std::to_string(running) + " running)");
    }
  }
  {
    // An application name with markup in an alert: the tags are text.
    Scene scene;
    scene.installSource(0, "13.0");
    const fs::path bundle = scene.installTarget(true, "<i>Tarvo</i> PDF Pro");
    scene.show();
    scene.workspace.openApplication(bundle);
    pauseUntil([&] { return scene.runningInstances(bundle) > 0; }, 5000);
    scene.delegate->migrate();
    SheetAlert* alert = scene.openSheet();
    pause(300);
    bool shownAsText = false;
    if (alert != nullptr) {
      for (const QLabel* label : alert->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(QStringLiteral("<i>Tarvo</i> PDF Pro")) &&
            label->textFormat() == Qt::PlainText) {
          shownAsText = true;
        }
      }
    }
    check(shownAsText, "a message with markup shows its tags as text");
    scene.closeSheets();
  }
  {
    // The target refuses to quit: the start page waits, and its Cancel ends
    // the wait without migrating.
    Scene scene;
    scene.installSource(0, "13.0");
    const fs::path bundle = scene.installTarget(true);
    TestHome::writeFile(bundle / "Contents" / "Resources" / "fake-app.args", "--ignore-term");
    scene.show();
    scene.workspace.openApplication(bundle);
    pauseUntil([&] { return scene.runningInstances(bundle) > 0; }, 5000);
    scene.delegate->migrate();
    SheetAlert* alert = scene.openSheet();
    check(alert != nullptr, "the quit alert comes up");
    if (alert != nullptr) alert->addedButtons().front()->click();
    auto* waiting = scene.element<QLabel>("waitingLabel");
    auto* cancel = scene.element<QPushButton>("cancelWaitButton");
    const bool shown = waiting != nullptr && cancel != nullptr &&
                       pauseUntil([&] { return waiting->isVisible(); }, 3000) &&
                       cancel->isVisible();
    check(shown, "the start page shows the wait and its Cancel");
    scene.save(folder, QStringLiteral("waiting-for-quit"));
    if (shown) {
      scene.delegate->migrate();  // a second press starts no second check
      pause(300);
      check(scene.openSheet() == nullptr, "Migrate starts no second check while one waits");
      cancel->click();
      const bool ended = pauseUntil([&] { return !waiting->isVisible(); }, 3000);
      pause(500);
      check(ended && !cancel->isVisible() && !scene.logHas("Migrating from ") &&
                scene.runningInstances(bundle) == 1,
            "Cancel ends the wait, migrates nothing and leaves the target running");
    }
  }
  {
    // A large Library: the progress sheet while the steps run.
    constexpr std::size_t documents = 2000;
    constexpr std::size_t documentBytes = std::size_t{1} << 20;
    Scene scene;
    AppSpec appSetup;
    appSetup.bundleID = tarvo::sourceBundleIDs().at(0);
    appSetup.version = "13.0";
    scene.home.installApp(appSetup);
    tarvo::testing::addGeneratedLibrary(scene.home, appSetup.bundleID, documents, documentBytes);
    scene.installTarget(false);
    scene.show();
    bool shot = false;
    bool painted = false;
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      tarvo::ProgressSheet* sheet = scene.delegate->progressSheet();
      auto* bar = sheet != nullptr ? sheet->findChild<QProgressBar*>() : nullptr;
      if (shot || bar == nullptr || bar->maximum() == 0 || bar->value() < bar->maximum() / 4) {
        return;
      }
      shot = true;
      painted = !sheet->grab().isNull() && sheet->isVisible();
      scene.save(folder, QStringLiteral("progress-sheet"));
    });
    watch.start();
    scene.delegate->migrate();
    scene.finishRun();
    watch.stop();
    check(shot && painted, "the progress sheet is up and painted during a run of " +
                               std::to_string(documents) + " documents");
    check(scene.delegate->tabView()->currentIndex() == 1 &&
              scene.delegate->progressSheet() == nullptr,
          "after the run the sheet has gone and the finished page is shown");
  }
  {
    // One large file on a slow disk: the sheet while its bytes move, then
    // Stop, and what the window says after it.
    Scene scene;
    AppSpec appSetup;
    appSetup.bundleID = tarvo::sourceBundleIDs().at(0);
    appSetup.version = "13.0";
    scene.home.installApp(appSetup);
    tarvo::testing::addGeneratedLibrary(scene.home, appSetup.bundleID, 1, std::size_t{256} << 20,
                                        {"Contract.pdf", "Invoice.pdf"});
    for (const char* name : {"Contract.pdf", "Invoice.pdf"}) {
      TestHome::writeFile(scene.home.sourceLocalLibrary(appSetup.bundleID) / name, "%PDF-1.4");
    }
    scene.installTarget(false);
    SlowChunksFileSystem slow(scene.files);
    const tarvo::Platform slowPlatform{slow, scene.workspace, scene.processes, scene.log,
                                       scene.accounts};
    scene.rebind(slowPlatform);
    scene.show();
    bool shot = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      tarvo::ProgressSheet* sheet = scene.delegate->progressSheet();
      auto* bar = sheet != nullptr ? sheet->findChild<QProgressBar*>() : nullptr;
      if (shot || bar == nullptr || bar->maximum() == 0 || bar->value() < bar->maximum() * 2 / 5) {
        return;
      }
      shot = true;
      scene.save(folder, QStringLiteral("progress-sheet-large-file"));
      if (auto* stop = sheet->findChild<QPushButton*>(QStringLiteral("progressStopButton"))) {
        stop->click();
      }
    });
    watch.start();
    scene.delegate->migrate();
    scene.finishRun();
    watch.stop();
    SheetAlert* stopped = scene.openSheet();
    check(shot && stopped != nullptr &&
              stopped->text() == tarvo::localized(tarvo::migrationStoppedTitleText),
          "Stop inside a large file ends the run and the window says so");
    pause(700);
    scene.save(folder, QStringLiteral("stopped"));
    scene.closeSheets();
    scene.rebind(scene.platform);  // before the slow file system goes
  }
  {
    QTranslator translator;
    tarvo::installTranslation(application, translator, QLocale(QLocale::German, QLocale::Germany));
    Scene scene;
    scene.show();
    scene.save(folder, QStringLiteral("start-page-de"));
    QCoreApplication::removeTranslator(&translator);
  }
  return allChecksPassed ? 0 : 1;
}

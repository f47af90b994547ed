// A window on a temporary home: the real delegate, interface file and Qt main
// queue, the POSIX services limited to the home's Applications folder, and
// the log kept in memory.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app_delegate.h"
#include "app/qt_main_queue.h"
#include "app/sheet_alert.h"
#include "discovery/catalogue.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/posix_accounts.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process.h"
#include "platform/posix_workspace.h"
#include "tests/support/demo_home.h"
#include "tests/support/home_workspace.h"
#include "tests/support/test_home.h"

namespace tarvo::testing {

inline const std::filesystem::path fakeAppExecutable = TARVO_TESTS_DIR "/fake-app";

// Runs the event loop until `done` or about ten seconds have passed.
inline bool waitFor(const std::function<bool()>& done, int milliseconds = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs the event loop for a while, for checks that something did not happen.
inline void settle(int milliseconds = 400) {
  waitFor([] { return false; }, milliseconds);
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    setenv("HOME", home.home().c_str(), 1);
    delegate = std::make_unique<AppDelegate>(platform, mainQueue, TARVO_LIBEXEC_DIR "/defaults");
    QString error;
    ASSERT_TRUE(delegate->loadInterface(&error)) << error.toStdString();
    delegate->window()->show();
  }

  void TearDown() override {
    // Processes this test started, by their ids.
    for (const auto& app : workspace.runningApplications()) {
      ::kill(app->processIdentifier(), SIGKILL);
    }
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (savedHome_) {
      setenv("HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  // Runs the event loop until the run under way (on the sequence's own
  // thread) has shown its outcome.
  bool finishRun() {
    return waitFor([&] { return !delegate->busy(); });
  }

  // The sheet shown on the window, or null.
  SheetAlert* openSheet() const {
    for (SheetAlert* alert : delegate->window()->findChildren<SheetAlert*>()) {
      if (alert->hasSheetParent()) return alert;
    }
    return nullptr;
  }

  SheetAlert* waitForSheet() {
    SheetAlert* found = nullptr;
    waitFor([&] { return (found = openSheet()) != nullptr; });
    return found;
  }

  static void press(SheetAlert& alert, std::size_t button) {
    ASSERT_LT(button, alert.addedButtons().size());
    alert.addedButtons()[button]->click();
  }

  static std::vector<QString> buttonTitles(const SheetAlert& alert) {
    std::vector<QString> titles;
    for (const QPushButton* button : alert.addedButtons()) titles.push_back(button->text());
    return titles;
  }

  bool logHas(std::string_view prefix) const {
    for (const std::string& line : log.lines()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::filesystem::path installSource(std::size_t index, const std::string& version = "13.0") {
    AppSpec appSetup;
    appSetup.bundleID = sourceBundleIDs().at(index);
    appSetup.version = version;
    return home.installApp(appSetup);
  }

  std::filesystem::path installTarget(std::size_t index, bool runnable = false,
                                      const std::string& name = "Tarvo PDF Pro") {
    AppSpec appSetup;
    appSetup.bundleID = targetBundleIDs().at(index);
    appSetup.name = name;
    appSetup.version = "4.2";
    if (runnable) appSetup.executable = fakeAppExecutable;
    return home.installApp(appSetup);
  }

  void addSourceData(const std::string& sourceID) { testing::addSourceData(home, sourceID); }
  void addDataPartlyInTarget(const std::string& sourceID, const std::string& targetID) {
    testing::addDataPartlyInTarget(home, sourceID, targetID);
  }

  // Makes the delegate again, on `services` (which must outlive it), with
  // the window shown.
  void rebind(const Platform& services) {
    delegate = std::make_unique<AppDelegate>(services, mainQueue, TARVO_LIBEXEC_DIR "/defaults");
    QString error;
    ASSERT_TRUE(delegate->loadInterface(&error)) << error.toStdString();
    delegate->window()->show();
  }

  // Starts the fake application of `bundle` with these options (read from
  // its Resources folder) and waits until it is listed as running.
  void launch(const std::filesystem::path& bundle, const std::string& options,
              std::size_t expectedInstances = 1) {
    TestHome::writeFile(bundle / "Contents" / "Resources" / "fake-app.args", options);
    ASSERT_TRUE(workspace.openApplication(bundle));
    ASSERT_TRUE(waitFor([&] { return runningInstances(bundle) >= expectedInstances; }));
  }

  std::size_t runningInstances(const std::filesystem::path& bundle) {
    std::size_t count = 0;
    for (const auto& app : workspace.runningApplications()) {
      if (app->bundleURL() == bundle && !app->isTerminated()) ++count;
    }
    return count;
  }

  TestHome home;
  PosixFileSystem files;
  PosixWorkspace posixWorkspace{files, {home.applicationsFolder()}};
  HomeWorkspace workspace{posixWorkspace, home.home()};
  PosixProcessRunner processes;
  MemoryLog log;
  PosixAccounts accounts{files};
  Platform platform{files, workspace, processes, log, accounts};
  QtMainQueue mainQueue;
  std::unique_ptr<AppDelegate> delegate;

 private:
  std::optional<std::string> savedHome_;
};

}  // namespace tarvo::testing

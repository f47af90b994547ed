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

// The workspace limited to one home: tests running side by side start fake
// applications under the same catalogue identifiers, and each test must see
// only its own.
class HomeWorkspace : public ForwardingWorkspace {
 public:
  HomeWorkspace(Workspace& inner, std::filesystem::path home)
      : ForwardingWorkspace(inner), home_(std::move(home)) {}

  std::vector<std::shared_ptr<RunningApplication>> runningApplications() override {
    std::vector<std::shared_ptr<RunningApplication>> mine;
    for (auto& app : target().runningApplications()) {
      if (app->bundleURL().string().rfind(home_.string() + "/", 0) == 0) mine.push_back(app);
    }
    return mine;
  }

 private:
  const std::filesystem::path home_;
};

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

  // Gives a source something to move, so that every step has work.
  void addSourceData(const std::string& sourceID) {
    TestHome::writeFile(home.sourceLocalLibrary(sourceID) / "Report.pdf", "%PDF-1.4 report");
    TestHome::writeFile(home.sourceLocalLibrary(sourceID) / "libraryManifest.plist",
                        TestHome::xmlStringArray({"Report.pdf"}));
    TestHome::writeFile(home.sourceStamps(sourceID) / "Approved.pdf", "%PDF-1.4 stamp");
    TestHome::writeFile(home.sourceStamps(sourceID) / "userDefinedStamps.plist",
                        TestHome::xmlStringArray({"Approved.pdf"}));
  }

  // Gives the source Library PDFs and stamps of which the target already
  // holds some, and two preferences. Library: "New.pdf" is new, "Same.pdf"
  // is there with the same bytes, "Other.pdf" with other content. Stamps:
  // "UserDefined-Approved.pdf" is new, "UserDefined-Draft.pdf" is there with
  // other content.
  void addDataPartlyInTarget(const std::string& sourceID, const std::string& targetID) {
    const std::filesystem::path sourceLibrary = home.sourceLocalLibrary(sourceID);
    const std::filesystem::path targetLibrary = home.targetLocalLibrary(targetID);
    TestHome::writeFile(sourceLibrary / "New.pdf", "%PDF-1.4 new");
    TestHome::writeFile(sourceLibrary / "Same.pdf", "%PDF-1.4 same");
    TestHome::writeFile(sourceLibrary / "Other.pdf", "%PDF-1.4 Dravik's own");
    TestHome::writeFile(sourceLibrary / "libraryManifest.plist",
                        TestHome::xmlStringArray({"New.pdf", "Same.pdf", "Other.pdf"}));
    TestHome::writeFile(targetLibrary / "Same.pdf", "%PDF-1.4 same");
    TestHome::writeFile(targetLibrary / "Other.pdf", "%PDF-1.4 Tarvo's");
    TestHome::writeFile(targetLibrary / "libraryManifest.plist",
                        TestHome::xmlStringArray({"Same.pdf", "Other.pdf"}));

    const std::filesystem::path sourceStamps = home.sourceStamps(sourceID);
    TestHome::writeFile(sourceStamps / "UserDefined-Approved.pdf", "%PDF-1.4 approved");
    TestHome::writeFile(sourceStamps / "UserDefined-Draft.pdf", "%PDF-1.4 draft");
    TestHome::writeFile(
        sourceStamps / "userDefinedStamps.plist",
        TestHome::xmlStringArray({"UserDefined-Approved.pdf", "UserDefined-Draft.pdf"}));
    TestHome::writeFile(home.targetStamps(targetID) / "UserDefined-Draft.pdf",
                        "%PDF-1.4 Tarvo's draft");

    TestHome::writeFile(home.preferencesFile(sourceID),
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<plist version=\"1.0\">\n<dict>\n"
                        "\t<key>showsToolbar</key>\n\t<true/>\n"
                        "\t<key>defaultZoom</key>\n\t<real>1.25</real>\n"
                        "</dict>\n</plist>\n");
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

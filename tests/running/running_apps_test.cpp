// Running applications and the waiting tasks, against real fake-application
// processes. Other tests (and the machine) may run processes at the same
// time, so only applications whose bundles lie in this test's home count.
#include "running/running_apps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

#include "platform/main_queue.h"
#include "platform/platform.h"
#include "tests/support/fake_app/fake_process.h"
#include "tests/support/test_home.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppSpec;
using testing::FakeApp;
using testing::TestHome;

constexpr auto limitText = 10s;  // generous bound for things that happen at once

class RunningAppsTest : public ::testing::Test {
 protected:
  // Installs a bundle whose executable is the fake application.
  fs::path install(const std::string& bundleID) {
    AppSpec app;
    app.bundleID = bundleID;
    app.executable = testing::fakeAppExecutable();
    return home_.installApp(app);
  }

  std::unique_ptr<FakeApp> start(const fs::path& bundle, std::vector<std::string> args = {}) {
    const fs::path ready = home_.home() / ("ready-" + std::to_string(next_++));
    auto app = std::make_unique<FakeApp>(bundle / "Contents" / "MacOS" / "fake-app", ready,
                                         std::move(args));
    EXPECT_TRUE(app->ready());
    return app;
  }

  // The entries whose bundle lies in this test's home.
  RunningApps ours(RunningApps apps) const {
    const std::string prefix = home_.home().string() + "/";
    std::erase_if(apps,
                  [&](const auto& app) { return !app->bundleURL().string().starts_with(prefix); });
    return apps;
  }

  RunningApps find(const std::string& bundleID) {
    return ours(findRunningApps(real_.platform(), bundleID));
  }

  static std::vector<pid_t> pidsOf(const RunningApps& apps) {
    std::vector<pid_t> pids;
    for (const auto& app : apps) pids.push_back(app->processIdentifier());
    return pids;
  }

  static bool terminatedWithin(const RunningApplication& app, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!app.isTerminated()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  TestHome home_;
  RealPlatform real_;
  int next_ = 0;
};

TEST_F(RunningAppsTest, FindsEveryInstanceOfExactlyThatIdentifier) {
  const fs::path target = install("com.example.running.Target");
  const fs::path otherCase = install("com.example.running.target");
  const fs::path source = install("com.example.running.Source");
  auto first = start(target);
  auto second = start(target);
  auto lowerCase = start(otherCase);
  auto sourceApp = start(source);

  const RunningApps found = find("com.example.running.Target");
  std::vector<pid_t> expected{first->pid(), second->pid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pidsOf(found), expected);
  for (const auto& app : found) {
    EXPECT_EQ(app->bundleURL(), target);
    EXPECT_EQ(app->bundleIdentifier(), "com.example.running.Target");
    EXPECT_FALSE(app->isTerminated());
  }
  EXPECT_EQ(pidsOf(find("com.example.running.Source")), std::vector<pid_t>{sourceApp->pid()});
  EXPECT_TRUE(find("com.example.running.TARGET").empty());
}

// Only an executable directly in NAME.app/Contents/MacOS makes a running
// application, and its bundle is the innermost such folder.
TEST_F(RunningAppsTest, ListsOnlyExecutablesOfBundles) {
  struct Layout {
    fs::path executable;             // relative to the home
    std::optional<fs::path> bundle;  // the listed bundle, relative to the home; none: not listed
  };
  const std::vector<Layout> layouts = {
      {"A.app/Contents/MacOS/fake-app", fs::path("A.app")},
      {"Outer.app/Contents/Resources/Inner.app/Contents/MacOS/fake-app",
       fs::path("Outer.app/Contents/Resources/Inner.app")},
      {"Plain/Contents/MacOS/fake-app", std::nullopt},
      {".app/Contents/MacOS/fake-app", std::nullopt},
      {"Deeper.app/Contents/MacOS/tools/fake-app", std::nullopt},
      {"Resources.app/Contents/Resources/fake-app", std::nullopt},
  };
  std::vector<std::unique_ptr<testing::ChildProcess>> processes;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const fs::path exe = home_.home() / layouts[i].executable;
    fs::create_directories(exe.parent_path());
    fs::copy_file(testing::fakeAppExecutable(), exe);
    const fs::path ready = home_.home() / ("layout-ready-" + std::to_string(i));
    processes.push_back(std::make_unique<testing::ChildProcess>(
        exe, std::vector<std::string>{"--ready-file", ready.string()}));
    ASSERT_TRUE(testing::waitForFile(ready)) << layouts[i].executable;
  }
  // A bundle with a readable identifier; the others have no Info.plist.
  TestHome::writeFile(home_.home() / "A.app/Contents/Info.plist",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                      "<dict><key>CFBundleIdentifier</key><string>com.example.A</string></dict>\n"
                      "</plist>\n");

  const RunningApps found = ours(real_.platform().workspace.runningApplications());
  std::vector<fs::path> bundles;
  for (const auto& app : found) bundles.push_back(app->bundleURL());
  std::vector<fs::path> expected;
  for (const auto& layout : layouts) {
    if (layout.bundle) expected.push_back(home_.home() / *layout.bundle);
  }
  std::sort(bundles.begin(), bundles.end());
  EXPECT_EQ(bundles, expected);
  for (const auto& app : found) {
    if (app->bundleURL().filename() == "A.app") {
      EXPECT_EQ(app->bundleIdentifier(), "com.example.A");
    } else {
      EXPECT_EQ(app->bundleIdentifier(), std::nullopt);
    }
  }
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a->processIdentifier() < b->processIdentifier();
  }));
}

TEST_F(RunningAppsTest, ExitedInstanceIsTerminated) {
  const fs::path target = install("com.example.running.Exiting");
  auto killed = start(target);
  auto quit = start(target);
  const RunningApps found = find("com.example.running.Exiting");
  ASSERT_EQ(found.size(), 2u);
  const auto& killedApp = found[0]->processIdentifier() == killed->pid() ? found[0] : found[1];
  const auto& quitApp = found[0]->processIdentifier() == killed->pid() ? found[1] : found[0];

  // Killed and not yet reaped: a zombie, which counts as exited.
  killed->process().signal(SIGKILL);
  EXPECT_TRUE(terminatedWithin(*killedApp, limitText));
  EXPECT_FALSE(quitApp->isTerminated());

  // Asked to quit through its handle: it honours SIGTERM and exits with 0.
  EXPECT_TRUE(quitApp->terminate());
  const auto status = quit->process().reapWithin(limitText);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(quitApp->isTerminated());
  // Reaped: nothing left to ask, and the handle never reaches another process.
  EXPECT_FALSE(quitApp->terminate());
  killed->process().reap();
  EXPECT_TRUE(killedApp->isTerminated());
  EXPECT_TRUE(find("com.example.running.Exiting").empty());
}

class QuitRunningAppsTest : public RunningAppsTest {
 protected:
  // A test that stopped early still has tasks that will post to the queue:
  // they are stopped, and the queue outlives their completion.
  ~QuitRunningAppsTest() override {
    if (outcome_) return;
    for (const auto& task : tasks_) task->cancel();
    if (!tasks_.empty()) completed(limitText);
  }

  // Starts the waiting; the completion records its flag.
  WaitingTasks wait(const RunningApps& apps) {
    tasks_ = quitRunningApps(queue_, apps, [this](bool flag) {
      EXPECT_FALSE(outcome_.has_value()) << "completion called twice";
      outcome_ = flag;
    });
    return tasks_;
  }
  bool completed(std::chrono::milliseconds limit) {
    return queue_.runUntil([this] { return outcome_.has_value(); }, limit);
  }

  EventLoopQueue queue_;
  std::optional<bool> outcome_;
  WaitingTasks tasks_;
};

TEST_F(QuitRunningAppsTest, NothingToWaitForCompletesThroughTheQueue) {
  const WaitingTasks tasks = wait({});
  EXPECT_TRUE(tasks.empty());
  EXPECT_FALSE(outcome_.has_value());  // never before returning
  ASSERT_TRUE(completed(limitText));
  EXPECT_TRUE(*outcome_);
}

TEST_F(QuitRunningAppsTest, CompletesWhenEveryInstanceHasExited) {
  const fs::path target = install("com.example.running.Quit");
  auto first = start(target);
  auto second = start(target);
  const RunningApps apps = find("com.example.running.Quit");
  ASSERT_EQ(apps.size(), 2u);

  const WaitingTasks tasks = wait(apps);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_FALSE(outcome_.has_value());
  queue_.runFor(300ms);
  EXPECT_FALSE(outcome_.has_value()) << "completed while both instances still run";

  // One exits: the other still holds the completion back.
  EXPECT_TRUE(apps[0]->terminate());
  queue_.runFor(300ms);
  EXPECT_FALSE(outcome_.has_value());

  EXPECT_TRUE(apps[1]->terminate());
  ASSERT_TRUE(completed(limitText));
  EXPECT_TRUE(*outcome_);
  EXPECT_FALSE(tasks[0]->isCancelled());
  for (auto* app : {first.get(), second.get()}) {
    const auto status = app->process().reapWithin(limitText);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
}

TEST_F(QuitRunningAppsTest, CancelEndsTheWaitWithoutExit) {
  const fs::path target = install("com.example.running.Cancel");
  auto first = start(target);
  auto second = start(target);
  const RunningApps apps = find("com.example.running.Cancel");
  ASSERT_EQ(apps.size(), 2u);

  const WaitingTasks tasks = wait(apps);
  queue_.runFor(200ms);
  EXPECT_FALSE(outcome_.has_value());
  for (const auto& task : tasks) task->cancel();
  ASSERT_TRUE(completed(limitText));
  EXPECT_FALSE(*outcome_);
  EXPECT_TRUE(tasks[0]->isCancelled());
  for (const auto& app : apps) EXPECT_FALSE(app->isTerminated());
}

TEST_F(QuitRunningAppsTest, InstanceThatRefusesToQuitKeepsTheWaitGoing) {
  const fs::path target = install("com.example.running.Stubborn");
  auto stubborn = start(target, {"--ignore-term"});
  const RunningApps apps = find("com.example.running.Stubborn");
  ASSERT_EQ(apps.size(), 1u);

  const WaitingTasks tasks = wait(apps);
  EXPECT_TRUE(apps[0]->terminate());  // delivered, and ignored
  queue_.runFor(500ms);
  EXPECT_FALSE(outcome_.has_value());
  EXPECT_FALSE(apps[0]->isTerminated());

  stubborn->process().signal(SIGKILL);
  ASSERT_TRUE(completed(limitText));
  EXPECT_TRUE(*outcome_);
}

// The tasks own what they use: the caller may drop its lists at once.
TEST_F(QuitRunningAppsTest, TasksOutliveTheCallersLists) {
  const fs::path target = install("com.example.running.Owned");
  auto app = start(target);
  {
    RunningApps apps = find("com.example.running.Owned");
    ASSERT_EQ(apps.size(), 1u);
    (void)wait(apps);
  }
  app->process().signal(SIGTERM);
  ASSERT_TRUE(completed(limitText));
  EXPECT_TRUE(*outcome_);
}

}  // namespace
}  // namespace tarvo

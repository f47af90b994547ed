#include "running/running_apps.h"

#include <chrono>
#include <utility>

#include "platform/dispatch.h"

namespace tarvo {
namespace {

constexpr std::chrono::milliseconds pollInterval{100};

// Polls until `app` has exited or `self` is cancelled. A cancel wakes the
// wait at once, so a cancelled task ends within one poll at the latest.
void waitForTermination(const RunningApplication& app, const WorkItem& self) {
  if (app.isTerminated()) return;
  for (;;) {
    if (self.isCancelled()) return;
    self.waitUnlessCancelled(pollInterval);
    if (app.isTerminated()) return;
  }
}

class WorkItemTask : public WaitingTask {
 public:
  explicit WorkItemTask(std::shared_ptr<WorkItem> item) : item_(std::move(item)) {}
  void cancel() override { item_->cancel(); }
  bool isCancelled() const override { return item_->isCancelled(); }

 private:
  std::shared_ptr<WorkItem> item_;
};

}  // namespace

RunningApps findRunningApps(const Platform& platform, const std::string& bundleID) {
  RunningApps found;
  for (auto& app : platform.workspace.runningApplications()) {
    const auto identifier = app->bundleIdentifier();
    if (identifier && *identifier == bundleID) found.push_back(std::move(app));
  }
  return found;
}

WaitingTasks quitRunningApps(MainQueue& mainQueue, const RunningApps& apps,
                             std::function<void(bool)> completion) {
  std::vector<std::shared_ptr<WorkItem>> items;
  WaitingTasks tasks;
  for (const auto& app : apps) {
    // The body owns its application, so the task may outlive the caller's list.
    auto item =
        std::make_shared<WorkItem>([app](const WorkItem& self) { waitForTermination(*app, self); });
    items.push_back(item);
    tasks.push_back(std::make_shared<WorkItemTask>(std::move(item)));
  }

  DispatchGroup group;
  for (const auto& item : items) {
    if (!group.submit(item)) {
      // Without a watcher for every instance the group could report "all
      // exited" while one still runs; stopping every task ends the check as a
      // Cancel would, and nothing is migrated.
      for (const auto& each : items) each->cancel();
      break;
    }
  }

  // Only the first task's flag decides: Cancel cancels all tasks together.
  std::shared_ptr<WaitingTask> first = tasks.empty() ? nullptr : tasks.front();
  group.notify(mainQueue, [first, completion = std::move(completion)] {
    completion(first == nullptr || !first->isCancelled());
  });
  return tasks;
}

}  // namespace tarvo

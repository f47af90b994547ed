// Running instances of the target application, and waiting in the
// background until they have exited. Asking them to quit is the front end's
// part (RunningApplication::terminate), once its user or its options agree.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/main_queue.h"
#include "platform/platform.h"
#include "platform/workspace.h"

namespace tarvo {

using RunningApps = std::vector<std::shared_ptr<RunningApplication>>;

// One background task waiting for one running application to exit.
class WaitingTask {
 public:
  virtual ~WaitingTask() = default;
  // Asks the task to stop waiting; it notices within one poll (0.1 s). Any thread.
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;
};

using WaitingTasks = std::vector<std::shared_ptr<WaitingTask>>;

// The running applications whose bundle identifier equals `bundleID` exactly,
// in the workspace's order. Taken once; an instance started later is not in it.
RunningApps findRunningApps(const Platform& platform, const std::string& bundleID);

// Starts one waiting task per application, each polling every 0.1 s until its
// application has exited or the task is cancelled, and returns them in the
// order of `apps`. When every task has finished, `completion` runs once on
// `mainQueue`: with true when `apps` is empty or the first task was not
// cancelled, with false when it was. Never calls `completion` before
// returning. Call on the main thread.
WaitingTasks quitRunningApps(MainQueue& mainQueue, const RunningApps& apps,
                             std::function<void(bool)> completion);

}  // namespace tarvo

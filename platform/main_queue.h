// The main queue: work that must run on the main thread, posted from any
// thread and run there in the order posted.
//
// The window's implementation is the Qt event loop; the unattended front end
// and the tests use EventLoopQueue, drained by the thread that calls its run
// functions. Core code sees only this interface.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tarvo {

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs `task` later on the main thread. Safe to call from any thread; never
  // runs `task` before returning. Once the task is visible to the main thread
  // an implementation must not touch itself again: the main thread may run
  // the task and destroy the queue at once. The queue must outlive every
  // poster (background work that will post holds a reference to it).
  virtual void post(std::function<void()> task) = 0;
};

// A main queue for programs without a window: tasks run on the thread that
// calls runUntil or runFor.
class EventLoopQueue : public MainQueue {
 public:
  void post(std::function<void()> task) override;

  // Runs posted tasks until `done()` is true after a task, or the time is up.
  // True when `done()` became true.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Runs posted tasks for the given time.
  void runFor(std::chrono::milliseconds duration);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tarvo

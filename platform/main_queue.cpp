#include "platform/main_queue.h"

namespace tarvo {

void EventLoopQueue::post(std::function<void()> task) {
  // Notified under the lock: once the running thread can take the task it may
  // finish and destroy the queue, so the poster must be done with it by then.
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  wake_.notify_one();
}

bool EventLoopQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (done()) return true;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return done();
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    if (done()) return true;
  }
}

void EventLoopQueue::runFor(std::chrono::milliseconds duration) {
  runUntil([] { return false; }, duration);
}

}  // namespace tarvo

// The main queue of the window: tasks posted from any thread run on the Qt
// event loop of the main thread, in the order posted.
#pragma once

#include <QObject>
#include <functional>

#include "platform/main_queue.h"

namespace tarvo {

class QtMainQueue : public MainQueue {
 public:
  // Make on the main thread, after the application object.
  QtMainQueue();
  ~QtMainQueue() override;
  QtMainQueue(const QtMainQueue&) = delete;
  QtMainQueue& operator=(const QtMainQueue&) = delete;

  // Runs `task` on the main thread from the event loop, never before
  // returning. Tasks still queued when the queue is destroyed are dropped.
  void post(std::function<void()> task) override;

 private:
  // Lives on the main thread; queued calls on it run there.
  QObject context_;
};

}  // namespace tarvo

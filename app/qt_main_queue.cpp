#include "app/qt_main_queue.h"

#include <utility>

namespace tarvo {

QtMainQueue::QtMainQueue() = default;
QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(std::function<void()> task) {
  // A queued call posts an event even from the main thread, so the task never
  // runs inside post; events for a destroyed context are discarded.
  QMetaObject::invokeMethod(
      &context_, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

}  // namespace tarvo

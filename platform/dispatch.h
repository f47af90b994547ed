// Background work: cancellable work items run on threads of their own, and a
// group that tells the main queue when all of its items have finished.
//
// Lifetimes: a running item's thread holds shared ownership of the item and
// of the group's state, so neither the caller's handles nor the group object
// need to outlive the work. Threads are detached; a body must therefore use
// only what it owns (shared pointers, values) or what lives for the whole
// program. The main queue given to notify() must outlive the notification:
// a front end that stops early cancels its items and keeps running its queue
// until the notification has arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.h"
#include "platform/main_queue.h"

namespace tarvo {

// A unit of work that can be asked to stop. The body receives the item itself
// so that it can look at its own cancelled flag; cancelling does not stop a
// body that does not look.
class WorkItem {
 public:
  using Body = std::function<void(const WorkItem& self)>;

  explicit WorkItem(Body body);

  // Marks the item cancelled and wakes a body blocked in waitUnlessCancelled.
  // Any thread, any number of times.
  void cancel();
  // Any thread.
  bool isCancelled() const;

  // Blocks for `duration`, or less when the item is or becomes cancelled.
  // True when the item is cancelled on return.
  bool waitUnlessCancelled(std::chrono::milliseconds duration) const;

  // Runs the body on the calling thread.
  void perform() const;

 private:
  const Body body_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cancelledChanged_;
  bool cancelled_ = false;
};

// Counts submitted items until they have finished. Call submit() and
// notify() from one thread (the main thread); the items run elsewhere.
class DispatchGroup {
 public:
  DispatchGroup();

  // Starts `item` on a new background thread and counts it until its body has
  // returned. An Error when no thread could be started; the item is then not
  // counted and never runs.
  Status submit(std::shared_ptr<WorkItem> item);

  // Posts `block` to `queue` once every item submitted so far has finished:
  // as soon as the last one finishes, or at once (still through the queue,
  // never before returning) when none is pending. Only the first call counts.
  void notify(MainQueue& queue, std::function<void()> block);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarvo

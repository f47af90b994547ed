/*
 * Runs each work item on a detached thread and counts it in a state block that the group and those
 * threads share. The count rises before a thread starts and falls after the body returns;
 * whichever step finds it at zero with a block set posts that block.
 */
#include "platform/dispatch.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tarvo {

WorkItem::WorkItem(Body body) : body_(std::move(body)) {}

void WorkItem::cancel() {
  {
    // Set under the mutex, so that a waiter between its test and its sleep can't miss the wake-up.
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cancelledChanged_.notify_all();
}

bool WorkItem::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool WorkItem::waitUnlessCancelled(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  return cancelledChanged_.wait_for(lock, duration, [this] { return cancelled_; });
}

void WorkItem::perform() const {
  if (body_) body_(*this);
}

struct DispatchGroup::State {
  std::mutex mutex;
  int pending = 0;
  bool notifyRequested = false;
  MainQueue* queue = nullptr;
  std::function<void()> block;

  // Hands the notification to the queue when it is due; once only.
  void postIfDue(std::unique_lock<std::mutex>& lock) {
    // An empty block means that notify() has not come yet or that the block was already posted.
    if (pending != 0 || !block) return;
    MainQueue* target = queue;
    std::function<void()> due = std::move(block);
    block = nullptr;
    // Unlocked first, so that the queue is never called with the group's mutex held.
    lock.unlock();
    target->post(std::move(due));
  }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

Status DispatchGroup::submit(std::shared_ptr<WorkItem> item) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->pending;
  }
  try {
    std::thread([state = state_, item = std::move(item)] {
      item->perform();
      std::unique_lock lock(state->mutex);
      --state->pending;
      state->postIfDue(lock);
    }).detach();
  } catch (const std::system_error& error) {
    std::unique_lock lock(state_->mutex);
    --state_->pending;
    // The failed item may have been the last one pending.
    state_->postIfDue(lock);
    return errorFromErrno("Couldn't start a background thread", error.code().value());
  }
  return {};
}

void DispatchGroup::notify(MainQueue& queue, std::function<void()> block) {
  std::unique_lock lock(state_->mutex);
  if (state_->notifyRequested) return;
  state_->notifyRequested = true;
  state_->queue = &queue;
  state_->block = std::move(block);
  state_->postIfDue(lock);
}

}  // namespace tarvo

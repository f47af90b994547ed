// Background work: items run on threads of their own, stop when asked, and
// the group tells the main queue once all of them have finished.
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(DispatchGroup, NotifiesOnceEveryItemHasFinished) {
  EventLoopQueue queue;
  std::atomic<int> finished = 0;
  bool notified = false;
  int finishedWhenNotified = -1;
  {
    DispatchGroup group;
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(group.submit(std::make_shared<WorkItem>([&](const WorkItem& self) {
        (void)self.waitUnlessCancelled(20ms);
        ++finished;
      })));
    }
    group.notify(queue, [&] {
      notified = true;
      finishedWhenNotified = finished;
    });
    group.notify(queue, [&] { ADD_FAILURE() << "only the first notify counts"; });
  }  // the group may go before its items: they hold what they need
  EXPECT_TRUE(queue.runUntil([&] { return notified; }, 60s));
  EXPECT_EQ(finishedWhenNotified, 8);
  queue.runFor(50ms);
}

TEST(DispatchGroup, AGroupWithNothingPendingNotifiesThroughTheQueue) {
  EventLoopQueue queue;
  DispatchGroup group;
  bool notified = false;
  group.notify(queue, [&] { notified = true; });
  EXPECT_FALSE(notified) << "never before notify returns";
  EXPECT_TRUE(queue.runUntil([&] { return notified; }, 60s));
}

TEST(WorkItem, CancellingWakesABodyThatWaits) {
  EventLoopQueue queue;
  DispatchGroup group;
  std::atomic<bool> sawCancel = false;
  auto item = std::make_shared<WorkItem>(
      [&](const WorkItem& self) { sawCancel = self.waitUnlessCancelled(60s); });
  ASSERT_TRUE(group.submit(item));
  item->cancel();
  item->cancel();  // any number of times
  EXPECT_TRUE(item->isCancelled());
  bool done = false;
  group.notify(queue, [&] { done = true; });
  // Woken at once, not after the minute it asked for.
  EXPECT_TRUE(queue.runUntil([&] { return done; }, 30s));
  EXPECT_TRUE(sawCancel);
}

}  // namespace
}  // namespace tarvo

// The main queue of programs without a window: tasks posted from any thread
// run on the thread that drains it, in the order posted, within its time.
#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(EventLoopQueue, RunsTasksOfOtherThreadsOnItsOwnInOrder) {
  EventLoopQueue queue;
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      queue.post([&, i] {
        ran.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  EXPECT_TRUE(queue.runUntil([&] { return ran.size() == 100; }, 60s));
  poster.join();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
  for (const std::thread::id& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(EventLoopQueue, RunUntilSaysWhetherItWasDone) {
  EventLoopQueue queue;
  bool posted = false;
  queue.post([&] { posted = true; });
  EXPECT_TRUE(queue.runUntil([&] { return posted; }, 0ms)) << "a task waiting is run at once";
  EXPECT_TRUE(queue.runUntil([] { return true; }, 0ms)) << "done before it starts";
  EXPECT_FALSE(queue.runUntil([] { return false; }, 10ms)) << "the time ran out";
  // A task never runs inside post(): it waits for the queue's thread.
  int count = 0;
  queue.post([&] { ++count; });
  EXPECT_EQ(count, 0);
  queue.runFor(10ms);
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace tarvo

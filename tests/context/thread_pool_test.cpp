/*
 * Drives the task pool through starts, stops and a task that throws. Tasks posted while it is not
 * running wait for the next start, and one worker order is kept throughout, but a stop discards
 * whatever is still queued.
 */
#include "context/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <stdexcept>

#include "support/wait.h"

namespace zolcloud {
namespace {

TEST(TaskPool, RunsTasksInOrderFromBeforeItsStartAndPastOneThatThrows) {
  std::vector<int> expected(1000);
  std::iota(expected.begin(), expected.end(), 0);
  std::vector<int> order;
  std::atomic<bool> done{false};
  ThreadPool pool;
  for (const int i : expected) {
    pool.Post([&order, i] { order.push_back(i); });
    if (i == 10) pool.Post([] { throw std::runtime_error("a failing task"); });
    if (i == 500) pool.Start();
  }
  // Posted last, so once done is set all the pushes to the unlocked vector are over.
  pool.Post([&] { done = true; });
  ASSERT_TRUE(support::WaitUntil([&] { return done.load(); }));
  EXPECT_EQ(order, expected);
}

TEST(TaskPool, StopDropsWhatIsPendingAndALaterTaskWaitsForTheNextStart) {
  std::atomic<int> sum{0};
  ThreadPool pool;
  pool.Post([&] { sum += 100; });
  pool.Stop();
  for (int round = 1; round <= 2; ++round) {
    pool.Post([&] { ++sum; });
    pool.Start();
    ASSERT_TRUE(support::WaitUntil([&] { return sum >= round; }));
    pool.Stop();
  }
  // Had Stop kept the first task, this would be 102.
  EXPECT_EQ(sum, 2);
}

}  // namespace
}  // namespace zolcloud

#include "toolkit/kyqueue.h"

#include <gtest/gtest.h>

#include "on_threads.h"
#include "support/wait.h"

namespace zolbase {
namespace {

TEST(KYQueue, KeepsOrderWithinItsBoundAndOwnsNothing) {
  int items[3] = {};
  CKYQueue queue(2);
  int* out = &items[0];
  EXPECT_EQ(queue.Get(out, 0), -2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(queue.Put(&items[0]), 0);
  EXPECT_EQ(queue.Put(&items[1]), 0);
  EXPECT_EQ(queue.Put(&items[2]), -8);
  EXPECT_EQ(queue.GetCount(), 2u);
  EXPECT_EQ(queue.Get(out, 0), 0);
  EXPECT_EQ(out, &items[0]);
  EXPECT_EQ(queue.Put(&items[2]), 0);
}

// A consumer that a burst leaves asleep would time out while its item waits.
TEST(KYQueue, ABurstWakesEveryWaitingConsumer) {
  constexpr int kConsumers = 4;
  for (int round = 0; round < 100; ++round) {
    CKYQueue queue;
    int takers[kConsumers] = {};
    OnThreads(kConsumers + 1, [&](int thread) {
      if (thread == kConsumers) {
        for (int& item : takers) queue.Put(&item);
      } else if (int* item = nullptr; queue.Get(item, support::kPatienceMs) == kOk) {
        ++*item;
      }
    });
    for (const int count : takers) ASSERT_EQ(count, 1);
  }
}

}  // namespace
}  // namespace zolbase

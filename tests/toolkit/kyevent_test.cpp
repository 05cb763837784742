/*
 * Tests manual and automatic reset events for signalling, waiting, release under contention and
 * destruction right after a wait. A wait returns 0 once signalled and -2 when its time runs out.
 */
#include "toolkit/kyevent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "on_threads.h"
#include "support/wait.h"
#include "toolkit/kytime.h"

namespace zolbase {
namespace {

TEST(KYEvent, ManualResetStaysSignalledAndAutoResetServesOnce) {
  CKYEvent manual;
  EXPECT_EQ(manual.Wait(0), -2);
  manual.Set();
  EXPECT_TRUE(manual.Check());
  EXPECT_EQ(manual.Wait(), 0);
  manual.Reset();
  EXPECT_FALSE(manual.Check());

  CKYEvent automatic(true);
  automatic.Set();
  // Signals do not add up: the first check uses up both, and the next wait times out.
  automatic.Set();
  EXPECT_TRUE(automatic.Check());
  EXPECT_EQ(automatic.Wait(1), -2);
}

TEST(KYEvent, EachAutoResetSignalReleasesExactlyOneOfManyWaiters) {
  constexpr int kSignals = 2000;
  CKYEvent event(true), taken(true);
  std::atomic<int> released{0};
  std::atomic<bool> done{false};
  OnThreads(5, [&](int thread) {
    if (thread == 0) {
      // Waiting for each acknowledgement keeps two signals from merging into one. If one goes
      // missing, the loop ends and done still lets the others finish.
      for (int i = 0; i < kSignals && event.Set() && taken.Wait(30000) == kOk;) ++i;
      done = true;
    }
    while (!done) {
      // Threads 1 to 4 use their number as a short time limit, so they keep returning to look at
      // done.
      if (event.Wait(thread) != kOk) continue;
      ++released;
      taken.Set();
    }
  });
  EXPECT_EQ(released, kSignals);
}

TEST(KYEvent, AWaiterIsReleasedEvenWhenResetFollowsAtOnce) {
  CKYEvent event;
  auto waiter = std::async(std::launch::async, [&] { return event.Wait(); });
  EXPECT_TRUE(support::WaitUntil([&] {
    event.Set();
    event.Reset();
    return waiter.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  // Frees a waiter that the loop failed to release; otherwise the future's destructor would block
  // forever.
  event.Set();
}

TEST(KYEvent, AReleasedWaiterMayDestroyIt) {
  for (int i = 0; i < 200; ++i) {
    auto event = std::make_unique<CKYEvent>();
    std::thread setter([raw = event.get()] { raw->Set(); });
    EXPECT_EQ(event->Wait(), 0);
    // Set may still be running in the other thread here, so it must not touch the event after
    // releasing the waiter.
    event.reset();
    setter.join();
  }
}

TEST(KYEvent, SleepLastsItsTimeAndReportsATimeOut) {
  const uint64_t start = CKYTime::GetTimeUS();
  EXPECT_EQ(KYSleepMS(20), -2);
  EXPECT_GE(CKYTime::GetTimeUS() - start, 20000u);
}

}  // namespace
}  // namespace zolbase

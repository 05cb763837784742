/*
 * Exercises the event loop, its timers and the threads that run it. Work reaches a loop as a
 * queued functor, a timer or a registered event, and the tests check that it runs in order, that a
 * waiting loop is woken for it, and that it is released once the loop stops or the timer is
 * cancelled. Settle and Advance let a loop catch up before a result is read, and hour-long delays
 * are reached by moving the clock.
 */
#include "netcom/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "fixtures/running_loop.h"
#include "netcom/event_loop_thread_pool.h"
#include "platform/socket.h"
#include "toolkit/kylog.h"

namespace zolcloud {
namespace {

using fixtures::Advance;
using fixtures::RunOn;
using fixtures::Settle;
using support::WaitUntil;
using testing::ElementsAre;

// So long that only a moved clock gets there.
constexpr uint64_t kHourMs = 3'600'000;

TEST(EventLoop, RunInLoopRunsAtOnceOnlyInsideTheRunningLoopAndStopDrainsInOrder) {
  EventLoop loop;
  std::vector<std::string> calls;
  const auto record = [&calls](const char* name) {
    return [&calls, name] { calls.push_back(name); };
  };

  loop.RunInLoop([&] {
    loop.QueueInLoop(record("queued"));
    loop.RunInLoop(record("at once"));
    loop.Stop();
    // After Stop, RunInLoop queues even on the loop's own thread. This functor therefore runs
    // behind "queued", and what it adds in turn goes behind "after Stop", which is already
    // waiting. Run still drains that late addition before it returns.
    loop.RunInLoop([&] { loop.RunInLoop(record("queued while draining")); });
    loop.RunInLoop(record("after Stop"));
    calls.push_back("first");
  });
  EXPECT_THAT(calls, ElementsAre());
  EXPECT_EQ(loop.status(), ServerStatus::kInitialized);

  loop.Run();
  EXPECT_THAT(calls,
              ElementsAre("at once", "first", "queued", "after Stop", "queued while draining"));
  loop.Stop();
  EXPECT_EQ(loop.status(), ServerStatus::kStopped);
}

TEST(EventLoop, RunsEachThreadsFunctorsInOrderAndLosesNoWakeUp) {
  constexpr int kPosts = 5000;
  std::vector<int> seen[4];
  fixtures::RunningLoop running;
  std::vector<std::thread> posters;
  for (auto& mine : seen) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        running.loop()->RunInLoop([&mine, i] { mine.push_back(i); });
        // Waiting for the loop now and then lets it fall idle, so that later posts have to wake
        // it. The last index, 4999, also meets the condition, so a poster that ends has seen its
        // functors run, and seen can be read after the joins.
        if (i % 50 == 49) RunOn(*running.loop(), [] {});
      }
    });
  }
  for (auto& poster : posters) poster.join();

  std::vector<int> expected(kPosts);
  std::iota(expected.begin(), expected.end(), 0);
  for (const auto& mine : seen) EXPECT_EQ(mine, expected);
}

TEST(EventLoop, ARegistrationFromAnotherThreadEndsALongWait) {
  std::atomic<bool> reported{false};
  const auto pair = platform::OpenSocketPair().value();
  fixtures::RunningLoop running;
  running.loop()->RunAfter(kHourMs, [] {});
  Settle(*running.loop());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets the wait begin

  const auto event = boost::make_shared<INetioEvent>(0x04000001);
  event->Set(pair[0], kWriteEvent, [&](int, uint32_t) { reported = true; });
  running.loop()->core()->EventAdd(event);
  EXPECT_TRUE(WaitUntil([&] { return reported.load(); }));
  running.Stop();
  for (const int fd : pair) platform::CloseSocket(fd);
}

TEST(EventLoop, GoesOnAfterWorkThatThrows) {
  EventLoop loop;
  int runs = 0;
  loop.QueueInLoop([] { throw std::bad_alloc(); });
  // An int is no std::exception, so a loop that caught only that type would not survive this one.
  loop.QueueInLoop([] { throw 1; });
  loop.RunEvery(1, [&] {
    if (++runs == 2) loop.Stop();
    throw std::runtime_error("thrown by the test");
  });
  loop.Run();
  EXPECT_GE(runs, 2);
}

TEST(EventLoop, ReleasesItsWorkWhenItStopsOrIsDestroyed) {
  for (const bool run : {true, false}) {
    const auto held = boost::make_shared<int>();
    const auto must_not_run = [held](auto...) { ADD_FAILURE(); };
    // The count is 2 here: held and the copy inside must_not_run. A higher one in the checks below
    // means that the loop still keeps work.
    const long baseline = held.use_count();
    const auto pair = platform::OpenSocketPair().value();
    auto loop = std::make_unique<EventLoop>();
    std::vector<InvokeTimerPtr> timers;
    const auto hand_over_work = [&] {
      timers.push_back(loop->RunAfter(kHourMs, must_not_run));
      timers.push_back(loop->RunEvery(kHourMs, must_not_run));
      const auto event = boost::make_shared<INetioEvent>(0x04000001);
      event->Set(pair[0], kReadEvent, must_not_run);
      loop->core()->EventAdd(event);
    };

    hand_over_work();
    if (run) {
      loop->Stop();
      loop->Run();
      EXPECT_EQ(held.use_count(), baseline);
      // A loop that has stopped must not keep new work either, so the count is compared again
      // below while this loop still exists.
      hand_over_work();
    }
    loop->QueueInLoop(must_not_run);
    if (!run) loop.reset();
    EXPECT_EQ(held.use_count(), baseline) << "run: " << run;

    loop.reset();
    // The timers outlive their loop here, so Cancel has to work without it.
    for (const auto& timer : timers) timer->Cancel();
    for (const int fd : pair) platform::CloseSocket(fd);
  }
}

TEST(EventLoop, CanStillBeWokenAfterThousandsOfOthers) {
  const uint32_t print_mask = zolbase::KYDBG_EnablePrint(0, 0);
  zolbase::KYDBG_EnablePrint(0, ~0u);
  for (int i = 0; i < 3000; ++i) EventLoop{};
  zolbase::KYDBG_EnablePrint(print_mask, ~0u);

  testing::internal::CaptureStdout();
  // The temporary loop is destroyed at the end of this statement, so its closing message is part
  // of the captured output.
  Settle(*fixtures::RunningLoop().loop());
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_THAT(output, testing::Not(testing::HasSubstr("init failed")));
  EXPECT_THAT(output, testing::HasSubstr("EventLoop stopped, tid="));
}

TEST(EventLoop, RunsPostedWorkAndStopsWithoutAWakeUpPair) {
  EventLoopThread{};  // a sanitizer needs descriptors when it first meets a class
  // New descriptors take the lowest free numbers, so closing this pair tells which two come next.
  // With the limit at the second one, a single descriptor can still be opened but no pair.
  const auto last_pair = platform::OpenSocketPair().value();
  for (const int fd : last_pair) platform::CloseSocket(fd);
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit exhausted{static_cast<rlim_t>(last_pair[1]), limit.rlim_max};
  setrlimit(RLIMIT_NOFILE, &exhausted);
  EXPECT_FALSE(platform::OpenSocketPair());
  EventLoopThread thread;
  setrlimit(RLIMIT_NOFILE, &limit);

  thread.ThreadStart();
  Settle(*thread.loop());
  thread.Stop();
  EXPECT_TRUE(thread.loop()->IsStopped());
}

class InvokeTimers : public testing::Test {
 protected:
  // Declared before running_ and so destroyed after it, because functors on the loop's thread may
  // count here until the loop has stopped.
  std::atomic<int> runs_{0};
  fixtures::RunningLoop running_;
  EventLoop& loop_ = *running_.loop();
};

TEST_F(InvokeTimers, AOneShotFiresOnceAtItsDeadlineWithoutAHolderAndIsThenDestroyed) {
  const boost::weak_ptr<IInvokeTimer> timer = loop_.RunAfter(2 * kHourMs, [this] { ++runs_; });
  Advance(loop_, kHourMs);
  EXPECT_EQ(runs_, 0);
  Advance(loop_, kHourMs);
  EXPECT_EQ(runs_, 1);
  EXPECT_TRUE(timer.expired());
}

TEST_F(InvokeTimers, OddDelaysFireAfterTheCallOrNever) {
  // On the loop's own thread no timer can fire before this functor returns, which makes the check
  // for 0 reliable. Zero, negative and NaN delays count as due at once, while 1e300 ms is beyond
  // 64 bits and must not wrap into the past.
  RunOn(loop_, [this] {
    for (const double ms : {0.0, -5.0, std::nan("")}) loop_.RunAfter(ms, [this] { ++runs_; });
    loop_.RunAfter(1e300, [] { ADD_FAILURE(); });
    EXPECT_EQ(runs_, 0);
  });
  Settle(loop_);
  EXPECT_EQ(runs_, 3);
}

TEST_F(InvokeTimers, APeriodCountsFromEachRunAndANewIntervalFromTheNextArming) {
  const auto timer = loop_.RunEvery(4 * kHourMs, [this] { ++runs_; });
  // One run at hour 11, not two, and the next is armed for 11 + 4 = 15. The new interval leaves
  // that deadline alone: nothing at hour 14, a run at 15, and the next an hour later at 16.
  Advance(loop_, 11 * kHourMs);
  EXPECT_EQ(runs_, 1);
  timer->SetInterval(kHourMs);
  Advance(loop_, 3 * kHourMs);
  EXPECT_EQ(runs_, 1);
  Advance(loop_, kHourMs);
  EXPECT_EQ(runs_, 2);
  Advance(loop_, kHourMs);
  EXPECT_EQ(runs_, 3);
}

TEST_F(InvokeTimers, CancelReleasesTheFunctorAtOnceButNotWhileItRuns) {
  const auto held = boost::make_shared<int>();
  loop_.RunAfter(kHourMs, [held] { ADD_FAILURE(); })->Cancel();
  EXPECT_TRUE(held.unique());

  InvokeTimerPtr timer;
  timer = loop_.RunEvery(kHourMs, [&, held] {
    CancelTimer(timer);
    // A count of 2, the test's pointer and the functor's copy, shows that the cancelled functor
    // still exists while it runs.
    runs_ += held.use_count() == 2;
  });
  const boost::weak_ptr<IInvokeTimer> watched = timer;
  Advance(loop_, kHourMs);
  EXPECT_EQ(runs_, 1);
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(held.unique());
}

TEST_F(InvokeTimers, CancelFromAnotherThreadEndsATimerThatIsFiring) {
  for (int round = 0; round < 100; ++round) {
    const int before = runs_;
    const auto timer = loop_.RunEvery(0, [this] { ++runs_; });
    ASSERT_TRUE(WaitUntil([&] { return runs_ > before; }));
    timer->Cancel();
    // Cancel may come while the functor runs, so the loop gets time to finish and let go of the
    // timer.
    Settle(loop_);
    EXPECT_TRUE(timer.unique());
  }
}

TEST(EventLoopThreadPool, HandsOutOnlyTheBaseLoopAndStopsItsOwnThreads) {
  for (const uint32_t threads : {0, 4}) {
    const auto base = boost::make_shared<EventLoop>();
    EventLoopThreadPool pool(base, threads);
    EXPECT_TRUE(pool.Start());
    EXPECT_EQ(pool.status(), threads ? ServerStatus::kStarting : ServerStatus::kRunning);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pool.GetNextLoop(), base);

    bool told = false;
    // The flag is read right after Stop, so the callback must have run by then, with the pool
    // already marked as stopped.
    pool.Stop(true, [&] { told = pool.IsStopped(); });
    EXPECT_TRUE(told);
    EXPECT_EQ(base->status(), ServerStatus::kInitialized);
  }
}

TEST(EventLoopThread, RunsWhatWasPostedEvenWhenStoppedStraightAfterItsStart) {
  int runs = 0;
  for (int round = 0; round < 50; ++round) {
    EventLoopThread thread;
    thread.loop()->QueueInLoop([&runs] { ++runs; });
    // The destructor follows at once and has to let the queued functor run before the thread ends.
    // As it also waits for that thread, runs needs no atomic.
    thread.ThreadStart();
  }
  EXPECT_EQ(runs, 50);
}

}  // namespace
}  // namespace zolcloud

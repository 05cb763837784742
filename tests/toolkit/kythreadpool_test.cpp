#include "toolkit/kythreadpool.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "captured_log.h"
#include "on_threads.h"
#include "support/wait.h"

namespace zolbase {
namespace {

using support::WaitUntil;
using testing::ElementsAre;

constexpr uint32_t kAct = 9;

// Runs its action on kAct, and counts the rest.
struct Handler : CKYObject {
  int32_t Handle(CKYMessageT* message, uint32_t, uint32_t& next_poll_ms) {
    if (!message) {
      next_poll_ms = wanted_poll_ms;
      return ++polls;
    }
    if (message->Command() == kAttachedCommand) thread_id = CKYThread::GetCurrentThreadID();
    const auto copy = action;  // which may delete this object
    if (message->Command() == kAct) copy();
    return 0;
  }

  uint32_t AwaitThread() const {
    EXPECT_TRUE(WaitUntil([this] { return thread_id != 0; }));
    return thread_id;
  }

  std::function<void()> action;
  uint32_t wanted_poll_ms = 100;
  std::atomic<int> polls{0};
  std::atomic<uint32_t> thread_id{0};
};

constexpr auto kHandle = &Handler::Handle;

std::vector<std::string> LiveWorkers() {
  std::istringstream dump(CapturedLog([] { CKYThread::THDDump(); }));
  std::vector<std::string> names;
  for (std::string word; dump >> word;) {
    if (word.rfind("KYTP_", 0) == 0) names.push_back(word);
  }
  return names;
}

TEST(KYThreadWorker, GivesAHandlerItsOwnMessagesAndThoseForAll) {
  struct Recorder : CKYObject {
    int32_t Handle(CKYMessageT* message, uint32_t, uint32_t&) {
      if (!message) return 0;
      commands.push_back(message->Command());
      if (message->Param1()) static_cast<CKYEvent*>(message->Param1())->Set();
      return 0;
    }
    std::vector<uint32_t> commands;
  } a, b;
  CKYEvent done;
  CKYThreadWorker worker;
  EXPECT_EQ(worker.Attach(&a, nullptr), -4);
  EXPECT_EQ(worker.Attach(&a, &Recorder::Handle), 0);
  EXPECT_EQ(worker.Attach(&a, &Recorder::Handle), -7);
  EXPECT_EQ(worker.PostWorkerMessage(&b, 5), -11);
  EXPECT_EQ(worker.Detach(&b, &Recorder::Handle), -1);
  EXPECT_EQ(worker.Attach(&b, &Recorder::Handle), 0);
  EXPECT_EQ(worker.PostWorkerMessage(&a, 1), -4);

  worker.PostWorkerMessage(&a, 5);
  worker.PostMessage(6);
  worker.PostWorkerMessage(&b, 7, &done);
  done.Wait();
  worker.ThreadStop();
  EXPECT_THAT(a.commands, ElementsAre(2, 5, 6));
  EXPECT_THAT(b.commands, ElementsAre(2, 6, 7));
  EXPECT_EQ(worker.PostWorkerMessage(&a, 5), -7);
}

TEST(KYThreadWorker, PollsAsSoonAsItsMostEagerHandlerAsks) {
  Handler eager, idle;
  eager.wanted_poll_ms = 0;
  idle.wanted_poll_ms = kInfinite;
  CKYThreadWorker worker;
  worker.Attach(&eager, kHandle);
  worker.Attach(&idle, kHandle);
  EXPECT_TRUE(WaitUntil([&] { return eager.polls > 1000; }));  // 100 s at the ordinary pace

  worker.Detach(&eager, kHandle);
  const int polls = idle.polls;
  EXPECT_TRUE(WaitUntil([&] { return idle.polls >= polls + 3; }));
}

TEST(KYThreadWorker, AHandlerMayDetachAndDeleteItselfAndAnother) {
  CKYEvent done;
  auto first = std::make_unique<Handler>(), second = std::make_unique<Handler>();
  CKYThreadWorker worker;
  first->action = [&] {
    for (auto* handler : {&first, &second}) {
      EXPECT_EQ(worker.Detach(handler->get(), kHandle), 0);
      handler->reset();
    }
    done.Set();
  };
  second->action = [] { ADD_FAILURE(); };
  worker.Attach(first.get(), kHandle);
  worker.Attach(second.get(), kHandle);
  worker.PostMessage(kAct);
  done.Wait();
  EXPECT_EQ(worker.GetObjectNum(), 0u);
}

TEST(KYThreadPool, FillsEmptySlotsThenTheLeastBusyAndEndsIdleWorkers) {
  Handler handlers[4];
  CKYThreadPool pool(2, "p");
  for (Handler& handler : handlers) EXPECT_EQ(pool.Attach(&handler, kHandle), 0);
  EXPECT_THAT(LiveWorkers(), ElementsAre("KYTP_p_0", "KYTP_p_1"));
  EXPECT_NE(handlers[0].AwaitThread(), handlers[1].AwaitThread());
  EXPECT_EQ(handlers[2].AwaitThread(), handlers[0].AwaitThread());
  EXPECT_EQ(handlers[3].AwaitThread(), handlers[1].AwaitThread());

  for (const int i : {0, 2}) EXPECT_EQ(pool.Detach(&handlers[i], kHandle), 0);
  EXPECT_THAT(LiveWorkers(), ElementsAre("KYTP_p_1"));
  EXPECT_EQ(pool.Attach(&handlers[1], kHandle), -17);  // though an empty slot comes first
  EXPECT_EQ(pool.Detach(&handlers[0], kHandle), -11);
  EXPECT_EQ(pool.PostPoolMessage(&handlers[0], 5), -11);
  EXPECT_EQ(pool.PostPoolMessage(&handlers[1], 1), -4);
  EXPECT_EQ(pool.GetObjectNum(), 2u);
  pool.Clear();
  EXPECT_THAT(LiveWorkers(), ElementsAre());
}

TEST(KYThreadPool, TheKeepingPoolReusesAnIdleWorker) {
  Handler handlers[3];
  CKYThreadPoolEx pool(3, "p");
  for (const int i : {0, 1}) pool.Attach(&handlers[i], kHandle);
  const uint32_t first_thread = handlers[0].AwaitThread();
  EXPECT_EQ(pool.Detach(&handlers[0], kHandle), 0);
  EXPECT_EQ(pool.Attach(&handlers[1], kHandle), 0);
  EXPECT_EQ(pool.GetObjectNum(), 1u);
  pool.Attach(&handlers[2], kHandle);
  EXPECT_EQ(handlers[2].AwaitThread(), first_thread);
  EXPECT_THAT(LiveWorkers(), ElementsAre("KYTP_p_0", "KYTP_p_1"));
}

TEST(KYThreadPool, AHandlerMayEmptyItsOwnWorker) {
  for (const bool clear : {false, true}) {
    CKYEvent done;
    Handler handler, next;
    CKYThreadPool pool(1);
    handler.action = [&] {
      EXPECT_EQ(clear ? pool.Clear() : pool.Detach(&handler, kHandle), 0);
      done.Set();
    };
    pool.Attach(&handler, kHandle);
    EXPECT_EQ(pool.PostPoolMessage(&handler, kAct), 0);
    done.Wait();
    EXPECT_EQ(pool.GetObjectNum(), 0u);
    pool.Attach(&next, kHandle);
    EXPECT_EQ(next.AwaitThread(), handler.AwaitThread());
  }
}

TEST(KYThreadPool, WaitsForARunningHandlerWithoutShuttingItOutOfThePool) {
  for (const bool clear : {false, true}) {
    CKYEvent entered;
    bool returned = false;
    Handler handler;
    CKYThreadPool pool;
    handler.action = [&] {
      entered.Set();
      EXPECT_TRUE(WaitUntil([&] { return pool.GetObjectNum() == 0; }));
      returned = true;
    };
    pool.Attach(&handler, kHandle);
    pool.PostPoolMessage(&handler, kAct);
    entered.Wait();
    EXPECT_EQ(clear ? pool.Clear() : pool.Detach(&handler, kHandle), 0);
    EXPECT_TRUE(returned);
  }
}

TEST(KYThreadPool, DetachWaitsAlsoForAHandlerThatHasAlreadyDetachedItself) {
  CKYEvent detached;
  std::atomic<bool> returned{false};
  Handler handler;
  CKYThreadPool pool;
  handler.action = [&] {
    pool.Detach(&handler, kHandle);
    detached.Set();
    KYSleepMS(30);
    returned = true;
  };
  pool.Attach(&handler, kHandle);
  pool.PostPoolMessage(&handler, kAct);
  detached.Wait();
  EXPECT_EQ(pool.Detach(&handler, kHandle), -11);
  EXPECT_TRUE(returned);
}

TEST(KYThreadPool, HandlersComeAndGoFromSeveralThreads) {
  CKYThreadPool pool(2);
  OnThreads(4, [&](int) {
    for (int i = 0; i < 100; ++i) {
      const auto handler = std::make_unique<Handler>();
      handler->wanted_poll_ms = 0;
      ASSERT_EQ(pool.Attach(handler.get(), kHandle), 0);
      ASSERT_EQ(pool.PostPoolMessage(handler.get(), 5), 0);
      ASSERT_EQ(pool.Detach(handler.get(), kHandle), 0);
    }
  });
  EXPECT_THAT(LiveWorkers(), ElementsAre());
}

}  // namespace
}  // namespace zolbase

#include "toolkit/kythread.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "captured_log.h"
#include "on_threads.h"
#include "support/wait.h"
#include "toolkit/kyevent.h"
#include "toolkit/kystring.h"
#include "toolkit/kytime.h"

namespace zolbase {
namespace {

using support::WaitUntil;
using testing::HasSubstr;

void UntilQuit(CKYThread& thread) {
  CKYMessageT message;
  while (thread.GetMessage(message) == kOk && message.Command() != kQuitCommand) continue;
}

class TestThread : public CKYThread {
 public:
  using Body = std::function<void(CKYThread&)>;

  explicit TestThread(Body body = UntilQuit, const char* name = nullptr, uint64_t stack_size = 0)
      : CKYThread(name, stack_size, 10), body_(std::move(body)) {}
  ~TestThread() override { ThreadStop(); }

  std::atomic<int> cancelled{0};

 private:
  uint32_t OnThread() override {
    const Body body = body_;  // which may delete this object
    body(*this);
    return 0;
  }
  int32_t OnMessageCancel(CKYMessageT* message) override {
    ++cancelled;
    return CKYThread::OnMessageCancel(message);
  }

  const Body body_;
};

TEST(KYThread, DeliversMessagesInOrderAndOnlyWhileRunning) {
  std::vector<CKYMessageT> received(3);
  uint32_t id = 0;
  TestThread thread([&](CKYThread& self) {
    id = CKYThread::GetCurrentThreadID();
    for (CKYMessageT& message : received) self.GetMessage(message);
  });
  EXPECT_THAT(CapturedLog([&] { EXPECT_EQ(thread.PostMessage(5), -7); }),
              testing::MatchesRegex(
                  R"(zolbase::CKYThread::PostMessage\([0-9]+\)--------->Invalid state\..)"));

  const auto before = static_cast<uint32_t>(CKYTime::GetTimeMS());
  ASSERT_EQ(thread.ThreadStart(), 0);
  EXPECT_EQ(thread.PostMessage(5, &id, &thread, 42), 0);
  EXPECT_EQ(thread.KYPostMessage(6), 0);
  EXPECT_EQ(thread.ThreadStop(), 0);

  EXPECT_EQ(received[0].Command(), 5u);
  EXPECT_EQ(received[0].Param0(), &id);
  EXPECT_EQ(received[0].Param1(), &thread);
  EXPECT_EQ(received[0].TimeStamp(), 42u);
  EXPECT_EQ(received[1].Command(), 6u);
  EXPECT_LE(received[1].TimeStamp() - before, static_cast<uint32_t>(CKYTime::GetTimeMS()) - before);
  EXPECT_EQ(received[2].Command(), 1u);
  EXPECT_EQ(thread.GetThreadID(), id);
  EXPECT_NE(id, CKYThread::GetCurrentThreadID());
  EXPECT_EQ(thread.GetMessage(received[0], 0), -2);
}

TEST(KYThread, MessagesThatTheBodyLeftAreCancelled) {
  TestThread thread([](CKYThread& self) {
    while (self.IsRunning()) KYSleepMS(1);
  });
  thread.ThreadStart();
  thread.PostMessage(5);
  EXPECT_EQ(thread.GetMessageCount(), 1u);
  thread.ThreadStop();
  EXPECT_EQ(thread.cancelled, 2);  // with the quit message
}

TEST(KYThread, RacingStartsAndStopsNeverOverlapTwoRuns) {
  std::atomic<int> running{0}, runs{0};
  TestThread thread([&](CKYThread& self) {
    EXPECT_EQ(++running, 1);
    ++runs;
    UntilQuit(self);
    --running;
  });
  OnThreads(4, [&](int) {
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(thread.ThreadStart(), 0);
      EXPECT_EQ(thread.ThreadStop(), 0);
    }
  });
  EXPECT_GE(runs, 100);
  EXPECT_EQ(running, 0);
  EXPECT_FALSE(thread.IsRunning());
}

TEST(KYThread, StartsAgainHoweverTheBodyEnded) {
  const TestThread::Body endings[] = {[](CKYThread&) {},
                                      [](CKYThread&) { throw std::runtime_error("contained"); },
                                      [](CKYThread& self) {
                                        self.ThreadStop();
                                        EXPECT_FALSE(self.IsRunning());
                                        EXPECT_EQ(self.ThreadStart(), -1);
                                      }};
  for (const auto& ending : endings) {
    std::atomic<int> runs{0};
    TestThread thread([&](CKYThread& self) {
      ++runs;
      ending(self);
    });
    for (const int run : {1, 2}) {
      ASSERT_EQ(thread.ThreadStart(), 0);
      ASSERT_TRUE(WaitUntil([&] { return !thread.IsRunning(); }));
      EXPECT_EQ(runs, run);
    }
  }
}

TEST(KYThread, MayBeDeletedByItsOwnBody) {
  CKYEvent started, deleted;
  auto* thread = new TestThread([&](CKYThread& self) {
    started.Wait();
    delete &self;
    deleted.Set();
  });
  thread->ThreadStart();
  thread->PostMessage(5);  // the leak checker watches this one
  started.Set();
  deleted.Wait();
  EXPECT_THAT(CapturedLog([] { CKYThread::THDDump(); }), HasSubstr("Total Number = 0\n"));
}

TEST(KYThread, StaysIdleWhenTheSystemRefusesAThread) {
  TestThread thread(UntilQuit, nullptr, UINT64_MAX);
  EXPECT_EQ(thread.ThreadStart(), -1);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.GetThreadID(), 0u);
}

TEST(KYThread, TheRegistryGrowsReusesSlotsAndIsDumped) {
  std::vector<std::unique_ptr<TestThread>> threads(129);
  for (auto& thread : threads) thread = std::make_unique<TestThread>();
  CKYString last;
  threads.back()->Dump(last);
  EXPECT_THAT(last.GetBuffer(), testing::ContainsRegex("^ 128 +Thread_0x[0-9a-f]+ +Idle"));

  threads.erase(threads.begin() + 2, threads.end());
  threads[1].reset();
  const TestThread named(UntilQuit, "named", 4096);
  threads.clear();
  EXPECT_EQ(CapturedLog([] { CKYThread::THDDump(); }),
            "Dump All Threads, Total Number = 1\n"
            "  ID                       Name     State  Prio  Stack    TID\n"
            "   1                      named      Idle    10   4096      0\n\n");
}

TEST(KYThread, ABareThreadOutlivesItsHandle) {
  struct Shared {
    CKYEvent go, done;
    uint32_t id = 0;
  } shared;
  const auto routine = [](void* argument) -> uint32_t {
    auto& [go, done, id] = *static_cast<Shared*>(argument);
    go.Wait();
    id = CKYThread::GetCurrentThreadID();
    return done.Set();
  };
  uint32_t id = 0;
  void* handle = CKYThread::KYThreadCreate(routine, &shared, 0, 50, &id);
  EXPECT_EQ(CKYThread::KYThreadDestroy(handle), 0);
  EXPECT_EQ(CKYThread::KYThreadDestroy(handle), -5);
  shared.go.Set();
  shared.done.Wait();
  EXPECT_EQ(shared.id, id);
}

TEST(KYMessage, HasTwoParametersAndDeletesItselfAtTheLastRelease) {
  struct Message : IKYMessage {
    std::shared_ptr<int> token = std::make_shared<int>();
  };
  auto* message = new Message;
  const std::weak_ptr<int> alive = message->token;
  int value = 0;
  EXPECT_EQ(message->SetParam(1, &value), 0);
  EXPECT_EQ(message->SetParam(2, &value), -10);
  EXPECT_EQ(message->GetParam(1), &value);
  EXPECT_EQ(message->GetParam(2), nullptr);
  message->AddRef();
  ASSERT_EQ(message->Release(), 1);
  EXPECT_EQ(message->Release(), 0);
  EXPECT_TRUE(alive.expired());
}

}  // namespace
}  // namespace zolbase

#include "toolkit/kysignal.h"

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "on_threads.h"
#include "toolkit/kyevent.h"

namespace zolbase {
namespace {

struct Receiver : CKYObject {
  explicit Receiver(std::function<void()> action = [] {}) : action(std::move(action)) {}

  int32_t OnSignal(CKYObject*, uint32_t, void*, void*) {
    const auto copy = action;  // which may delete this object
    copy();
    return 0;
  }
  int32_t AttachTo(IKYSignal& signal) { return signal.Attach(this, &Receiver::OnSignal); }
  int32_t DetachFrom(IKYSignal& signal) { return signal.Detach(this, &Receiver::OnSignal); }

  std::function<void()> action;
};

TEST(KYSignal, CallsEachReceiverOnceInSlotOrderUpToItsLimit) {
  std::string calls;
  std::vector<Receiver> receivers;
  for (const char name : {'a', 'b', 'c', 'd', 'e'})
    receivers.emplace_back([&, name] { calls += name; });
  IKYSignal signal(3);
  EXPECT_EQ(signal.Commit(nullptr, 0), 0);
  EXPECT_EQ(signal.Attach(nullptr, &Receiver::OnSignal), -4);
  EXPECT_EQ(signal.Attach(&receivers[0], nullptr), -4);
  for (const int i : {0, 1, 2, 3, 0}) EXPECT_EQ(receivers[i].AttachTo(signal), 0);
  EXPECT_EQ(receivers[4].AttachTo(signal), -8);
  EXPECT_EQ(receivers[4].DetachFrom(signal), -1);
  EXPECT_EQ(receivers[1].DetachFrom(signal), 0);
  EXPECT_EQ(receivers[4].AttachTo(signal), 0);

  EXPECT_EQ(signal.Commit(nullptr, 0), 4);
  EXPECT_EQ(calls, "aecd");
  signal.Clear();
  EXPECT_EQ(signal.GetCount(), 0u);
}

TEST(KYSignal, ACallbackGetsItsContextAndTheCommit) {
  std::vector<void*> seen;
  IKYCallback blank(nullptr, nullptr);
  IKYCallback callback(
      &seen, [](void* context, uint32_t command, CKYObject* sender, void* param0, void* param1) {
        EXPECT_EQ(command, 7u);
        *static_cast<std::vector<void*>*>(context) = {sender, param0, param1};
        return 0;
      });
  IKYSignal signal;
  signal.Attach(&blank);
  signal.Attach(&callback);
  EXPECT_EQ(signal.Commit(&signal, 7, &blank, &callback), 2);
  EXPECT_THAT(seen, testing::ElementsAre(&signal, &blank, &callback));
  EXPECT_EQ(signal.Detach(&callback), 0);
  EXPECT_THAT(CapturedLog(IKYSignal::Test),
              testing::MatchesRegex("(object = 0x[0-9a-fx]+, cmd = [012]\n){3}"));
}

TEST(KYSignal, AReceiverMayRearrangeTheSignalAndCommitAgain) {
  IKYSignal signal;
  std::string calls;
  Receiver late([&] { calls += "late "; });
  auto second = std::make_unique<Receiver>([&] { calls += "second "; });
  std::unique_ptr<Receiver> first = std::make_unique<Receiver>([&] {
    late.AttachTo(signal);
    for (auto* receiver : {&first, &second}) {
      EXPECT_EQ((*receiver)->DetachFrom(signal), 0);
      receiver->reset();
    }
    signal.Commit(nullptr, 0);
    calls += "first ";
  });
  first->AttachTo(signal);
  second->AttachTo(signal);
  EXPECT_EQ(signal.Commit(nullptr, 0), 2);
  EXPECT_EQ(calls, "late first late ");
}

TEST(KYSignal, LettingGoOfARunningReceiverWaitsForIt) {
  using Signal = std::unique_ptr<IKYSignal>;
  const struct {
    bool detaches_itself;
    void (*let_go)(Signal&, Receiver&);
  } cases[] = {{false, [](Signal& signal, Receiver& receiver) { receiver.DetachFrom(*signal); }},
               {true, [](Signal& signal, Receiver& receiver) { receiver.DetachFrom(*signal); }},
               {false, [](Signal& signal, Receiver&) { signal->Clear(); }},
               {false, [](Signal& signal, Receiver&) { signal.reset(); }}};
  for (const auto& row : cases) {
    Signal owner = std::make_unique<IKYSignal>();
    IKYSignal& signal = *owner;
    CKYEvent entered;
    bool returned = false;
    Receiver receiver([&] {
      if (row.detaches_itself) receiver.DetachFrom(signal);
      entered.Set();
      KYSleepMS(30);
      returned = true;
    });
    receiver.AttachTo(signal);
    std::thread committer([&] { signal.Commit(nullptr, 0); });
    entered.Wait();
    row.let_go(owner, receiver);
    EXPECT_TRUE(returned) << "row " << &row - cases;
    committer.join();
  }
}

TEST(KYSignal, CommitsNeverOverlapWhileReceiversComeAndGo) {
  IKYSignal signal;
  int commits = 0;
  Receiver counter([&] { ++commits; });
  counter.AttachTo(signal);
  OnThreads(4, [&](int) {
    for (int i = 0; i < 500; ++i) {
      const auto passing = std::make_unique<Receiver>();
      passing->AttachTo(signal);
      signal.Commit(nullptr, 0);
      passing->DetachFrom(signal);
    }
  });
  EXPECT_EQ(commits, 2000);
}

}  // namespace
}  // namespace zolbase

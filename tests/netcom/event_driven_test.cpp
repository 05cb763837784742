/*
 * Drives the select-based event driver one iteration at a time and compares the order in which
 * handlers were called. Register hands the driver an event for a port id, Poll runs an iteration
 * that does not block, and the handlers made by Recorder append to calls_ for the tests to match.
 * A registration serves one iteration, so a handler that wants more must register again. The clock
 * can be moved by hours, which spares the timer tests any real waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "netcom/event_core.h"
#include "netcom/event_driven_select.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace zolcloud {
namespace {

using testing::ElementsAre;

constexpr int64_t kHourNs = 3'600'000'000'000;
constexpr uint64_t kHourMs = 3'600'000;

class EventDriver : public testing::Test {
 protected:
  ~EventDriver() override {
    for (const int fd : sockets_) platform::CloseSocket(fd);
  }

  int Keep(int fd) { return sockets_.emplace_back(fd); }

  // A socket that is writable, and stays readable.
  int ReadySocket() {
    const auto pair = platform::OpenSocketPair().value();
    platform::Send(Keep(pair[0]), "x", 1);
    return Keep(pair[1]);
  }

  EventHandler Recorder(const std::string& name) {
    // The mask is appended as a number, so "b1" is a read, "a2" a write, "closed4" an error and
    // "timer0" a timer.
    return [this, name](int, uint32_t events) { calls_.push_back(name + std::to_string(events)); };
  }

  NetioEventPtr Register(uint32_t port_id, int fd, uint32_t mask, EventHandler handler) {
    auto event = boost::make_shared<INetioEvent>(port_id);
    event->Set(fd, mask, std::move(handler));
    driver_.SetEvents(event);
    return event;
  }

  // One iteration that does not wait.
  int Poll() {
    // A timer that is due at once keeps Dispatch from waiting, and its null handler leaves no
    // trace in calls_.
    driver_.AddTimer(0, nullptr);
    return driver_.Dispatch();
  }

  EventDrivenSelect driver_;
  std::vector<std::string> calls_;
  std::vector<int> sockets_;
};

TEST_F(EventDriver, ReportsReadersThenWritersByPortIdThenTimersAndEachOnlyOnce) {
  driver_.AddTimer(0, Recorder("timer"));
  Register(9, ReadySocket(), kReadEvent | kWriteEvent, Recorder("c"));
  Register(2, ReadySocket(), kWriteEvent, Recorder("a"));
  Register(5, ReadySocket(), kReadEvent, Recorder("b"));

  EXPECT_EQ(driver_.Dispatch(), 0);
  // The first iteration used up the registrations, so this one has only Poll's timer, and Dispatch
  // reports -1.
  EXPECT_EQ(Poll(), -1);
  EXPECT_THAT(calls_, ElementsAre("b1", "c1", "a2", "c2", "timer0"));
}

TEST_F(EventDriver, ASecondRegistrationReplacesTheWriterButNotTheReader) {
  const int fd = ReadySocket();
  Register(1, fd, kReadEvent | kWriteEvent, Recorder("first"));
  Register(1, fd, kReadEvent | kWriteEvent, Recorder("second"));
  Poll();
  EXPECT_THAT(calls_, ElementsAre("first1", "second2"));
}

TEST_F(EventDriver, WithdrawnEventsAreReleasedWithoutACall) {
  const auto deleted = Register(1, ReadySocket(), kReadEvent | kWriteEvent, Recorder("deleted"));
  const auto muted = Register(2, ReadySocket(), kReadEvent, Recorder("muted"));
  const auto late = Register(4, ReadySocket(), kReadEvent, Recorder("muted within the iteration"));
  // Readers are served by port id, so 3 mutes 4 in the same iteration, before 4 has its turn.
  Register(3, ReadySocket(), kReadEvent,
           [&](int, uint32_t) { late->Set(kNoEvent, Recorder("late")); });
  driver_.DelEvents(deleted);
  muted->Set(kNoEvent, Recorder("muted"));

  Poll();
  Poll();
  EXPECT_THAT(calls_, ElementsAre());
  // Only the test's own pointers may be left. The loop goes over addresses because a copied
  // pointer would itself raise the count.
  for (const auto* event : {&deleted, &muted, &late}) EXPECT_TRUE(event->unique());
}

TEST_F(EventDriver, AHandlerMayReplaceItselfAndRegisterAgain) {
  NetioEventPtr event;
  // Set replaces the handler that is running, yet name is read after it, so the closure must live
  // until it returns. Forty characters exceed the usual in-place string storage, so a closure
  // destroyed early would leave name pointing at freed memory.
  event = Register(1, ReadySocket(), kReadEvent, [&, name = std::string(40, 'a')](int, uint32_t) {
    event->Set(kReadEvent, Recorder("next"));
    driver_.SetEvents(event);
    calls_.push_back(name);
  });
  Poll();
  EXPECT_EQ(calls_.size(), 1u);
  Poll();
  EXPECT_THAT(calls_, ElementsAre(std::string(40, 'a'), "next1"));
}

TEST_F(EventDriver, ServesMoreRegistrationsThanTheProcessMayHaveDescriptors) {
  constexpr uint32_t kLimit = 100;
  const int fd = ReadySocket();
  for (uint32_t id = 1; id <= kLimit; ++id)
    Register(id, fd, kReadEvent | kWriteEvent, Recorder(""));
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  // poll refuses a set with more entries than the soft limit, and 100 ids for both reading and
  // writing make 200 reports. The hard limit stays, so the soft one can be raised again.
  const rlimit lowered{kLimit, limit.rlim_max};
  setrlimit(RLIMIT_NOFILE, &lowered);
  Poll();
  setrlimit(RLIMIT_NOFILE, &limit);
  EXPECT_EQ(calls_.size(), 2 * kLimit);
}

TEST_F(EventDriver, AResetIsLeftToTheReadAndOnlyAClosedDescriptorIsAnError) {
  const int listener = Keep(platform::OpenSocket(AF_INET, SOCK_STREAM));
  ASSERT_TRUE(platform::Bind(listener, *platform::SocketAddress::FromLiteral("127.0.0.1")));
  ASSERT_TRUE(platform::Listen(listener, 1));
  const int client = Keep(platform::OpenSocket(AF_INET, SOCK_STREAM));
  platform::Connect(client, *platform::LocalAddress(listener));
  const int server = platform::Accept(listener);
  platform::Send(server, "last words", 10);
  // A linger time of zero makes the close send a reset instead of an orderly end.
  const linger reset{1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  platform::CloseSocket(server);
  ASSERT_TRUE(platform::WaitFor(client, 0, 30'000) & platform::kInError);

  Register(1, client, kReadEvent, Recorder("reset"));
  // The server's descriptor is already closed and its number is not reused in between, so this
  // registers an invalid one. It is reported once for reading and once for writing.
  Register(2, server, kReadEvent | kWriteEvent, Recorder("closed"));
  Poll();
  EXPECT_THAT(calls_, ElementsAre("reset1", "closed4", "closed4"));
}

TEST_F(EventDriver, TimersFireByDeadlineAndLastAddedFirstAmongEquals) {
  driver_.AddTimer(3 * kHourNs, Recorder("never"));
  driver_.AddTimer(kHourNs, Recorder("late"));
  Poll();
  EXPECT_THAT(calls_, ElementsAre());

  // The two have one deadline only when the clock stood still between them.
  for (bool same_deadline = false; !same_deadline;) {
    EventDrivenSelect driver;
    const uint64_t now = platform::MonotonicMillis();
    driver.AddTimer(0, Recorder("a"));
    driver.AddTimer(0, Recorder("b"));
    same_deadline = now == platform::MonotonicMillis();
    if (same_deadline) driver.Dispatch();
  }
  driver_.AddTimer(kHourNs / 2, Recorder("early"));
  platform::AdvanceClock(2 * kHourMs);
  driver_.Dispatch();
  EXPECT_THAT(calls_, ElementsAre("b0", "a0", "early0", "late0"));
}

TEST_F(EventDriver, EveryTimerFiresWhenTheClockGoesBack) {
  platform::AdvanceClock(kHourMs);
  driver_.AddTimer(kHourNs, Recorder("pending"));
  Poll();
  // Negating the unsigned constant wraps, and adding the result moves the clock back an hour. The
  // deadline is then two hours away, and yet the timer fires.
  platform::AdvanceClock(-kHourMs);
  Poll();
  EXPECT_THAT(calls_, ElementsAre("pending0"));
}

TEST(EventCore, RefusesAnEventWithoutAPortId) {
  EventCore core(std::make_unique<EventDrivenSelect>(), [] {});
  EXPECT_EQ(core.EventAdd(boost::make_shared<INetioEvent>(0)), -1);
  EXPECT_EQ(core.EventAdd(boost::make_shared<INetioEvent>(1)), 0);
}

}  // namespace
}  // namespace zolcloud

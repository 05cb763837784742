#pragma once

#include <gmock/gmock.h>

#include <boost/make_shared.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <string>

#include "fixtures/running_loop.h"
#include "netcom/zol_net_com.h"
#include "support/scripted_server.h"
#include "support/wait.h"

namespace zolcloud {

// Hands values from other threads to the test's thread, in order.
template <typename T>
class Mailbox {
 public:
  void Put(T value) {
    const std::lock_guard lock(mutex_);
    values_.push_back(std::move(value));
  }
  bool empty() {
    const std::lock_guard lock(mutex_);
    return values_.empty();
  }
  // Waits for one. Throws, which fails the test, when none comes.
  T Next() {
    if (!support::WaitUntil([this] { return !empty(); })) throw std::runtime_error("nothing came");
    const std::lock_guard lock(mutex_);
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  std::deque<T> values_;
};

// The user of HTTP and MQTT sessions, which keeps what it hears as lines of text.
class SessionUser : public ZolNetComListener, public Mailbox<std::string> {
 public:
  void OnResult(IZolNetComSession*, int result) override {
    Put("result " + std::to_string(result));
  }
  void OnData(IZolNetComSession*, IZolNetComHttpHeadParse* head, CNETCOMBuffer* body) override {
    Put(std::to_string(head->GetStatusCode()) + " " + (body ? Text(body) : "(no body)"));
  }
  void OnData(IZolNetComSession*, CNETCOMBuffer* topic) override {
    Put(Text(topic) + ": " + Text(topic->next()));
  }
  void OnDisConnect(IZolNetComSession* session) override {
    Put("closed " + std::to_string(static_cast<int>(session->GetState())));
  }

 private:
  static std::string Text(const CNETCOMBuffer* buffer) {
    EXPECT_EQ(*buffer->Readable().end(), 0);
    return std::string(buffer->Readable().AsText());
  }
};

// A facade, a user, and a server whose side of each connection the test plays itself.
class ProtocolSessionTest : public testing::Test {
 protected:
  ~ProtocolSessionTest() override {
    ZolNetCom::ZolNetComImpl::DeleteInstance();
    ended_.set_value();
  }

  void Settle() { fixtures::Settle(*net_->base_loop()); }
  void PassTime(uint64_t millis) { fixtures::Advance(*net_->base_loop(), millis); }

  // For a wait of `limit_ms` that began after `start_ms`: moves the clock to its end, a second at a
  // time, and expects that the event does not come earlier.
  void PassTimeUntil(uint64_t start_ms, uint64_t limit_ms, const std::function<bool()>& happened) {
    for (uint64_t passed = 0; passed < limit_ms && !happened(); passed += 1000) PassTime(1000);
    EXPECT_GE(platform::MonotonicMillis() - start_ms, limit_ms) << "too early";
  }
  void ExpectReportAfter(uint64_t start_ms, uint64_t limit_ms, const std::string& report) {
    PassTimeUntil(start_ms, limit_ms, [this] { return !user_->empty(); });
    ASSERT_FALSE(user_->empty()) << "too late";
    EXPECT_EQ(user_->Next(), report);
  }

  ZolNetCom net_;
  const boost::shared_ptr<SessionUser> user_ = boost::make_shared<SessionUser>();
  Mailbox<support::Connection*> peers_;

 private:
  std::promise<void> ended_;

 protected:
  support::ScriptedServer server_{
      [this, ended = ended_.get_future().share()](support::Connection& peer) {
        peers_.Put(&peer);
        ended.wait();
      }};
};

}  // namespace zolcloud

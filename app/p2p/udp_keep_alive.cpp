#include "p2p/udp_keep_alive.h"

#include <utility>

#include "p2p/p2p_test.h"
#include "platform/clock.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

using zolbase::KYLogPrintf;

UdpKeepAlive::UdpKeepAlive(boost::weak_ptr<P2PTest> test, EventLoopPtr loop, DevicePath path)
    : test_(std::move(test)), loop_(std::move(loop)), path_(std::move(path)), tick_(*loop_) {}

UdpKeepAlive::~UdpKeepAlive() { KYLogPrintf(kAppClientTag, "UdpKeepAlive::~UdpKeepAlive\n"); }

void UdpKeepAlive::OnLoopStart() {
  KYLogPrintf(kAppClientTag, "-------------------->UdpKeepAlive::OnLoopStart");
  stop_ = false;
  OnReply();
  ArmTick();
}

void UdpKeepAlive::Start(const DevicePath& path) {
  // One job, so that no report of a loss finds the record stopped between two paths.
  loop_->RunInLoop([self = shared_from_this(), path] {
    self->OnLoopStop();
    self->OnLoopStartKey(path);
  });
}

void UdpKeepAlive::Stop() {
  stop_ = true;
  loop_->RunInLoop([self = shared_from_this()] { self->OnLoopStop(); });
}

void UdpKeepAlive::OnReply() { last_reply_ms_ = platform::MonotonicMillis(); }

void UdpKeepAlive::OnLoopStartKey(const DevicePath& path) {
  KYLogPrintf(kAppClientTag, "-------------------->UdpKeepAlive::OnLoopStartKey");
  path_ = path;
  test_id_ = PathTest::kCurrentPathId + path.type;
  stop_ = false;
}

void UdpKeepAlive::OnLoopStop() {
  KYLogPrintf(kAppClientTag, "-------------------->UdpKeepAlive::OnLoopStop");
  stop_ = true;
  tick_.Cancel();
}

void UdpKeepAlive::ArmTick() {
  tick_.After(kIntervalMs, WeakCall(this, &UdpKeepAlive::PostLoopTick));
}

void UdpKeepAlive::PostLoopTick() { loop_->RunInLoop(WeakCall(this, &UdpKeepAlive::OnLoopTick)); }

void UdpKeepAlive::OnLoopTick() {
  const auto test = test_.lock();
  if (stop_ || !test) return;
  // Not the present time: answers can wait unread for long, behind clients that have stalled.
  const uint64_t handled_until = test->HandledUntil();
  if (handled_until > last_reply_ms_ + kSilenceLimitMs) {
    test->OnFail(path_.type);
    return;
  }
  ArmTick();
  test->SendKeepAlive(path_.address, path_.port, test_id_);
}

}  // namespace zolcloud

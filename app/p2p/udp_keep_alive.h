#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <string>

#include "netcom/event_loop.h"
#include "p2p/path_test_message.h"
#include "signalling/timer_slot.h"

namespace zolcloud {

class P2PTest;

// An address at which a device may answer.
struct DevicePath {
  std::string address;
  uint16_t port = 0;
  P2PTestTpye type = kTestP2P;
};

// Watches one path to a device and reports it lost after 20 s of silence. Begun with Start in place
// of OnLoopStart, it only records the path that the link uses, and neither sends nor reports.
// The OnLoop steps run on the path test's loop; the rest may be called from any thread.
class UdpKeepAlive : public boost::enable_shared_from_this<UdpKeepAlive> {
 public:
  static constexpr uint64_t kIntervalMs = 2000;
  static constexpr uint64_t kSilenceLimitMs = 20000;

  UdpKeepAlive(boost::weak_ptr<P2PTest> test, EventLoopPtr loop, DevicePath path);
  ~UdpKeepAlive();

  void OnLoopStart();
  void Start(const DevicePath& path);
  void Stop();
  void OnReply();

  bool stopped() const { return stop_; }

 private:
  void OnLoopStartKey(const DevicePath& path);
  void OnLoopStop();
  void ArmTick();
  void PostLoopTick();
  void OnLoopTick();

  const boost::weak_ptr<P2PTest> test_;
  const EventLoopPtr loop_;
  std::atomic<bool> stop_{true};
  std::atomic<uint64_t> last_reply_ms_{0};  // on the monotonic clock

  // The loop's thread only.
  DevicePath path_;
  uint32_t test_id_ = PathTest::kKeepAliveId;
  TimerSlot tick_;
};

using UdpKeepAlivePtr = boost::shared_ptr<UdpKeepAlive>;

}  // namespace zolcloud

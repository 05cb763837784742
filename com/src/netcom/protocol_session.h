#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>

#include "netcom/net_com_session.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

class TcpManager;

// What the HTTP and MQTT sessions share: each listens to one TCP session of its own, and reports to
// a user. The TCP session and the timers hold it weakly, so its manager's reference is its life.
class ProtocolSession : public ZolNetComListener,
                        public boost::enable_shared_from_this<ProtocolSession> {
 public:
  uint32_t port_id() const { return descriptor_.port_id; }

 protected:
  // The descriptor names the port id, the peer, the TLS settings and, as its listener, the user.
  ProtocolSession(NetComSession descriptor, TcpManager* tcp_manager);

  // These need mutex_. Connect may bring a callback at once, which so waits until the caller has
  // finished its own bookkeeping.
  bool Connect(boost::weak_ptr<ZolPacketMode> packet_mode = {});
  bool Queue(ByteView bytes);
  void Disconnect();
  void ForgetUser() { descriptor_.listener.reset(); }

  // Runs the job on the loop, unless this session has gone by then.
  template <typename Self>
  InvokeTimerPtr RunAfter(double delay_ms, void (Self::*job)()) {
    return descriptor_.loop->RunAfter(delay_ms, [weak = weak_from_this(), job] {
      if (const auto self = weak.lock()) (static_cast<Self&>(*self).*job)();
    });
  }

  // These are for the loop, with mutex_ not held.
  boost::shared_ptr<ZolNetComListener> User();
  void ReportResult(int result);
  void ReportDisConnect();

  // A copy of the bytes with an uncounted zero behind them, so that a user may read them as text.
  static NetComBufferPtr TerminatedBuffer(ByteView bytes);

  // Guards the user, the TCP session's id and what a subclass says. It is taken before the locks of
  // the TCP manager and the loop, and is never held while the user is called.
  zolbase::CKYMutex mutex_;
  NetComSession descriptor_;  // also the face that the user sees

 private:
  TcpManager* const tcp_manager_;
  uint32_t tcp_port_id_ = 0;
};

}  // namespace zolcloud

#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <unordered_map>

#include "netcom/event_loop.h"
#include "netcom/net_com_session.h"
#include "netcom/zol_net_com.h"
#include "p2p/p2p_test.h"
#include "p2p/port_map.h"
#include "p2p/port_map_tcp_client.h"
#include "toolkit/kyevent.h"

namespace zolcloud {

// What AddPort returns.
enum PortResult : int {
  kPortOk = 0,
  kPortFailed = -1,
  kPortDeviceBusy = -2,
  kPortDeviceLowPower = -3,
  kPortInProgress = -4,
};

// One listening port on 127.0.0.1 whose clients reach one channel of a device. Owned by a shared
// pointer, and gone before the network facade is. Any thread unless stated.
class PortMapChannle : public IPortMap, public ZolNetComListener {
 public:
  PortMapChannle(P2PTestPtr test, uint32_t channel);
  ~PortMapChannle() override;

  uint32_t channel() const { return channel_; }

  // Listens on the port; 0 is replaced by the one that the system chose. -1 when that fails.
  int CreatePort(uint16_t& port);
  // Closes the port at once and its clients soon, and ends any wait with a failure.
  void deletePort();

  // Passes the session's outcome to whoever waits, now or later.
  void SetStatus(PortResult status);
  // The outcome, or kPortFailed when there is none in time.
  PortResult WaitForStatus(uint32_t wait_ms);

  void PostDelClient(uint32_t client_id) override;

  // On the base loop.
  boost::shared_ptr<ZolNetComListener> OnAccept(IZolNetComSession* session) override;
  void DelClient(uint32_t client_id) override;
  void DelAllClient() override;

 private:
  boost::shared_ptr<PortMapChannle> self();
  void StopListening();
  void StartClient(const PortMapTcpClientPtr& client);
  void UnBindClient(const PortMapTcpClient& client);

  const ZolNetCom net_;
  const EventLoopPtr loop_;
  const P2PTestPtr test_;
  const uint32_t channel_;

  std::atomic<uint32_t> listen_id_{0};
  std::atomic<PortResult> status_{kPortFailed};
  zolbase::CKYEvent settled_;  // set with the first status

  std::unordered_map<uint32_t, PortMapTcpClientPtr> clients_;  // the loop's thread only
};

using PortMapChannlePtr = boost::shared_ptr<PortMapChannle>;

}  // namespace zolcloud

#pragma once

#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>

#include "netcom/event_loop.h"
#include "netcom/net_com_session.h"
#include "netcom/tcp_manager.h"
#include "p2p/client_connect.h"
#include "p2p/port_map.h"

namespace zolcloud {

// Moves one local TCP client's bytes to its device connection and back. The client is read only
// while the link is up and has room. Its port owns it. Runs on the base loop, except for what
// IClientConnect leaves to the "KcpServer" thread.
class PortMapTcpClient : public ZolNetComListener,
                         public IClientConnect,
                         public boost::enable_shared_from_this<PortMapTcpClient> {
 public:
  // `client_id` is the port id of the TCP session.
  PortMapTcpClient(TcpManager& tcp, EventLoopPtr loop, uint32_t client_id,
                   boost::weak_ptr<IPortMap> owner);
  ~PortMapTcpClient() override;

  uint32_t client_id() const { return client_id_; }
  // Null until the client is bound to a link.
  const IDevConnectPtr& dev_connect() const { return dev_connect_; }

  // Closes the device connection, behind the bytes already sent, and has the owner drop the client.
  void Close();

  void SetDevConnect(IDevConnectPtr dev_connect) override;
  // Waits for a slow reader, which is what holds the device back. A failure closes the client.
  int SendToClient(ByteView bytes) override;
  void SetReadable(bool readable) override;
  void OnDevConnect(int result) override;

  using ZolNetComListener::OnData;
  void OnData(IZolNetComSession* session, CNETCOMBuffer* data) override;
  void OnDisConnect(IZolNetComSession* session) override;
  int GetInitRecvState(uint32_t* state) override;

 private:
  void PostClose();

  TcpManager& tcp_;
  const EventLoopPtr loop_;
  const uint32_t client_id_;
  const boost::weak_ptr<IPortMap> owner_;
  IDevConnectPtr dev_connect_;
  std::atomic<bool> ended_{false};  // the device's side of the stream is over

  // The "KcpServer" thread only.
  bool link_up_ = false;
  bool send_failed_ = false;
};

using PortMapTcpClientPtr = boost::shared_ptr<PortMapTcpClient>;

}  // namespace zolcloud

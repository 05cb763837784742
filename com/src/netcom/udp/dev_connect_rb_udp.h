#pragma once

#include <cstdint>

#include "udp/dev_connect.h"
#include "udp/kcp_link_client.h"
#include "udp/kcp_link_conn.h"

namespace zolcloud {

// A device connection over one link of a link client, whichever transport carries it. What comes
// back from the device goes to the link client's callbacks.
class DevConnectRbUdp : public IDevConnect {
 public:
  // `client_id` becomes the link's id, and is unique within the link client.
  DevConnectRbUdp(KcpLinkClientPtr link_client, uint32_t client_id, uint8_t channel, uint8_t tls);
  // Does not close the link.
  ~DevConnectRbUdp() override;

  int Connect() override;
  int Send(const void* data, int length) override;
  int SendBuffer(BufferPtr buffer) override;
  int Close() override;
  bool CanSend() const override { return link_->CanSend(); }

 private:
  const KcpLinkConnPtr link_;
  const KcpLinkClientPtr link_client_;
};

}  // namespace zolcloud

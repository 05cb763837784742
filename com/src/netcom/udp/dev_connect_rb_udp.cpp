#include "udp/dev_connect_rb_udp.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

DevConnectRbUdp::DevConnectRbUdp(KcpLinkClientPtr link_client, uint32_t client_id, uint8_t channel,
                                 uint8_t tls)
    : link_(boost::make_shared<KcpLinkConn>(client_id, channel, tls)),
      link_client_(std::move(link_client)) {}

DevConnectRbUdp::~DevConnectRbUdp() { zolbase::KYLogPrintf(kAppClientTag, "~DevConnectRbUdp\n"); }

int DevConnectRbUdp::Connect() {
  link_client_->Connect(link_);
  return 0;
}

int DevConnectRbUdp::Send(const void* data, int length) {
  link_->Send(data, length);
  return 0;
}

int DevConnectRbUdp::SendBuffer(BufferPtr buffer) {
  return link_->SendBuffer(std::move(buffer)) ? 0 : -1;
}

int DevConnectRbUdp::Close() {
  link_client_->OnClose(link_->link_id());
  return 0;
}

}  // namespace zolcloud

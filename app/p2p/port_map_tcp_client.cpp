#include "p2p/port_map_tcp_client.h"

#include <utility>

#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/kysocket.h"
#include "toolkit/log_tags.h"
#include "udp/kcp_link_conn.h"

namespace zolcloud {

using zolbase::KYLogPrintf;

PortMapTcpClient::PortMapTcpClient(TcpManager& tcp, EventLoopPtr loop, uint32_t client_id,
                                   boost::weak_ptr<IPortMap> owner)
    : tcp_(tcp), loop_(std::move(loop)), client_id_(client_id), owner_(std::move(owner)) {
  KYLogPrintf(kAppClientTag, "PortMapTcpClient::PortMapTcpClient portid :%x\n", client_id_);
}

PortMapTcpClient::~PortMapTcpClient() {
  KYLogPrintf(kAppClientTag, "PortMapTcpClient::~PortMapTcpClient() %x \n", client_id_);
}

void PortMapTcpClient::SetDevConnect(IDevConnectPtr dev_connect) {
  dev_connect_ = std::move(dev_connect);
}

int PortMapTcpClient::SendToClient(ByteView bytes) {
  if (send_failed_) return -1;
  if (bytes.empty()) return 0;
  const auto length = static_cast<int32_t>(bytes.size());
  const int result = tcp_.SendData(client_id_, bytes.data(), length);
  if (result != length) {
    // Anything sent after this would follow a hole in the stream.
    send_failed_ = true;
    KYLogPrintf(kAppClientTag, "PortMapTcpClient::SendToClient fail %d, close portid:%x", result,
                client_id_);
    // A client that has gone may have left bytes for the device. OnDisConnect comes after them.
    if (result != kSendFailed) PostClose();
  }
  return result;
}

void PortMapTcpClient::SetReadable(bool readable) {
  if (link_up_) tcp_.SetRecvState(client_id_, readable);
}

void PortMapTcpClient::OnDevConnect(int result) {
  // The session's loss may come from another thread just after the link's own end.
  if (result != 0 && ended_.exchange(true)) return;
  // A clean end would pass the cut stream off as whole.
  if (result == kLinkCut) tcp_.SetAbortiveClose(client_id_);
  if (result != 0) return PostClose();
  link_up_ = true;
  SetReadable(true);
}

void PortMapTcpClient::OnData(IZolNetComSession*, CNETCOMBuffer* data) {
  dev_connect_->SendBuffer(TakeLinkDataBuffer(*data));

  // The link's own report can be seconds late, behind a slow reader. The second look catches an
  // "available" that came just before our pause.
  if (dev_connect_->CanSend()) return;
  tcp_.SetRecvState(client_id_, false);
  if (dev_connect_->CanSend()) tcp_.SetRecvState(client_id_, true);
}

void PortMapTcpClient::OnDisConnect(IZolNetComSession*) { PostClose(); }

int PortMapTcpClient::GetInitRecvState(uint32_t* state) {
  *state = 0;
  return 0;
}

void PortMapTcpClient::PostClose() { loop_->RunInLoop(WeakCall(this, &PortMapTcpClient::Close)); }

void PortMapTcpClient::Close() {
  if (dev_connect_) dev_connect_->Close();
  if (const auto owner = owner_.lock()) owner->PostDelClient(client_id_);
}

}  // namespace zolcloud

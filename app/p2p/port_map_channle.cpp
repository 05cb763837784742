#include "p2p/port_map_channle.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "context/app_client_context.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "udp/kcp_link_conn.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;

// Whoever can connect gets the device's channel unchecked, so only this machine may.
constexpr char kListenAddress[] = "127.0.0.1";
// How long a client that comes before the link is kept.
constexpr double kEarlyClientMs = 1000;

}  // namespace

PortMapChannle::PortMapChannle(P2PTestPtr test, uint32_t channel)
    : net_(*AppClientContext::Instance().NetCom()),
      loop_(net_->base_loop()),
      test_(std::move(test)),
      channel_(channel) {}

PortMapChannle::~PortMapChannle() {
  KYLogPrintf(kAppClientTag, "PortMapChannle::~PortMapChannle() \n");
  StopListening();
  PortMapChannle::DelAllClient();
}

boost::shared_ptr<PortMapChannle> PortMapChannle::self() {
  return boost::static_pointer_cast<PortMapChannle>(shared_from_this());
}

int PortMapChannle::CreatePort(uint16_t& port) {
  NetComSession descriptor(net_->GetNextLoop(), self());
  descriptor.address = kListenAddress;
  descriptor.listen_port = port;
  const uint32_t id = net_->tcp_manager().CreateListen(std::move(descriptor));
  if (id != 0 && port == 0) port = net_->tcp_manager().GetListenPort(id);
  KYLogPrintf(kNetComTag,
              "unsigned int ZolNetCom::ZolNetComImpl::CreateTcpListen(const std::string &addr, "
              "uint16_t &port, ZolNetComListener *listener) portid == %d,port == %d\n",
              id, port);
  listen_id_ = id;
  KYLogPrintf(kAppClientTag, "PortMapChannle::CreatePort --> port:%u portid_:%x\n", port, id);
  return id != 0 ? 0 : -1;
}

void PortMapChannle::deletePort() {
  KYLogPrintf(kAppClientTag, "PortMapChannle::deletePort(), portId = %x\n", listen_id_.load());
  StopListening();
  // A refusal stays: it says more than a plain failure.
  PortResult up = kPortOk;
  status_.compare_exchange_strong(up, kPortFailed);
  settled_.Set();
  loop_->RunInLoop([self = self()] { self->DelAllClient(); });
}

void PortMapChannle::StopListening() {
  if (const uint32_t id = listen_id_.exchange(0)) net_->tcp_manager().DeleteListen(id);
}

void PortMapChannle::SetStatus(PortResult status) {
  status_ = status;
  settled_.Set();
}

PortResult PortMapChannle::WaitForStatus(uint32_t wait_ms) {
  settled_.Wait(wait_ms);
  return status_;
}

boost::shared_ptr<ZolNetComListener> PortMapChannle::OnAccept(IZolNetComSession* session) {
  const uint32_t id = session->GetPortId();
  DelClient(id);  // ids come round again
  const auto client =
      boost::make_shared<PortMapTcpClient>(net_->tcp_manager(), loop_, id, weak_from_this());
  clients_[id] = client;
  // Queued, so that the session has been told not to read before the link can tell it to.
  loop_->QueueInLoop([self = self(), client] { self->StartClient(client); });
  return client;
}

void PortMapChannle::StartClient(const PortMapTcpClientPtr& client) {
  const uint32_t id = client->client_id();
  if (clients_.count(id) == 0) return;
  if (!test_->HasLink()) {
    KYLogPrintf(kAppClientTag, "PortMapChannle::StartClient ============> fail!!!");
    loop_->RunAfter(kEarlyClientMs, WeakCall<IPortMap>(this, &IPortMap::DelClient, id));
    return;
  }
  test_->OnBindConn(client, id, channel_);
  if (!client->dev_connect()) return DelClient(id);
  net_->SetPreLen(id, kLinkDataRoom);
  if (client->dev_connect()->Connect() != 0) DelClient(id);
}

void PortMapChannle::PostDelClient(uint32_t client_id) {
  loop_->RunInLoop([self = self(), client_id] { self->DelClient(client_id); });
}

void PortMapChannle::DelClient(uint32_t client_id) {
  KYLogPrintf(kAppClientTag, "PortMapChannle::DelClient portid:%x", client_id);
  if (const auto entry = clients_.extract(client_id)) UnBindClient(*entry.mapped());
}

void PortMapChannle::DelAllClient() {
  for (const auto& [id, client] : std::exchange(clients_, {})) UnBindClient(*client);
}

void PortMapChannle::UnBindClient(const PortMapTcpClient& client) {
  test_->OnUnBindConn(client.client_id(), channel_);
  if (client.dev_connect()) client.dev_connect()->Close();
  net_->tcp_manager().DeleteSession(client.client_id());
}

}  // namespace zolcloud

#include "signalling/server_manager.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "context/app_client_context.h"
#include "context/settings.h"
#include "signalling/app_client_ust.h"
#include "signalling/net_info.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

constexpr uint16_t kNatCheckPort = 8300;

constexpr double kLocalAddrRetryMs = 2000;
constexpr double kCheckRetryMs = 500;
constexpr double kProberStartMs = 1000;
constexpr double kProberReleaseMs = 2000;
constexpr double kCheckIntervalMs = 3600000;

}  // namespace

ServerManager::ServerManager(boost::weak_ptr<P2PListener> listener)
    : protocols_(boost::make_shared<ProtocolRegistry>()),
      holder_(boost::make_shared<ServerResourceInfo>()),
      mqtt_connect_(boost::make_shared<MqttConnect>(protocols_, holder_, this)),
      ca_update_(boost::make_shared<CaUpdateConnect>(holder_)),
      timer_(*AppClientContext::Instance().Loop()) {
  const auto client = boost::make_shared<AppClientUst>(protocols_, std::move(listener));
  RegisterUstProtocol(*protocols_, client);
  mqtt_connect_->AddSession(client);
}

ServerManager::~ServerManager() { Stop(); }

int ServerManager::Start() {
  const std::string url = ReadSetting(setting::kServerUrl);
  // What the entrance server answered before holds only if it would be asked the same again.
  AppClientContext::Instance().Discovered().ForgetAnswersToOthersThan(EntranceQuery::To(url));
  const auto resource = boost::make_shared<ServerResource>();
  if (const auto previous = holder_->Exchange(resource)) previous->Stop();
  resource->Init(url);
  {
    const CKYGuard guard(mutex_);
    running_ = true;
  }
  AppClientContext::Instance().TaskPool().Post(WeakCall(this, &ServerManager::GetLocalAddrTable));
  return mqtt_connect_->Start();
}

void ServerManager::GoOffline() {
  {
    const CKYGuard guard(mutex_);
    running_ = false;
    timer_.Cancel();
    SetProber(nullptr);
  }
  mqtt_connect_->Stop();  // first, since until then the link may ask for a certificate update
  ca_update_->Stop();
}

void ServerManager::Stop() {
  if (const auto entrance = resource()) entrance->Stop();
  GoOffline();
}

void ServerManager::OnUpdateCa() { ca_update_->StartCaUpdate(); }

void ServerManager::After(double delay_ms, void (ServerManager::*step)()) {
  const CKYGuard guard(mutex_);
  if (running_) timer_.After(delay_ms, WeakCall(this, step));
}

void ServerManager::GetLocalAddrTable() {
  const auto interfaces = platform::InterfaceAddresses(AF_INET);
  if (!interfaces || interfaces->empty()) {
    KYLogPrintf(kAppClientTag,
                "ServerManager::GetLocalAddrTable: ZOL_F_SYS_SYSTEM_QueryLocalNetAddr fail.");
    return After(kLocalAddrRetryMs, &ServerManager::GetLocalAddrTable);
  }
  const CKYGuard guard(mutex_);
  local_ips_ = ChooseLocalIps(*interfaces);
  After(0, &ServerManager::OnCheckNet);
}

void ServerManager::OnCheckNet() {
  const std::string url = ReadSetting(setting::kNatCheckUrl);
  const bool online = mqtt_connect_->IsOnline();
  if (url.empty() || !online) {
    KYLogPrintf(kAppClientTag, "ServerManager::OnCheckNet : url [%s] uststatue[%d] is error 1!",
                url.c_str(),
                static_cast<int>(online ? ServerState::kConnected : ServerState::kNotConnected));
    return After(kCheckRetryMs, &ServerManager::OnCheckNet);
  }
  const auto server = SplitUrl(url, "udp://", kNatCheckPort);
  if (!server) {
    KYLogPrintf(kAppClientTag, "ServerManager::OnCheckNet : url [%s] is error 2!", url.c_str());
    return After(kCheckRetryMs, &ServerManager::OnCheckNet);
  }

  const CKYGuard guard(mutex_);
  if (!running_) return;
  SetProber(boost::make_shared<NatCheckClient>(*server, local_ips_,
                                               WeakCall(this, &ServerManager::OnCheckOk)));
  prober_->StartAfter(kProberStartMs);
}

void ServerManager::OnNatCheckDatagram(ByteView datagram) {
  const auto reply = DecodeNatReply(datagram);
  const CKYGuard guard(mutex_);
  if (!reply || !prober_) return;
  prober_->OnReply(*reply);
  if (const NatCheckResult known = prober_->result(); !known.public_ip.empty()) {
    public_ip_ = known.public_ip;
    public_port_ = known.public_port;
  }
}

void ServerManager::OnCheckOk(const NatCheckResult& result) {
  if (result.public_ip.empty()) {
    KYLogPrintf(kAppClientTag, "ServerManager::OnCheckOk : url [] is error 3!");
    return After(kCheckRetryMs, &ServerManager::OnCheckNet);
  }

  RequMsgUpdateNetInfo report;
  {
    const CKYGuard guard(mutex_);
    if (!prober_) return;
    report.loc_ip = local_ips_;
  }
  FillRequestHeader(report.header, "update-netinfo");
  report.net_type = static_cast<int32_t>(result.net_type);
  report.net_sub_type = static_cast<int32_t>(result.net_sub_type);
  report.pub_ip = result.public_ip;
  report.pub_udp_port = result.public_port;
  report.loc_udp_port = static_cast<uint16_t>(ReadNumberSetting(setting::kUdpPort));

  KYLogPrintf(kAppClientTag,
              "ServerManager::OnCheckOk---> nettype %d, netsubtype %d, pubaddr:port[%s:%d], "
              "ust-addr:port[%s:%d], udprtt--%lld\n",
              report.net_type, report.net_sub_type, result.public_ip.c_str(), result.public_port,
              result.server_ip.c_str(), result.server_port,
              static_cast<long long>(result.round_trip_ms));
  protocols_->SendUstMsg(report);
  After(kProberReleaseMs, &ServerManager::ScheduleCheckNet);
}

void ServerManager::ScheduleCheckNet() {
  const CKYGuard guard(mutex_);
  SetProber(nullptr);
  After(kCheckIntervalMs, &ServerManager::OnCheckNet);
}

void ServerManager::SetProber(boost::shared_ptr<NatCheckClient> prober) {
  if (prober_) prober_->Stop();
  prober_ = std::move(prober);
}

std::string ServerManager::public_ip() const {
  const CKYGuard guard(mutex_);
  return public_ip_;
}

uint16_t ServerManager::public_port() const {
  const CKYGuard guard(mutex_);
  return public_port_;
}

}  // namespace zolcloud

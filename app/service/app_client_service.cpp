#include "service/app_client_service.h"

#include <boost/make_shared.hpp>
#include <string>

#include "context/app_client_context.h"
#include "context/settings.h"
#include "platform/random.h"
#include "toolkit/kyevent.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "udp/message_head.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;

constexpr int kBindAttempts = 10;
constexpr uint16_t kHighestPort = 65535;
constexpr int kRandomPorts = 20000;  // counted down from the highest
constexpr uint16_t kPortAfterAny = 50000;

uint16_t FirstUdpPort() {
  const auto configured = static_cast<uint16_t>(ReadNumberSetting(setting::kUdpPort));
  if (configured != 0) return configured;
  return static_cast<uint16_t>(kHighestPort - platform::Rand().Next() % kRandomPorts);
}

// The highest port is followed by 0, which leaves the choice to the system.
uint16_t NextUdpPort(uint16_t failed) {
  return failed == 0 ? kPortAfterAny : static_cast<uint16_t>(failed + 1);
}

}  // namespace

AppClientService::~AppClientService() { UnInit(); }

int AppClientService::Init() {
  if (state_ != kUninitialised) return 0;
  state_ = kInitialised;
  AppClientContext& context = AppClientContext::Instance();
  context.Init();
  kcp_ = context.Kcp();

  p2p_manager_ = boost::make_shared<P2PManager>();
  server_manager_ = boost::make_shared<ServerManager>(p2p_manager_);
  p2p_manager_->SetServerManager(server_manager_);
  p2p_manager_->SetDeviceStateHook([&listener = listener_](const std::string& id, uint32_t state) {
    listener.OnDeviceState(id, state);
  });

  KYLogPrintf(kAppClientTag, "AppClientService::Init ============> ok .");
  KYLogPrintf(kAppClientTag, "P2P sdk Version %s", kSdkVersion);
  return 0;
}

bool AppClientService::CheckConfig() {
  const struct {
    Setting setting;
    const char* fallback;
    const char* name;
  } required[] = {{setting::kServerUrl, "", "Mst(entrance) server url"},
                  {setting::kClientId, "", "ClientId(Uniquely identifies)"},
                  {setting::kOem, kDefaultOem, "OemId(Customer ID)"}};
  for (const auto& [setting, fallback, name] : required) {
    if (!ReadSetting(setting, fallback).empty()) continue;
    KYLogPrintf(kAppClientTag, "%s is not expected, please check! MKey[%s], CKey[%s] .", name,
                setting.section, setting.key);
    return false;
  }
  return true;
}

int AppClientService::Start() {
  // The port comes first: without one no device can be reached, and nothing has to be undone.
  if (!CheckConfig() || state_ != kInitialised || !BindUdpPort()) return -1;
  state_ = kStarted;
  server_manager_->Start();
  return 0;
}

bool AppClientService::BindUdpPort() {
  // The server's thread has ended before this object does.
  kcp::KcpServer& server = kcp_->server();
  server.SetMessageHandler(
      [this](EventLoop*, const udp::MessagePtr& message) { OnUdpMessage(*message); });
  server.SetConvClassifier([this](const udp::MessagePtr& message, uint32_t& conv) {
    return ClassifyUdpDatagram(*message, conv);
  });
  server.SetHeadLen(UdpDatagramHead::kSize);

  uint16_t port = FirstUdpPort();
  for (int attempt = 0; attempt < kBindAttempts; ++attempt, port = NextUdpPort(port)) {
    if (!server.Start(port)) continue;
    WriteSetting(setting::kUdpPort, std::to_string(server.port()));
    KYLogPrintf(kAppClientTag, "AppClientService::Start ============> ok UdpPort[%u] .",
                server.port());
    return true;
  }
  KYLogPrintf(kAppClientTag, "AppClientService::Start ============> fail, no UdpPort is free .");
  return false;
}

int AppClientService::Stop() {
  KYLogPrintf(kAppClientTag, "AppClientService::Stop ============> 111.");
  if (state_ != kStarted) return 0;
  state_ = kStopping;
  StopManagers();
  kcp_->server().Stop();
  KYLogPrintf(kAppClientTag, "AppClientService::Stop ============> ok");
  return 0;
}

void AppClientService::StopManagers() {
  if (!server_manager_) return;
  p2p_manager_->Stop();
  server_manager_->GoOffline();
  // An AddPort on another thread may have got its request out in between. From here on none can.
  p2p_manager_->Stop();
}

int AppClientService::UnInit() {
  KYLogPrintf(kAppClientTag, "AppClientService::UnInit ============> 111 .");
  Stop();
  zolbase::KYSleepMS(pause_ms_);
  if (state_ == kUninitialised) return 0;

  StopManagers();  // also in a service that was never started
  if (server_manager_) server_manager_->Stop();
  kcp_.reset();
  AppClientContext::Instance().UnInit();
  state_ = kUninitialised;
  KYLogPrintf(kAppClientTag, "AppClientService::UnInit ============> ok .");
  return 0;
}

int AppClientService::ClassifyUdpDatagram(const udp::Message& message, uint32_t& conv) const {
  return kcp_->server().ClassifyByHead(message, conv);
}

void AppClientService::OnUdpMessage(const udp::Message& message) {
  const auto datagram = DecodeAppDatagram(message.Readable());
  if (!datagram) return;
  if (datagram->head.command == PathTest::kCommand) {
    p2p_manager_->OnUdpMsg(message);
  } else {
    server_manager_->OnNatCheckDatagram(message.Readable());
  }
}

}  // namespace zolcloud

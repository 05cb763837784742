#include "p2p/p2p_manager.h"

#include <boost/make_shared.hpp>
#include <iterator>
#include <utility>

#include "context/app_client_context.h"
#include "netcom/zol_net_com.h"
#include "p2p/session_flag.h"
#include "platform/random.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

constexpr uint32_t kUnknownType = AppClientContext::kUnknownDevVersion;
constexpr double kResubscribeMs = 30000;

// A reliable-UDP device tells its clients apart by address alone, so it can have only one session
// with us; a device of unknown type may be such a one.
bool SharesOneSession(uint32_t device_type) {
  return device_type == UdpDatagramHead::kLinkKindRbUdp || device_type == kUnknownType;
}

uint32_t SessionNumber(uint32_t channel) { return channel != 0 ? 1 : 0; }

std::string SessionKey(const std::string& device_id, uint32_t channel) {
  return device_id + "_" + std::to_string(SessionNumber(channel));
}

// Null when the key is absent.
template <typename Map>
typename Map::mapped_type Find(const Map& map, const typename Map::key_type& key) {
  const auto found = map.find(key);
  return found != map.end() ? found->second : nullptr;
}

// By identity, never by key: that may be a successor's by now. Whether there was an entry.
template <typename Map>
bool EraseSession(Map& map, const P2PConnectPtr& session) {
  const size_t size = map.size();
  for (auto entry = map.begin(); entry != map.end();) {
    entry = entry->second == session ? map.erase(entry) : std::next(entry);
  }
  return map.size() != size;
}

}  // namespace

P2PManager::P2PManager() : loop_(AppClientContext::Instance().NetCom()->impl()->base_loop()) {}

P2PManager::~P2PManager() { Stop(); }

void P2PManager::SetServerManager(boost::shared_ptr<ServerManager> server_manager) {
  server_manager_ = std::move(server_manager);
}

void P2PManager::SetDeviceStateHook(DeviceCallback hook) { device_state_hook_ = std::move(hook); }

void P2PManager::SetSessionClosedCallback(DeviceCallback callback) {
  CKYGuard guard(mutex_);
  session_closed_ = std::move(callback);
}

int P2PManager::SendUstMsg(const IRequMsg& request) const {
  return server_manager_->protocols().SendUstMsg(request);
}

// ---- Adding a port ----

PortResult P2PManager::AddPort(const std::string& device_id, uint32_t channel, uint16_t& local_port,
                               uint32_t& device_type, uint32_t& tls, uint32_t wait_ms) {
  const uint32_t given_type = device_type;
  PortResult result = kPortInProgress;
  if (!MarkAddPort(device_id, given_type)) {
    result = MapPort(device_id, channel, local_port, device_type, tls, wait_ms);
    UnmarkAddPort(device_id, given_type);
  }
  if (result != kPortOk) local_port = 0;
  return result;
}

// True, and nothing is marked, when another call holds the mark.
bool P2PManager::MarkAddPort(const std::string& device_id, uint32_t device_type) {
  CKYGuard guard(mutex_);
  return device_type == kUnknownType && !in_progress_.insert(device_id).second;
}

void P2PManager::UnmarkAddPort(const std::string& device_id, uint32_t device_type) {
  CKYGuard guard(mutex_);
  if (device_type == kUnknownType) in_progress_.erase(device_id);
}

PortResult P2PManager::MapPort(const std::string& device_id, uint32_t channel, uint16_t& local_port,
                               uint32_t& device_type, uint32_t& tls, uint32_t wait_ms) {
  KYLogPrintf(kAppClientTag, "P2PManager::AddPort devid:%s dest_chno:%d devType:%d",
              device_id.c_str(), channel, device_type);
  if (channel > kMaxChannel) {
    KYLogPrintf(kAppClientTag, "P2PManager::AddPort channel %u is above %u!", channel, kMaxChannel);
    return kPortFailed;
  }

  RequMsgP2PConnect request;
  P2PConnectPtr session;
  bool created = false;
  {
    // One step, so that callers who come together share the session.
    CKYGuard guard(mutex_);
    session = FindSession(device_id, channel, device_type);
    created = !session;
    if (created) session = CreateSession(device_id, channel, request.content);
  }
  if (!session) return kPortFailed;

  const PortResult result = created ? Negotiate(session, request, local_port, device_type, wait_ms)
                                    : AddSessionPort(session, channel, local_port, wait_ms);
  if (created || result == kPortOk) tls = session->test().WantsTls();
  if (created) {
    KYLogPrintf(kAppClientTag, "P2PManager::AddPort ---->ret %d port %u", result,
                result == kPortOk ? local_port : 0);
  }
  return result;
}

P2PConnectPtr P2PManager::FindSession(const std::string& device_id, uint32_t channel,
                                      uint32_t device_type) const {
  if (!SharesOneSession(device_type)) return Find(by_key_, SessionKey(device_id, channel));
  const P2PConnectPtr first = Find(by_key_, SessionKey(device_id, 0));
  return first ? first : Find(by_key_, SessionKey(device_id, 1));
}

// Enters a new session, and writes what names it into its request.
P2PConnectPtr P2PManager::CreateSession(const std::string& device_id, uint32_t channel,
                                        RequMsgContentP2PConnect& request) {
  const std::optional<std::string> flag = MakeSessionFlag(device_id);
  if (!flag) {
    KYLogPrintf(kAppClientTag, "P2PManager::AddPort devid:%s is too short or too long!",
                device_id.c_str());
    return nullptr;
  }
  const uint32_t request_id = MakeRequestId();
  const auto session = boost::make_shared<P2PConnect>(weak_from_this(), device_id, channel);
  session->MakeP2PTest(request_id);
  by_request_id_[request_id] = session;
  by_flag_[*flag] = session;
  by_key_[SessionKey(device_id, channel)] = session;

  request.devid = device_id;
  request.session_flag = *flag;
  request.requ_session_id = static_cast<int32_t>(request_id);
  return session;
}

std::optional<std::string> P2PManager::MakeSessionFlag(const std::string& device_id) {
  return BuildSessionFlag(device_id, server_manager_->public_ip(), server_manager_->public_port(),
                          flag_counter_++);
}

// Never 0, which a path test takes for no id, and never that of a live session.
uint32_t P2PManager::MakeRequestId() {
  const uint32_t count = request_counter_++ & 0xFFFF;
  for (;;) {
    const uint32_t id = static_cast<uint32_t>(platform::SecureRand()) << 16 | count;
    if (id != 0 && by_request_id_.count(id) == 0) return id;
  }
}

// Sends a new session's request and waits for its first port. A failure ends the session.
PortResult P2PManager::Negotiate(const P2PConnectPtr& session, RequMsgP2PConnect& request,
                                 uint16_t& local_port, uint32_t& device_type, uint32_t wait_ms) {
  AppClientContext& context = AppClientContext::Instance();
  const std::string& device_id = session->device_id();
  const TransportParams params = context.TransportConfig().ForDevice(device_id);
  const boost::shared_ptr<DeviceInfo> device = GetDeviceInfo(device_id);

  FillRequestHeader(request.header, kP2PConnectCommand);
  request.content.kcp_param = params.kcp_param;
  request.content.force_trans = params.force_trans;
  request.content.dev_type = device->type();
  if (const uint32_t state = device->state()) {
    request.content.dev_sub_state = state & DeviceInfo::kAsleep ? "sleep" : "awakened";
  }

  const int sent = SendUstMsg(request);
  KYLogPrintf(kAppClientTag, "P2PManager::SendUstMsg ret == %d", sent);
  if (sent != 0) {
    PostDelPort(session, session->number());
    return kPortFailed;
  }

  KYLogPrintf(kAppClientTag, "---------> server_manager_ loc_port = %d", local_port);
  const PortResult result = AddSessionPort(session, session->number(), local_port, wait_ms);
  KYLogPrintf(kAppClientTag, "---------> P2PConnect AddPort ret = %d, port = %d", result,
              local_port);
  device_type = context.GetDevVersion(device_id);
  KYLogPrintf(kAppClientTag, "P2PManager::getDevVersion ---->devType:%d", device_type);
  if (result != kPortOk) DropPort(session);
  return result;
}

PortResult P2PManager::AddSessionPort(const P2PConnectPtr& session, uint32_t channel,
                                      uint16_t& local_port, uint32_t wait_ms) {
  const PortResult result = session->AddPort(channel, local_port, wait_ms);
  if (result != kPortOk) return result;
  CKYGuard guard(mutex_);
  // A session that was torn down just now has closed the port.
  if (!IsLive(session)) return kPortFailed;
  ports_[local_port] = session;
  return kPortOk;
}

// ---- Ending ports and sessions ----

int P2PManager::DelPort(uint16_t local_port) {
  CKYGuard guard(mutex_);
  const auto entry = ports_.extract(local_port);
  if (!entry) {
    KYLogPrintf(kAppClientTag, "P2PManager::DelPort no find device id, port is %d.", local_port);
    return -1;
  }
  P2PConnect& session = *entry.mapped();
  KYLogPrintf(kAppClientTag, "P2PManager::DelPort p2pconnect instance port is %d, devid is %s.",
              local_port, SessionKey(session.device_id(), session.number()).c_str());
  return session.DelPort(local_port);
}

// After a failed first AddPort the host is told the session's number in place of the channel.
void P2PManager::DropPort(const P2PConnectPtr& session) {
  PostDelPort(session, SessionNumber(session->number()));
}

int P2PManager::PostDelPort(const P2PConnectPtr& session, uint32_t number) {
  {
    CKYGuard guard(mutex_);
    EraseSession(by_key_, session);
  }
  loop_->RunInLoop(
      [self = shared_from_this(), session, number] { self->OnDelPort(session, number); });
  return 0;
}

void P2PManager::OnDelPort(const P2PConnectPtr& session, uint32_t number) {
  // A session that has ended by another road was reported then. The host cannot tell one session
  // of a device from the next, so a second report could end the one that it has opened since.
  {
    CKYGuard guard(mutex_);
    if (!IsLive(session)) return;
  }
  const int32_t version = AppClientContext::Instance().GetDevVersion(session->device_id());
  ReportSessionClosed(session->device_id(), SharesOneSession(version) ? kAllSessions : number);
  TearDown(session);
}

void P2PManager::OnDelPort(const std::string& device_id) {
  // Taken out first: a session that the host opens on hearing the callback is not one of them.
  std::vector<P2PConnectPtr> sessions;
  {
    CKYGuard guard(mutex_);
    for (const uint32_t number : {0, 1}) {
      if (const auto entry = by_key_.extract(SessionKey(device_id, number))) {
        sessions.push_back(entry.mapped());
      }
    }
  }
  ReportSessionClosed(device_id, kAllSessions);
  for (const P2PConnectPtr& session : sessions) TearDown(session);
}

void P2PManager::ReportSessionClosed(const std::string& device_id, uint32_t code) {
  DeviceCallback callback;
  {
    CKYGuard guard(mutex_);
    callback = session_closed_;
  }
  if (callback) callback(device_id, code);
}

bool P2PManager::IsLive(const P2PConnectPtr& session) const {
  return Find(by_request_id_, session->test().app_session_id()) == session;
}

void P2PManager::TearDown(const P2PConnectPtr& session) {
  CKYGuard guard(mutex_);
  if (!EraseSession(by_request_id_, session)) return;
  KYLogPrintf(kAppClientTag, "P2PManager::OnDelPort : delete p2pconnect , devid is %s",
              session->device_id().c_str());
  EraseSession(by_flag_, session);
  EraseSession(ports_, session);
  session->Stop();
}

void P2PManager::Stop() {
  CKYGuard guard(mutex_);
  for (const auto& [id, session] : by_request_id_) session->Stop();
  by_request_id_.clear();
  by_flag_.clear();
  by_key_.clear();
  ports_.clear();
  devices_.clear();
}

// ---- Messages ----

void P2PManager::OnUdpMsg(const udp::Message& message) {
  const std::optional<PathTest> test = DecodePathTest(message.Readable());
  if (!test) return;
  P2PConnectPtr session;
  {
    CKYGuard guard(mutex_);
    session =
        Find(by_request_id_, test->is_answer ? test->sender_session_id : test->receiver_session_id);
  }
  if (!session) return;
  if (test->is_answer) {
    session->test().OnRespMsg(*test, message);
  } else {
    session->test().OnTestMsg(*test, message);
  }
}

void P2PManager::OnResp(RespMsgPacket& packet) {
  if (auto response = packet.TakeContent<RespMsgContentP2PConnect>()) {
    OnP2PConnect(std::move(response));
  } else if (const auto* state = packet.ContentAs<RespMsgContentGetDeviceState>()) {
    OnDeviceState(*state);
  } else if (const auto* states = packet.ContentAs<RespMsgContentSubDeviceState>()) {
    OnSubDeviceState(*states);
  }
}

void P2PManager::OnP2PConnect(const P2PConnectResponsePtr& response) {
  KYLogPrintf(kAppClientTag, "P2PManager::OnResp : cmd p2pconnect ----> dev %s\n",
              response->devid.c_str());
  P2PConnectPtr session;
  {
    CKYGuard guard(mutex_);
    session = Find(by_flag_, response->session_flag);
  }
  if (session) loop_->RunInLoop([session, response] { session->OnRespP2PConnect(response); });
}

// ---- Device states ----

int P2PManager::SubDeviceState(const std::vector<std::string>& device_ids) {
  RequMsgSubDeviceState request;
  FillRequestHeader(request.header, kSubDeviceStateCommand);
  request.device_ids = device_ids;
  DelDeviceInfos(device_ids);
  return SendUstMsg(request);
}

uint32_t P2PManager::GetDeviceState(const std::string& device_id) const {
  CKYGuard guard(mutex_);
  const boost::shared_ptr<DeviceInfo> device = Find(devices_, device_id);
  return device ? device->state() : 0;
}

boost::shared_ptr<DeviceInfo> P2PManager::GetDeviceInfo(const std::string& device_id) {
  CKYGuard guard(mutex_);
  boost::shared_ptr<DeviceInfo>& device = devices_[device_id];
  if (!device) device = boost::make_shared<DeviceInfo>();
  return device;
}

int P2PManager::DelDeviceInfos(const std::vector<std::string>& device_ids) {
  CKYGuard guard(mutex_);
  for (const std::string& device_id : device_ids) devices_.erase(device_id);
  return 0;
}

void P2PManager::OnDeviceState(const RespMsgContentGetDeviceState& content) {
  const char* const id = content.devid.c_str();
  const boost::shared_ptr<DeviceInfo> device = GetDeviceInfo(content.devid);
  device->AddUserKey(content.usrkey);

  if (content.state_r == "register") {
    KYLogPrintf(kAppClientTag, "P2PManager::OnResp : device-state --> online %s", id);
    device->SetState(DeviceInfo::kOnline, true);
  } else if (content.state_r == "unregister") {
    KYLogPrintf(kAppClientTag, "P2PManager::OnResp : device-state --> offline %s", id);
    device->DelUserKey(content.usrkey);
    device->SetState(DeviceInfo::kOnline, device->HasUserKeys());
  }

  if (content.state_s == "aonline") {
    KYLogPrintf(kAppClientTag, "P2PManager::OnResp : device-state --> awaken online %s", id);
    device->SetState(DeviceInfo::kAsleep, true);
  } else if (content.state_s == "aoffline") {
    KYLogPrintf(kAppClientTag, "P2PManager::OnResp : device-state --> awaken offline %s", id);
    device->SetState(DeviceInfo::kAsleep, false);
  }

  device_state_hook_(content.devid, device->state());
  if (device->state() & DeviceInfo::kAsleep) {
    loop_->RunInLoop(
        [self = shared_from_this(), device_id = content.devid] { self->OnDelPort(device_id); });
  }
}

void P2PManager::OnSubDeviceState(const RespMsgContentSubDeviceState& content) {
  if (content.code == "-1") {
    loop_->RunAfter(kResubscribeMs, WeakCall(this, &P2PManager::SubDeviceState, content.offline));
    return;
  }

  for (size_t i = 0; i < content.devices.size() && i < content.types.size(); ++i) {
    GetDeviceInfo(content.devices[i])->set_type(content.types[i]);
  }
  for (size_t i = 0; i < content.registered.size() && i < content.registered_keys.size(); ++i) {
    if (content.registered_keys[i].empty()) continue;
    const boost::shared_ptr<DeviceInfo> device = GetDeviceInfo(content.registered[i]);
    device->AddUserKey(content.registered_keys[i]);
    device->SetState(DeviceInfo::kOnline, true);
    device_state_hook_(content.registered[i], device->state());
  }
  for (const std::string& device_id : content.unregistered) {
    const boost::shared_ptr<DeviceInfo> device = GetDeviceInfo(device_id);
    device->SetState(DeviceInfo::kOnline, false);
    device_state_hook_(device_id, device->state());
  }
}

}  // namespace zolcloud

#include "signalling/mqtt_connect.h"

#include <boost/make_shared.hpp>
#include <future>
#include <vector>

#include "context/app_client_context.h"
#include "context/settings.h"
#include "netcom/mqtt/mqtt_session_manager.h"
#include "platform/random.h"
#include "signalling/app_client_mqtt.h"
#include "signalling/log_mask.h"
#include "signalling/requery_delay.h"
#include "signalling/server_resource.h"
#include "signalling/ust_link_options.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;

constexpr double kOnlineDelayMs = 300;
constexpr double kFirstRestartDelayMs = 1000;
constexpr double kLaterRestartDelayMs = 6000;
constexpr uint32_t kMaxRestarts = 4;
constexpr double kEntranceWaitMs = 1000;

std::string RequestTopic(const IMqttSession& session) {
  return session.GetTopic() + "/" + ReadSetting(setting::kClientId);
}

bool NatCheckServerKnown() { return !ReadSetting(setting::kNatCheckUrl).empty(); }

}  // namespace

// One protocol's session and its link. Only the loop changes it; senders read the link.
struct MqttServerSession {
  explicit MqttServerSession(boost::shared_ptr<IMqttSession> user) : session(std::move(user)) {}

  // Null unless it is connecting, connected or waiting for its restart.
  boost::shared_ptr<AppClientMqtt> link() const { return boost::atomic_load(&link_); }
  void set_link(boost::shared_ptr<AppClientMqtt> link) { boost::atomic_store(&link_, link); }

  void Disconnect() const {
    if (const auto open = link()) open->Close();
    session->OnDisConnect();
  }

  void GiveUp() {
    restat_times_ = 0;
    set_link(nullptr);
  }

  const boost::shared_ptr<IMqttSession> session;
  uint32_t restat_times_ = 0;  // restarts since it was last given up; a success does not reset it

 private:
  boost::shared_ptr<AppClientMqtt> link_;
};

MqttConnect::MqttConnect(boost::shared_ptr<ProtocolRegistry> protocols,
                         boost::shared_ptr<ServerResourceInfo> resource, MQTTNotify* notify)
    : protocols_(std::move(protocols)),
      resource_(std::move(resource)),
      notify_(notify),
      loop_(*AppClientContext::Instance().Loop()),
      restart_timer_(loop_),
      query_timer_(loop_),
      online_timer_(loop_) {
  KYLogPrintf(kAppClientTag, "MqttConnect::OnResource re_time_ == %d ", re_time_);
}

void MqttConnect::AddSession(const boost::shared_ptr<IMqttSession>& session) {
  sessions_[session->GetSessionName()] = boost::make_shared<MqttServerSession>(session);
  session->SetSendFunc([weak = weak_from_this()](IMqttSession& sender, const std::string& text) {
    const auto self = weak.lock();
    return self ? self->SendMsg(sender, text) : -1;
  });
}

int MqttConnect::Start() {
  ust_state_ = UstState::kStarted;
  loop_.RunInLoop(WeakCall(this, &MqttConnect::StartInLoop));
  return 0;
}

void MqttConnect::StartInLoop() {
  if (stopped()) return;
  if (StartConfiguredUst() != 0) {
    OnQuery();
  } else if (!NatCheckServerKnown()) {
    OnQueryNatCheck();
  }
}

int MqttConnect::Stop() {
  if (stopped()) return 0;
  if (AppClientContext::Instance().Loop() == &loop_) {
    // A loop that has ended drops the job, and the broken promise ends the wait just as well.
    auto done = std::make_shared<std::promise<void>>();
    const std::future<void> finished = done->get_future();
    loop_.RunInLoop([this, done = std::move(done)] {
      StopInLoop();
      done->set_value();
    });
    finished.wait();
  }
  ust_state_ = UstState::kStopped;
  return 0;
}

void MqttConnect::StopInLoop() {
  StopTimer();
  ust_state_ = UstState::kStopped;
  for (const auto& [name, record] : sessions_) {
    record->Disconnect();
    record->GiveUp();
  }
  port_names_.clear();
  restart_timer_.Cancel();
  query_timer_.Cancel();
}

void MqttConnect::SetStateCallback(StateCallback callback) {
  boost::atomic_store(&state_callback_, boost::make_shared<StateCallback>(std::move(callback)));
}

void MqttConnect::ReportStateSoon() {
  // Queued even on the loop, so that a callback which asks is not entered again.
  loop_.QueueInLoop([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self || self->stopped()) return;
    self->IsOnline() ? self->ReportState(ServerState::kConnected, 0)
                     : self->ReportState(ServerState::kNotConnected, -1);
  });
}

int MqttConnect::SendMsg(IMqttSession& session, const std::string& text) {
  const Record record = FindRecord(session.GetSessionName());
  const auto link = record ? record->link() : nullptr;
  if (!link) return -1;
  const std::string topic = RequestTopic(session);
  KYLogPrintf(kAppClientTag, "AppClientMqtt::SendMsg => topic : %s, msg : %s\n", topic.c_str(),
              MaskSessionFlag(text).c_str());
  return link->Publish(topic, text);
}

MqttConnect::Record MqttConnect::FindRecord(const std::string& name) const {
  const auto found = sessions_.find(name);
  return found == sessions_.end() ? nullptr : found->second;
}

int MqttConnect::StartConfiguredUst() {
  return StartUst(ReadSetting(setting::kUstUrl), ReadSetting(setting::kSrvType, kUstServerType));
}

int MqttConnect::StartUst(const std::string& url, const std::string& server_type) {
  KYLogPrintf(kAppClientTag, "MqttConnect::StartUst");
  if (url.empty()) return -1;
  if (url.rfind("mqtt://", 0) != 0 && url.rfind("mqtts://", 0) != 0) {
    KYLogPrintf(kAppClientTag, "MqttConnect::StartUst : usturl is error!");
    return -1;
  }
  const Record record = FindRecord(kUstProtocol);
  if (!record) return -1;
  if (!record->link()) record->set_link(MakeAppClientMqtt(this));
  const auto link = record->link();
  if (link->state() == AppClientMqtt::State::kConnected) return 0;

  // The requests of this connection carry the token too, so the server can tell whether a will
  // belongs to the registration that it holds.
  const std::string token = std::to_string(platform::SecureRand()) + std::to_string(++start_count_);
  WriteSetting(setting::kUserData, token);

  restart_timer_.Cancel();
  port_names_.erase(link->port_id());
  const MqttOptions options =
      MakeUstLinkOptions(token, RequestTopic(*record->session), server_type);
  if (link->Connect(url, options) != 0) {
    KYLogPrintf(kAppClientTag, "MqttConnect::StartUst : usturl is error 2!");
    record->set_link(nullptr);
    return -1;
  }
  port_names_[link->port_id()].insert(kUstProtocol);
  return 0;
}

void MqttConnect::OnOk(uint32_t port_id) {
  KYLogPrintf(kAppClientTag, "MqttConnect::OnOk : port id [%x] .", port_id);
  re_time_ = false;
  const auto names = port_names_.find(port_id);
  if (names == port_names_.end()) {
    KYLogPrintf(kAppClientTag, "MqttConnect::OnOk : not find this port id [%x] map name!", port_id);
    return;
  }
  online_timer_.After(kOnlineDelayMs, WeakCall(this, &MqttConnect::OnUstOnline));
  for (const std::string& name : names->second) {
    const Record record = FindRecord(name);
    if (!record) {
      KYLogPrintf(kAppClientTag, "MqttConnect::OnOk : not find this session name [%s] map mqtt!",
                  name.c_str());
      return;
    }
    if (name == kUstProtocol) {
      record->link()->Subscribe(ReadSetting(setting::kClientId) + "/ust/json");
    }
    record->session->OnConnect();
  }
}

// Here and in OnFail the state changes first, so that a callback that asks for it is told the same.
void MqttConnect::OnUstOnline() {
  ust_state_ = UstState::kOnline;
  ReportState(ServerState::kConnected, 0);
}

void MqttConnect::StopTimer() { online_timer_.Cancel(); }

void MqttConnect::ReportState(ServerState state, int32_t code) {
  const auto callback = boost::atomic_load(&state_callback_);
  if (callback && *callback) (*callback)(state, code);
}

std::pair<std::string, std::string> MqttConnect::SplitTopic(std::string_view topic) {
  std::vector<std::string> parts(1);
  for (const char c : topic) {
    if (c == '/') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() < 3) return {};
  return {parts[1], parts[2]};
}

void MqttConnect::OnMessage(uint32_t, CNETCOMBuffer* message) {
  if (!message || !message->next()) return;
  const auto [protocol, format] = SplitTopic(message->Readable().AsText());
  IProtocol* handler = protocols_->Find(protocol);
  if (!handler) return;
  if (format == "xml") {
    handler->OnRecvXml(message);
  } else {
    handler->OnRecvJson(message);
  }
}

void MqttConnect::OnFail(uint32_t port_id, int32_t code) {
  if (stopped()) return;
  const auto self = shared_from_this();  // the callback may stop and drop this manager
  KYLogPrintf(kAppClientTag, "MqttConnect::OnFail : port id [%x] .", port_id);
  StopTimer();
  ust_state_ = UstState::kStarted;
  ReportState(ServerState::kNotConnected, code);
  if (stopped()) return;
  if (code == kMqttResultTlsFailed && notify_) notify_->OnUpdateCa();

  const auto names = port_names_.extract(port_id);
  if (!names) {
    KYLogPrintf(kAppClientTag, "MqttConnect::OnFail : not find this port id [%x] map name!",
                port_id);
    return;
  }
  for (const std::string& name : names.mapped()) {
    const Record record = FindRecord(name);
    if (!record) {
      KYLogPrintf(kAppClientTag, "MqttConnect::OnFail : not find this session name [%s] map mqtt!",
                  name.c_str());
      continue;
    }
    record->Disconnect();
    if (name == kUstProtocol) RecoverUst(record, code);
  }
}

void MqttConnect::RecoverUst(const Record& record, int32_t code) {
  KYLogPrintf(kAppClientTag, "MqttConnect::OnFail itm->second->restat_times_ == %d ",
              static_cast<int>(record->restat_times_));
  // Refused credentials would only be refused again; the entrance server has fresh ones.
  const bool refused = code == kMqttResultBadCredentials;
  if (!refused && record->restat_times_ < kMaxRestarts) {
    restart_timer_.After(record->restat_times_ == 0 ? kFirstRestartDelayMs : kLaterRestartDelayMs,
                         WeakCall(this, &MqttConnect::ReStart, record));
    return;
  }

  record->GiveUp();
  if (!refused) {
    OnQuery();
  } else if (re_time_) {
    ReQuery(re_min_time_, re_max_time_, /*natcheck_only=*/false);
  } else {
    re_time_ = true;
    OnQuery();
    KYLogPrintf(kAppClientTag, "MqttConnect::OnFail re_time_ == %d ", re_time_);
  }
}

void MqttConnect::ReStart(const Record& record) {
  if (StartConfiguredUst() == 0) {
    ++record->restat_times_;
  } else {
    record->GiveUp();
    OnQuery();
  }
}

void MqttConnect::OnQuery() {
  KYLogPrintf(kAppClientTag, "MqttConnect::OnQuery : query addr ust & natcheck!");
  Query(kSrvMaskP2PApp | kSrvMaskNatCheck, "");
}

void MqttConnect::OnQueryNatCheck() { Query(kSrvMaskNatCheck, "natcheck "); }

void MqttConnect::Query(uint32_t srv_msk, const char* log_prefix) {
  // The answer is kept with what the query carries: the envelope reads these settings at once.
  const auto resource = resource_->Get();
  const uint32_t msg_id = resource ? resource->Query(srv_msk, /*region=*/0,
                                                     WeakCall(this, &MqttConnect::OnResource,
                                                              EntranceQuery::To(resource->url())))
                                   : 0;
  if (msg_id != 0) {
    query_timer_.Cancel();
    KYLogPrintf(kAppClientTag, "MqttConnect::OnQuery : %sget addr info from mst server!",
                log_prefix);
  } else {
    query_timer_.After(kEntranceWaitMs, WeakCall(this, &MqttConnect::OnQuery));
    KYLogPrintf(kAppClientTag, "MqttConnect::OnQuery : %swait find mst server!", log_prefix);
  }
}

void MqttConnect::OnResource(const EntranceQuery& asked, uint32_t code,
                             const SrvResourceInfo& info) {
  if (stopped()) return;
  re_max_time_ = info.re_max_time_;
  re_min_time_ = info.re_min_time_;
  KYLogPrintf(kAppClientTag, "MqttConnect::OnResource re_max_time_ == %d,re_min_time_ == %d",
              static_cast<int>(re_max_time_), static_cast<int>(re_min_time_));
  if (code == 0 || info.srv_info_.empty()) {
    ReQuery(re_min_time_, re_max_time_, /*natcheck_only=*/false);
    return;
  }

  query_timer_.Cancel();
  bool usable = true;
  int index = 0;
  for (const SrvInfo& server : info.srv_info_) {
    KYLogPrintf(kAppClientTag, "MqttConnect::OnResource : info.srv_info_[%d].url_ =========> %s",
                index++, server.url_.substr(0, server.url_.find('?')).c_str());
    if (!UseServer(server, info.timestamp_, asked)) usable = false;
  }

  // A result that leaves us without a link must not be the last word: nothing else would follow.
  const Record record = FindRecord(kUstProtocol);
  if (!usable || (record && !record->link())) {
    ReQuery(re_min_time_, re_max_time_, /*natcheck_only=*/false);
  } else if (!NatCheckServerKnown()) {
    ReQuery(re_min_time_, re_max_time_, /*natcheck_only=*/true);
  }
}

bool MqttConnect::UseServer(const SrvInfo& server, int32_t timestamp, const EntranceQuery& asked) {
  DiscoveredSettings& discovered = AppClientContext::Instance().Discovered();
  const std::string& type = server.server_type_;
  if (type == "natcheck") {
    discovered.WriteAnswer(setting::kNatCheckUrl, server.url_, asked);
    return true;
  }
  if (type != kUstServerType && type != kSecureUstServerType) {
    KYLogPrintf(kAppClientTag, "MqttConnect::OnResource : the type[%s] is not used in this class",
                type.c_str());
    return false;
  }

  const std::string url = server.url_ + "/?" + server.param_;
  discovered.WriteAnswer(setting::kRandKey, std::to_string(timestamp), asked);
  if (StartUst(url, type) != 0) return false;
  discovered.WriteAnswer(setting::kUstUrl, url, asked);
  discovered.WriteAnswer(setting::kSrvType, type, asked);
  if (!server.uri_.empty()) {
    discovered.WriteAnswer(setting::kUstTopic, server.uri_.substr(1), asked);
  }
  return true;
}

void MqttConnect::ReQuery(uint32_t min_ms, uint32_t max_ms, bool natcheck_only) {
  const uint32_t delay = DrawReQueryDelay("MqttConnect", min_ms, max_ms);
  KYLogPrintf(kAppClientTag, "MqttConnect::OnResource : resend_time =========> %u", delay);
  query_timer_.After(
      delay, WeakCall(this, natcheck_only ? &MqttConnect::OnQueryNatCheck : &MqttConnect::OnQuery));
}

}  // namespace zolcloud

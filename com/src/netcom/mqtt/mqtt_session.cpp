#include "netcom/mqtt/mqtt_session.h"

#include "netcom/mqtt/mqtt_session_manager.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

using zolbase::CKYGuard;
using zolbase::KYLogPrintf;

namespace {

constexpr double kKeepaliveMs = MqttSession::kKeepaliveSeconds * 1000.0;

}  // namespace

MqttSession::MqttSession(uint32_t port_id, MqttSettings settings, EventLoopPtr loop,
                         ListenerRef listener, MqttSessionManager* manager, TcpManager* tcp_manager)
    : ProtocolSession(NetComSession(std::move(loop), std::move(listener)), tcp_manager),
      settings_(std::move(settings)),
      manager_(manager) {
  const MqttTlsOptions& tls = settings_.tls;
  descriptor_.port_id = port_id;
  descriptor_.address = settings_.url.host;
  descriptor_.port = settings_.url.port;
  descriptor_.type_mask = settings_.url.tls ? NetComSession::kTls : 0;
  descriptor_.ssl_mask = tls.ssl_mask | kTlsClient;
  descriptor_.client_files = {tls.ca_pathname, tls.cert_pathname, tls.key_pathname};

  MqttClientInit(context_, settings_.client_id.c_str(), settings_.will.has_value());
  context_.send = [this](ByteView packet) { return SendPacket(packet); };
  context_.user_name = settings_.user_name;
  context_.password = settings_.password;
  context_.keepalive = kKeepaliveSeconds;
}

int MqttSession::Init() {
  const CKYGuard guard(mutex_);
  if (!Connect(boost::static_pointer_cast<MqttSession>(shared_from_this()))) return -1;
  state_ = kMqttSessionTcpConnecting;
  return 0;
}

int MqttSession::Publish(const std::string& topic, const std::string& payload) {
  const CKYGuard guard(mutex_);
  if (state_ != kMqttSessionConnectOk) {
    KYLogPrintf(kNetComTag,
                "MqttSession::Publish fail, portid[%x], status_[%d] is not "
                "kMqttSessionConnectOk,kMqttSessionConnectOk is %d",
                descriptor_.port_id, state_, kMqttSessionConnectOk);
    return -1;
  }
  return MqttSendPublish(context_, topic, payload) > 0 ? 0 : -1;
}

int MqttSession::Subscribe(const std::string& topic) {
  const CKYGuard guard(mutex_);
  const auto packet = MakeCounted<CZOLDataBuffer>(0);
  if (state_ != kMqttSessionConnectOk ||
      MqttEncodeSubscribe(context_, {topic}, packet.get()) != 0 || !Queue(packet->Readable())) {
    return -1;
  }
  KYLogPrintf(kNetComTag, "MqttSession::Subscribe portid[%x] topic==================> %s.",
              descriptor_.port_id, topic.c_str());
  return 0;
}

void MqttSession::Stop() {
  KYLogPrintf(kNetComTag, "MqttSession::Stop()");
  const CKYGuard guard(mutex_);
  ForgetUser();
  Shutdown();
}

bool MqttSession::IsHeadComplete(CZOLDataBuffer* received) {
  return MqttPacketLength(received->Readable()).has_value();
}

uint32_t MqttSession::GetPacketLen(CZOLDataBuffer* received) {
  return MqttPacketLength(received->Readable()).value_or(0);
}

MqttSession::State MqttSession::state() {
  const CKYGuard guard(mutex_);
  return state_;
}

int MqttSession::SendPacket(ByteView packet) {
  return Queue(packet) ? static_cast<int>(packet.size()) : -1;
}

void MqttSession::OnResult(IZolNetComSession*, int result) {
  if (result == kConnected) {
    KYLogPrintf(kNetComTag, "MqttSession::OnRslt ==================> Ok .");
    if (!SendFirstFlight()) OnConnectFail(kMqttResultFailed);
  } else if (result == kTlsRejected) {
    KYLogPrintf(kNetComTag, "MqttSession::OnRslt ssl ==================> fail.");
    KYLogPrintf(kNetComTag, "MqttSession::OnTcpConnectSSLError()");
    OnTcpConnectFail(kMqttResultTlsFailed);
  } else {
    KYLogPrintf(kNetComTag, "MqttSession::OnRslt ==================> fail.");
    OnTcpConnectFail(kMqttResultFailed);
  }
}

bool MqttSession::SendFirstFlight() {
  const CKYGuard guard(mutex_);
  if (state_ != kMqttSessionTcpConnecting) return false;

  const auto flight = MakeCounted<CZOLDataBuffer>(0);
  const MqttWill will = settings_.will.value_or(MqttWill{});
  if (MqttEncodeConnect(context_, will.topic.c_str(), will.message.c_str(), flight.get()) != 0) {
    return false;
  }
  if (!settings_.sub_topic.empty()) {
    std::vector<std::string_view> filters{settings_.sub_topic};
    if (!settings_.sub_topic2.empty()) filters.push_back(settings_.sub_topic2);
    if (MqttEncodeSubscribe(context_, filters, flight.get()) != 0) return false;
  }
  if (!settings_.pub_topic.empty() &&
      MqttEncodePublish(settings_.pub_topic, settings_.pub_message, flight.get()) != 0) {
    return false;
  }

  state_ = kMqttSessionAwaitingConnAck;
  answer_timer_ = RunAfter(kAnswerTimeoutMs, &MqttSession::OnConnAckTimeout);
  return Queue(flight->Readable());
}

void MqttSession::OnTcpConnectFail(int result) {
  OnConnectFail(result);
  manager_->Stop(descriptor_.port_id);
}

void MqttSession::OnConnAckTimeout() { OnConnectFail(kMqttResultFailed); }

void MqttSession::OnConnectFail(int result) {
  if (Shutdown()) ReportResult(result);
}

void MqttSession::OnData(IZolNetComSession*, CNETCOMBuffer* data) {
  const auto packet = MqttDecodePacket(data->Readable());
  if (state() == kMqttSessionAwaitingConnAck) {
    OnFirstPacket(packet);
  } else if (packet) {
    OnPacket(*packet);
  } else {
    KYLogPrintf(kNetComTag, "MqttSession::OnData ==================> malformed packet.");
    Close();
  }
}

void MqttSession::OnFirstPacket(const std::optional<MqttPacket>& packet) {
  const bool is_conn_ack = packet && packet->type == MqttPacketType::kConnAck;
  const int result = is_conn_ack ? packet->return_code : kMqttResultFailed;
  if (result != kMqttResultOk) {
    KYLogPrintf(kNetComTag, "MqttSession::OnData ==================> MqttConnectFail.");
    OnConnectFail(result);
  } else if (EnterConnected()) {
    ReportResult(kMqttResultOk);
  }
}

bool MqttSession::EnterConnected() {
  const CKYGuard guard(mutex_);
  if (state_ != kMqttSessionAwaitingConnAck) return false;
  state_ = kMqttSessionConnectOk;
  KYLogPrintf(kNetComTag, "MqttSession::OnData ==================> MqttSessionConnectOk.");
  CancelTimer(answer_timer_);
  keepalive_timer_ = RunAfter(kKeepaliveMs, &MqttSession::OnKeepalive);
  if (!settings_.url.default_topic.empty()) Subscribe(settings_.url.default_topic);
  return true;
}

void MqttSession::OnPacket(const MqttPacket& packet) {
  if (packet.type == MqttPacketType::kPublish) {
    const NetComBufferPtr topic = TerminatedBuffer(packet.topic);
    topic->set_next(TerminatedBuffer(packet.payload));
    if (const auto user = User()) user->OnData(&descriptor_, topic.get());
  } else if (packet.type == MqttPacketType::kSubAck) {
    OnSubAck(packet.packet_id);
  } else if (packet.type == MqttPacketType::kPingResp) {
    const CKYGuard guard(mutex_);
    CancelTimer(answer_timer_);
  }
}

void MqttSession::OnSubAck(uint16_t packet_id) {
  const bool ours = [&] {
    const CKYGuard guard(mutex_);
    return context_.HasUsedPacketId(packet_id);
  }();
  KYLogPrintf(kNetComTag,
              "MqttSession::OnData kMqttSessionSubscribe ==================> Subscribe %s.",
              ours ? "success" : "fail1");
  if (!ours) Close();
}

void MqttSession::OnKeepalive() {
  const CKYGuard guard(mutex_);
  if (state_ != kMqttSessionConnectOk) return;
  KYLogPrintf(kNetComTag, "MqttSession::OnMqttConnectOk ==================> keepalive.");
  const auto ping = MakeCounted<CZOLDataBuffer>(0);
  if (MqttEncodePingReq(ping.get()) == 0) Queue(ping->Readable());
  answer_timer_ = RunAfter(kAnswerTimeoutMs, &MqttSession::Close);
  keepalive_timer_ = RunAfter(kKeepaliveMs, &MqttSession::OnKeepalive);
}

void MqttSession::OnDisConnect(IZolNetComSession*) { Close(); }

void MqttSession::Close() {
  if (Shutdown()) ReportDisConnect();
}

bool MqttSession::Shutdown() {
  const CKYGuard guard(mutex_);
  CancelTimer(answer_timer_);
  CancelTimer(keepalive_timer_);
  Disconnect();
  return std::exchange(state_, kMqttSessionIdle) != kMqttSessionIdle;
}

}  // namespace zolcloud

#include "signalling/app_client_ust.h"

#include <algorithm>
#include <utility>

#include "context/app_client_context.h"
#include "signalling/weak_call.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"
#include "toolkit/text.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;

constexpr char kUstTopic[] = "app/ust/json";

// Whatever interval the server grants, heartbeats neither flood the link nor overflow the timer.
constexpr double kMinHeartbeatMs = 100;
constexpr double kMaxHeartbeatMs = 24 * 3600 * 1000;

constexpr double kRetryStepMs = 10000;
constexpr double kMaxRetryMs = 120000;

constexpr double kNotifyDelayMs = 2000;
// Any more are dropped: the registrations that are due answer them too.
constexpr uint32_t kMaxPendingNotifies = 16;

void LogExpireTime(double millis) {
  KYLogPrintf(kAppClientTag, "ust register ============> Expire time(ms) re_reg=%f.", millis);
}

}  // namespace

AppClientUst::AppClientUst(boost::weak_ptr<ProtocolRegistry> protocols,
                           boost::weak_ptr<P2PListener> listener)
    : protocols_(std::move(protocols)),
      listener_(std::move(listener)),
      loop_(*AppClientContext::Instance().Loop()),
      heartbeat_timer_(loop_),
      retry_timer_(loop_) {
  IMqttSession::SetSessionName(kUstProtocol);
  IMqttSession::SetTopic(kUstTopic);
}

int AppClientUst::OnConnect() {
  loop_.RunInLoop(WeakCall(this, &AppClientUst::OnReg));
  return 0;
}

int AppClientUst::OnDisConnect() {
  loop_.RunInLoop(WeakCall(this, &AppClientUst::OnUnReg));
  heartbeat_timer_.Cancel();
  retry_timer_.Cancel();
  return 0;
}

int AppClientUst::SendMsg(const IRequMsg& request) {
  std::string text;
  request.ToString(text);
  return SendMsg(text);
}

int AppClientUst::OnParse(RespMsgPacket& packet) {
  const std::string& command = packet.header.command;
  if (command == kP2PConnectCommand || command == kDeviceStateCommand ||
      command == kSubDeviceStateCommand) {
    if (const auto listener = listener_.lock()) listener->OnResp(packet);
  } else if (command == kRegisterCommand) {
    const auto* answer = packet.ContentAs<RespMsgContentRegister>();
    if (answer && answer->Succeeded()) {
      OnAccepted(*answer);
    } else {
      OnRefused(answer ? answer->extmsg : "");
    }
  } else if (command == "notify-register") {
    OnNotifyRegister();
  }
  return 0;
}

void AppClientUst::FillRegister(RequMsgHeader& header) {
  FillRequestHeader(header, kRegisterCommand);
}

void AppClientUst::FillHeartbeat(RequMsgHeader& header) { FillRequestHeader(header, "heartbeat"); }

void AppClientUst::FillUnRegister(RequMsgHeader& header) {
  FillBareRequestHeader(header, "unregister");
}

void AppClientUst::OnReg() {
  KYLogPrintf(kAppClientTag, "start register to ust server .");
  RequMsgUstRegister request;
  FillRegister(request.header);
  Send(request);
}

void AppClientUst::OnHeartbeat() {
  KYLogPrintf(kAppClientTag, "start OnHeartbeat to ust server .");
  RequMsgUstRegister request;
  FillHeartbeat(request.header);
  Send(request);
}

void AppClientUst::OnUnReg() {
  KYLogPrintf(kAppClientTag, "AppClientUst::OnUnReg : unregister to ust server .");
  RequMsgUnRegister request;
  FillUnRegister(request.header);
  Send(request);
}

// A request that cannot be published is lost: the next link begins with a registration anyway.
void AppClientUst::Send(const IRequMsg& request) {
  if (const auto protocols = protocols_.lock()) protocols->SendUstMsg(request);
}

void AppClientUst::OnAccepted(const RespMsgContentRegister& answer) {
  refusals_ = 0;
  retry_timer_.Cancel();
  const double expire = zolbase::LeadingNumber<int32_t>(answer.expire).value_or(0);
  KYLogPrintf(kAppClientTag, "ust register ============> ok re_reg=%f.", expire);
  if (answer.heartbeat_interval > 0) {
    heartbeat_timer_.Every(std::clamp(answer.heartbeat_interval, kMinHeartbeatMs, kMaxHeartbeatMs),
                           WeakCall(this, &AppClientUst::OnHeartbeat));
  } else {
    heartbeat_timer_.Cancel();
  }
  if (expire != 0) LogExpireTime(expire);
}

// The heartbeats of an earlier registration go on meanwhile.
void AppClientUst::OnRefused(const std::string& reason) {
  const double delay = std::min(++refusals_ * kRetryStepMs, kMaxRetryMs);
  KYLogPrintf(kAppClientTag, "ust register ============> fail : %s .", reason.c_str());
  LogExpireTime(delay);
  retry_timer_.After(delay, WeakCall(this, &AppClientUst::OnReg));
}

void AppClientUst::OnNotifyRegister() {
  if (pending_notifies_ == kMaxPendingNotifies) return;
  ++pending_notifies_;
  loop_.RunAfter(kNotifyDelayMs, WeakCall(this, &AppClientUst::OnNotifiedReg));
}

void AppClientUst::OnNotifiedReg() {
  --pending_notifies_;
  OnReg();
}

}  // namespace zolcloud

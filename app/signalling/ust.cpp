#include "signalling/ust.h"

#include <utility>

#include "context/app_client_context.h"
#include "netcom/data_buffer.h"
#include "netcom/event_loop.h"
#include "platform/console.h"
#include "signalling/log_mask.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

using zolbase::KYLogPrintf;

constexpr int32_t kMaxLoggedPayload = 4096;

}  // namespace

int INetWork::SendMsg(const IRequMsg&) {
  platform::WriteStandardOutput("INetWork::SendMsg is not overwrite !\n");
  return 0;
}

int INetWork::OnParse(RespMsgPacket&) {
  platform::WriteStandardOutput("IParseNotify::OnParse is not overwrite !\n");
  return 0;
}

Ust::Ust(boost::shared_ptr<INetWork> listener, EventLoop& loop)
    : listener_(std::move(listener)), loop_(loop) {}

int Ust::Send(const IRequMsg& request) { return listener_->SendMsg(request); }

int Ust::OnRecvJson(CNETCOMBuffer* message) {
  loop_.RunInLoop(
      [listener = listener_, kept = NetComBufferPtr(message)] { OnParseJson(*listener, *kept); });
  return 0;
}

void Ust::OnParseJson(INetWork& listener, CNETCOMBuffer& message) {
  KYLogPrintf(kAppClientTag, "Ust::OnParseJson : data from ust");
  const CNETCOMBuffer* payload = message.next();
  if (message.length() == 0 || !payload || payload->length() == 0) return;

  const std::string topic(message.Readable().AsText());
  const std::string_view text = payload->Readable().AsText();
  if (payload->length() <= kMaxLoggedPayload) {
    KYLogPrintf(kAppClientTag, "Ust::OnParseJson : from topic:%s msg:%s msglen:%d", topic.c_str(),
                MaskSessionFlag(text).c_str(), payload->length());
  } else {
    KYLogPrintf(kAppClientTag, "Ust::OnParseJson : from topic:%s msglen:%d", topic.c_str(),
                payload->length());
  }

  RespMsgPacket packet;
  packet.ParseJson(text);
  listener.OnParse(packet);
}

int RegisterUstProtocol(ProtocolRegistry& registry, boost::shared_ptr<INetWork> client) {
  EventLoop& loop = *AppClientContext::Instance().Loop();
  return registry.Add(kUstProtocol, std::make_unique<Ust>(std::move(client), loop));
}

}  // namespace zolcloud

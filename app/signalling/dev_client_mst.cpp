#include "signalling/dev_client_mst.h"

#include <utility>

#include "context/settings.h"
#include "netcom/data_buffer.h"
#include "signalling/mst_message.h"
#include "signalling/weak_call.h"

namespace zolcloud {
namespace {

constexpr double kReplyMs = 10000;
constexpr uint32_t kFirstErrorStatus = 300;

}  // namespace

DevClientMst::DevClientMst(QueryCallback on_query, FinishCallback on_finish, uint32_t msg_id)
    : on_query_(std::move(on_query)), on_finish_(std::move(on_finish)), msg_id_(msg_id) {}

int DevClientMst::Start(const std::string& address, const Url& url, std::string envelope) {
  body_ = std::move(envelope);
  host_ = url.host;
  exchange_.Open(address, url, ReadTlsFiles(), ReadTlsMode(), weak_from_this(),
                 WeakCall(this, &DevClientMst::OnFail));
  return 0;
}

void DevClientMst::OnResult(IZolNetComSession*, int result) {
  result == 0 ? SendRequest() : OnFail();
}

void DevClientMst::SendRequest() {
  exchange_.Send("/mst/query", "application/xml;charset=utf-8", host_.c_str(), body_, kReplyMs);
}

void DevClientMst::OnData(IZolNetComSession*, IZolNetComHttpHeadParse*, CNETCOMBuffer* body) {
  // The session is never used again, so it does not wait for the server to close it.
  if (body) OnFinish(msg_id_, DecodeMstReply(body->Readable().AsText()), 0);
}

void DevClientMst::OnDisConnect(IZolNetComSession* session) {
  session->GetState() >= kFirstErrorStatus ? OnFail() : OnFinish(0, {}, 0);
}

void DevClientMst::OnFail() { OnFinish(0, {}, -1); }

void DevClientMst::OnFinish(uint32_t code, const SrvResourceInfo& info, int result) {
  const auto self = shared_from_this();  // the finish callback drops the owner's reference
  exchange_.Close();
  on_query_(code, info);
  on_finish_(msg_id_, result);
}

}  // namespace zolcloud

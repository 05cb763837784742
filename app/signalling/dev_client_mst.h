#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "netcom/net_com_session.h"
#include "signalling/http_exchange.h"
#include "signalling/srv_resource_info.h"

namespace zolcloud {

// One query to the entrance server over a session of its own. It ends once: with the query
// callback and then the finish callback. Owned by a shared pointer; dropping it ends the query in
// silence. Base loop only.
class DevClientMst : public ZolNetComListener, public boost::enable_shared_from_this<DevClientMst> {
 public:
  // The result is -1 when the address is of no use: no connection, no reply in time, or a status
  // of 300 or more. Otherwise it is 0, even when the server hung up without a reply.
  using FinishCallback = std::function<void(uint32_t msg_id, int result)>;

  DevClientMst(QueryCallback on_query, FinishCallback on_finish, uint32_t msg_id);

  // Sends the envelope to the server of the URL, at one of its addresses. Returns 0.
  int Start(const std::string& address, const Url& url, std::string envelope);

  using ZolNetComListener::OnData;
  void OnResult(IZolNetComSession* session, int result) override;
  void OnData(IZolNetComSession* session, IZolNetComHttpHeadParse* head,
              CNETCOMBuffer* body) override;
  void OnDisConnect(IZolNetComSession* session) override;

 private:
  void SendRequest();
  void OnFail();
  void OnFinish(uint32_t code, const SrvResourceInfo& info, int result);

  const QueryCallback on_query_;
  const FinishCallback on_finish_;
  const uint32_t msg_id_;
  std::string body_;
  std::string host_;
  HttpExchange exchange_;
};

}  // namespace zolcloud

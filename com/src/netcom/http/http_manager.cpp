#include "netcom/http/http_manager.h"

#include <boost/make_shared.hpp>

#include "netcom/http/http_session.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

using zolbase::KYLogPrintf;

HttpManager::~HttpManager() {
  for (const auto& [port_id, session] : sessions_.TakeAll()) session->Stop();
}

uint32_t HttpManager::CreateSession(NetComSession descriptor) {
  const auto session = sessions_.Add([&](uint32_t port_id) {
    descriptor.port_id = port_id;
    return boost::make_shared<HttpSession>(std::move(descriptor), tcp_manager_);
  });
  session->Open();
  return session->port_id();
}

int HttpManager::SetHead(uint32_t port_id, const char* url, const char* content_type,
                         const char* host, const char* extra_line) {
  const auto session = sessions_.Find(port_id);
  if (!session) {
    KYLogPrintf(kNetComTag, "HttpManager::SetHead fail : not find port id .. portid[%x]", port_id);
    return -1;
  }
  session->SetHead(url, content_type, host, extra_line);
  return 0;
}

int HttpManager::SendData(uint32_t port_id, const void* body, size_t length) {
  KYLogPrintf(kNetComTag, "portid = %d\n", static_cast<int>(port_id));
  const auto session = sessions_.Find(port_id);
  if (!session) {
    KYLogPrintf(kNetComTag, "HttpManager::SendData fail : not find port id .. portid[%x]", port_id);
    return -1;
  }
  return session->SendData(ByteView(body, body ? length : 0));
}

int HttpManager::DeleteSession(uint32_t port_id) {
  const auto session = sessions_.Take(port_id);
  if (!session) {
    KYLogPrintf(kNetComTag, "HttpManager::DeleteSession fail : not find port id .. portid[%x]\n",
                port_id);
    return -1;
  }
  session->Stop();
  return 0;
}

}  // namespace zolcloud

#include "netcom/mqtt/mqtt_session_manager.h"

#include <boost/make_shared.hpp>

#include "netcom/mqtt/mqtt_session.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {

MqttSessionManager::~MqttSessionManager() {
  for (const auto& [port_id, session] : sessions_.TakeAll()) session->Stop();
}

uint32_t MqttSessionManager::Start(const std::string& url, ListenerRef listener,
                                   const MqttOptions& options) {
  zolbase::KYLogPrintf(kNetComTag, "int MqttSession::Init(const std::string &url)\n");
  auto settings = ReadMqttSettings(url, options);
  if (!settings) return 0;

  // It is in the table before it connects, where its listener and its own failure will look for it.
  const auto session = sessions_.Add([&](uint32_t port_id) {
    return boost::make_shared<MqttSession>(port_id, std::move(*settings), loop_,
                                           std::move(listener), this, tcp_manager_);
  });
  if (session->Init() != 0) {
    sessions_.Take(session->port_id());
    return 0;
  }
  zolbase::KYLogPrintf(kNetComTag, "MqttSession::Start()");
  return session->port_id();
}

int MqttSessionManager::Stop(uint32_t port_id) {
  const auto session = sessions_.Take(port_id);
  if (!session) return -1;
  session->Stop();
  return 0;
}

int MqttSessionManager::Publish(uint32_t port_id, const std::string& topic,
                                const std::string& payload) {
  const auto session = sessions_.Find(port_id);
  return session ? session->Publish(topic, payload) : -1;
}

int MqttSessionManager::Subscribe(uint32_t port_id, const std::string& topic) {
  const auto session = sessions_.Find(port_id);
  return session ? session->Subscribe(topic) : -1;
}

}  // namespace zolcloud

#pragma once

#include <cstdint>
#include <string>

#include "netcom/mqtt/mqtt_options.h"
#include "netcom/net_com_session.h"
#include "netcom/session_table.h"

namespace zolcloud {

class MqttSession;
class TcpManager;

// What a session reports to OnResult. A broker's refusal comes as its own code, 1 to 5.
constexpr int kMqttResultOk = 0;
constexpr int kMqttResultFailed = -1;     // no connection, or no CONNACK within 10 s
constexpr int kMqttResultTlsFailed = -2;  // a TLS protocol error or a rejected certificate
constexpr int kMqttResultBadCredentials = 4;

// Owns the MQTT 3.1 client sessions, by port id. Any thread, also from a callback. No operation
// calls a listener or waits for the loop, so callers may hold their own locks.
//
// A session's listener hears, always on the loop and never inside a call to this class:
//   OnResult(code)   once, with one of the codes above;
//   OnData(topic)    for each message; topic->next() is the payload, and a zero follows each;
//   OnDisConnect     once: the peer closed, broke the protocol or did not answer a ping. A peer
//                    that closes before its CONNACK gives this in place of OnResult.
// A session that never got its TCP or TLS connection removes itself after OnResult. Any other
// stays until Stop.
class MqttSessionManager {
 public:
  MqttSessionManager(EventLoopPtr loop, TcpManager* tcp_manager)
      : loop_(std::move(loop)), tcp_manager_(tcp_manager) {}
  ~MqttSessionManager();

  // Starts the connect to "mqtt[s]://host[:port]/path?options" and returns the port id. 0, with no
  // report, for a bad URL, credentials that cannot be decrypted or a connect that cannot start.
  // From a thread other than the loop's, the listener may hear the result before this returns.
  uint32_t Start(const std::string& url, ListenerRef listener, const MqttOptions& options = {});

  // Drops the connection without a DISCONNECT, so the broker publishes the will. No callback begins
  // after this. -1 for an unknown port id.
  int Stop(uint32_t port_id);

  // Both work at QoS 0 and return 0 once the packet is queued; -1 for an unknown port id, a session
  // that is not connected or a packet that could not be queued.
  int Publish(uint32_t port_id, const std::string& topic, const std::string& payload);
  int Subscribe(uint32_t port_id, const std::string& topic);

 private:
  const EventLoopPtr loop_;
  TcpManager* const tcp_manager_;
  PortIdCounter ids_;
  SessionTable<MqttSession> sessions_{PortKind::kMqttSession, &ids_};
};

}  // namespace zolcloud

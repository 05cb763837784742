#pragma once

#include <optional>
#include <string>

#include "netcom/mqtt/mqtt_codec.h"
#include "netcom/mqtt/mqtt_settings.h"
#include "netcom/protocol_session.h"

namespace zolcloud {

class MqttSessionManager;

// One connection to a broker: logs in, keeps the link alive, publishes and subscribes.
// MqttSessionManager describes the operations, which any thread may call, and what the user hears.
class MqttSession : public ProtocolSession, public ZolPacketMode {
 public:
  static constexpr uint16_t kKeepaliveSeconds = 30;
  static constexpr double kAnswerTimeoutMs = 10000;  // for a CONNACK and for a PINGRESP

  MqttSession(uint32_t port_id, MqttSettings settings, EventLoopPtr loop, ListenerRef listener,
              MqttSessionManager* manager, TcpManager* tcp_manager);

  // Starts the connect. 0, or -1 with no report.
  int Init();
  int Publish(const std::string& topic, const std::string& payload);
  int Subscribe(const std::string& topic);
  void Stop();

 private:
  // The numbers appear in the log.
  enum State {
    kMqttSessionIdle = 0,
    kMqttSessionTcpConnecting = 1,
    kMqttSessionAwaitingConnAck = 4,
    kMqttSessionConnectOk = 5,
  };

  bool IsHeadComplete(CZOLDataBuffer* received) override;
  uint32_t GetPacketLen(CZOLDataBuffer* received) override;

  using ZolNetComListener::OnData;
  void OnResult(IZolNetComSession* connection, int result) override;
  void OnData(IZolNetComSession* connection, CNETCOMBuffer* data) override;
  void OnDisConnect(IZolNetComSession* connection) override;

  State state();
  int SendPacket(ByteView packet);
  bool SendFirstFlight();
  void OnTcpConnectFail(int result);
  void OnFirstPacket(const std::optional<MqttPacket>& packet);
  bool EnterConnected();
  void OnConnAckTimeout();
  void OnConnectFail(int result);
  void OnPacket(const MqttPacket& packet);
  void OnSubAck(uint16_t packet_id);
  void OnKeepalive();
  void Close();
  // Drops the connection and the timers. False when that had been done before.
  bool Shutdown();

  const MqttSettings settings_;
  MqttSessionManager* const manager_;

  // Guarded by mutex_.
  State state_ = kMqttSessionIdle;
  MqttClientContext context_;
  InvokeTimerPtr answer_timer_;  // runs while a CONNACK or a PINGRESP is due
  InvokeTimerPtr keepalive_timer_;
};

}  // namespace zolcloud

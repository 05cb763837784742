#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/connection.h"

namespace support {

struct MqttPacket {
  uint8_t first_byte = 0;
  std::string rest;  // what follows the remaining length
};

// The next packet; empty when the connection gives up.
std::optional<MqttPacket> ReadMqttPacket(Connection& connection);
// The bytes of a QoS 0 PUBLISH.
std::string MqttPublishBytes(const std::string& topic, const std::string& payload);

// A blocking MQTT 3.1 client over plain TCP, at QoS 0 and without keepalive, that shares no code
// with the library. Subscribe and Receive belong to one thread; any thread may do the rest.
class MqttClient {
 public:
  struct Message {
    std::string topic;
    std::string payload;
  };

  // Connects to a port of 127.0.0.1. Null when the broker is not there or does not accept us.
  static std::unique_ptr<MqttClient> Connect(uint16_t port, const std::string& client_id,
                                             const std::string& user = {},
                                             const std::string& password = {});

  explicit MqttClient(std::unique_ptr<Connection> connection);

  // Returns once the broker has acknowledged it.
  bool Subscribe(const std::string& filter);
  bool Publish(const std::string& topic, const std::string& payload);
  // The next message; empty when none comes within the limit or the connection has ended.
  std::optional<Message> Receive(std::chrono::milliseconds limit = kPatience);
  // For the receiving thread: whether the connection has ended.
  bool ended() const { return connection_->ended(); }
  // Ends the connection, which wakes a blocked Receive.
  void Shutdown() { connection_->Shutdown(); }

 private:
  bool Send(const std::string& packet);
  // Reads one packet and keeps it if it is a message. Returns its type, or 0 for none.
  int ReadOne();

  const std::unique_ptr<Connection> connection_;
  std::mutex send_mutex_;  // keeps packets whole
  std::deque<Message> received_;
};

}  // namespace support

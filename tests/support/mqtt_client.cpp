#include "support/mqtt_client.h"

namespace support {
namespace {

using namespace std::string_literals;

constexpr int kPublishType = 3;
constexpr int kSubAckType = 9;

std::string Field(const std::string& text) {
  return std::string{static_cast<char>(text.size() / 256), static_cast<char>(text.size())} + text;
}

std::string Packet(char first_byte, const std::string& rest) {
  std::string head(1, first_byte);
  size_t length = rest.size();
  for (; length >= 128; length /= 128) head += static_cast<char>(length % 128 + 128);
  return head + static_cast<char>(length) + rest;
}

}  // namespace

std::optional<MqttPacket> ReadMqttPacket(Connection& connection) {
  const std::string first = connection.Read(1);
  if (first.empty()) return std::nullopt;
  size_t length = 0;
  for (size_t weight = 1;; weight *= 128) {
    const std::string digit = connection.Read(1);
    if (digit.empty()) return std::nullopt;
    length += (digit[0] & 127) * weight;
    if (!(digit[0] & 128)) break;
  }
  MqttPacket packet{static_cast<uint8_t>(first[0]), connection.Read(length)};
  if (packet.rest.size() != length) return std::nullopt;
  return packet;
}

std::string MqttPublishBytes(const std::string& topic, const std::string& payload) {
  return Packet('\x30', Field(topic) + payload);
}

std::unique_ptr<MqttClient> MqttClient::Connect(uint16_t port, const std::string& client_id,
                                                const std::string& user,
                                                const std::string& password) {
  auto connection = Connection::Dial(port);
  if (!connection) return nullptr;
  const char flags = user.empty() ? '\x02' : '\xc2';
  const std::string login = user.empty() ? "" : Field(user) + Field(password);
  connection->Write(
      Packet('\x10', Field("MQIsdp") + '\x03' + flags + "\0\0"s + Field(client_id) + login));
  if (connection->Read(4) != "\x20\x02\0\0"s) return nullptr;
  return std::make_unique<MqttClient>(std::move(connection));
}

MqttClient::MqttClient(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

bool MqttClient::Subscribe(const std::string& filter) {
  if (!Send(Packet('\x82', "\0\x01"s + Field(filter) + '\0'))) return false;
  while (const int type = ReadOne()) {
    if (type == kSubAckType) return true;
  }
  return false;
}

bool MqttClient::Publish(const std::string& topic, const std::string& payload) {
  return Send(MqttPublishBytes(topic, payload));
}

std::optional<MqttClient::Message> MqttClient::Receive(std::chrono::milliseconds limit) {
  while (received_.empty()) {
    if (!connection_->WaitReadable(limit) || ReadOne() == 0) return std::nullopt;
  }
  Message message = std::move(received_.front());
  received_.pop_front();
  return message;
}

bool MqttClient::Send(const std::string& packet) {
  const std::lock_guard lock(send_mutex_);
  return connection_->Write(packet);
}

int MqttClient::ReadOne() {
  const auto packet = ReadMqttPacket(*connection_);
  if (!packet) return 0;
  const int type = packet->first_byte >> 4;
  if (type == kPublishType) {
    const std::string& rest = packet->rest;
    const size_t length = static_cast<uint8_t>(rest.at(0)) * 256 + static_cast<uint8_t>(rest.at(1));
    received_.push_back({rest.substr(2, length), rest.substr(2 + length)});
  }
  return type;
}

}  // namespace support

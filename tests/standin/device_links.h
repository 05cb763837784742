#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "standin/device_transport.h"

namespace standin {

// What the sessions of one device share.
struct DeviceState {
  DeviceOptions options;
  std::map<int, uint16_t> channels;  // to the port of the channel's server
  bool refuse_links = false;
  DeviceStats stats;
};

// The links of one session: speaks the link protocol over the session's transport, and joins each
// link to its channel's server. The device's thread only.
class DeviceLinks final : private DeviceTransport::User {
 public:
  using Output = std::function<void(zolcloud::ByteView datagram)>;

  DeviceLinks(DeviceState& device, uint32_t conv, Output output);
  ~DeviceLinks();

  // True when the datagram carries stream data.
  bool Input(zolcloud::ByteView datagram) { return transport_->Input(datagram); }
  // Adds the sockets whose readiness calls for a Pump.
  void Watch(std::vector<pollfd>& watched) const;
  // Moves whatever can move, in both directions.
  void Pump();
  bool SendOversizedMessage() { return transport_->SendOversizedMessage(); }

 private:
  struct Link {
    uint32_t stream = 0;
    uint32_t client_id = 0;
    uint32_t own_id = 0;
    int fd = -1;
    uint32_t sent_packets = 0;
    uint32_t received_packets = 0;
    zolcloud::Bytes to_server = {};
    bool client_closed = false;
    bool server_closed = false;
    std::optional<std::chrono::steady_clock::time_point> shut_down_at = {};
  };

  void SendDatagram(zolcloud::ByteView datagram) override { output_(datagram); }
  bool CanReceive(uint32_t stream) const override;
  void OnBytes(uint32_t stream, zolcloud::ByteView bytes) override;
  void OnStreamClosed(uint32_t stream) override;

  // Each is false for a packet that breaks the format.
  bool OnPacket(uint32_t stream, zolcloud::ByteView packet);
  bool OnConnect(uint32_t stream, zolcloud::ByteView packet);
  bool OnData(Link& link, zolcloud::ByteView packet);

  bool WantsToRead(const Link& link) const;
  void ReadFromServer(Link& link);
  static void WriteToServer(Link& link);
  static bool IsFinished(const Link& link);
  void Drop(const Link& link);

  DeviceState& device_;
  const Output output_;
  const std::unique_ptr<DeviceTransport> transport_;
  std::map<uint32_t, zolcloud::Bytes> unparsed_;  // by stream
  std::list<Link> links_;
  uint32_t next_link_id_ = 0x70000001;  // the client looks ours up among its own, so none is alike
  zolcloud::Bytes packet_;
};

}  // namespace standin

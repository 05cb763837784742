#pragma once

#include <cstdint>

namespace zolcloud {

// Where a logic connection's datagrams come from and go to. The module only carries and compares
// these values.
struct RbUdpPeer {
  uint32_t socket = 0;
  uint32_t address = 0;  // IPv4, in host order
  uint16_t port = 0;

  bool operator==(const RbUdpPeer& other) const {
    return socket == other.socket && address == other.address && port == other.port;
  }
};

// What a reliable-UDP module tells its owner.
struct RbUdpEvent {
  enum Type : uint32_t {
    kAccepted = 1,
    kClosed = 2,
    kDataAvailable = 3,
    kConnectResult = 4,
    kSendSpace = 5,
  };
  // kBytesMissing is of kClosed: the peer's stream is cut rather than ended. Either bytes that the
  // peer sent are known to be missing, or the peer fell silent, which never proves a stream whole.
  enum Result : uint32_t { kConnected = 0, kNoAnswer = 2, kBytesMissing = 3 };

  Type type{};
  uint32_t connection_id = 0;
  RbUdpPeer peer;
  bool option = false;         // of kAccepted: the option bit of the peer's request
  Result result = kConnected;  // of kConnectResult and kClosed
};

}  // namespace zolcloud

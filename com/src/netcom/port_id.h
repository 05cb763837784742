#pragma once

#include <atomic>
#include <cstdint>

namespace zolcloud {

// A port id names a session or a listening port: its kind in the top byte, a count below.
enum class PortKind : uint32_t {
  kTcpListen = 0x03,
  kTcpSession = 0x04,
  kHttpSession = 0x06,
  kMqttSession = 0x08,
};

// A manager's source of port ids, which are never 0. Any thread.
class PortIdCounter {
 public:
  uint32_t Next(PortKind kind) { return static_cast<uint32_t>(kind) << 24 | (++count_ & 0xFFFFFF); }

 private:
  std::atomic<uint32_t> count_{0};
};

}  // namespace zolcloud

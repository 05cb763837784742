#pragma once

#include <cstdint>

namespace zolcloud {

// The KCP parameters of one device's link, with the built-in defaults. The values may come from a
// peer: the link layer checks them before it applies them.
struct KcpParam {
  static constexpr int32_t kNormal = 0;
  static constexpr int32_t kFast = 1;
  static constexpr int32_t kCustom = 2;

  int32_t mode = kNormal;
  int32_t sndwnd = 128;  // segments
  int32_t rcvwnd = 128;  // segments

  // Applied in custom mode only.
  int32_t nodelay = 0;
  int32_t interval = 10;   // milliseconds between updates
  int32_t resend = 0;      // skipping acknowledgements that trigger a fast resend
  int32_t nc = 1;          // 1 turns congestion control off
  int32_t rto = 0;         // least retransmission time-out in milliseconds; 0 keeps the core's
  int32_t fastresend = 0;  // replaces resend; 0 keeps it

  int32_t mtu = 0;  // bytes; 0 keeps the transport's
};

}  // namespace zolcloud

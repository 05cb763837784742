#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "toolkit/bytes.h"

namespace zolcloud::kcp {

enum class Command : uint8_t {
  kPush = 81,        // data
  kAck = 82,         // echoes the sn and ts of one data segment
  kWindowAsk = 83,   // probes a closed window
  kWindowTell = 84,  // answers the probe, or announces a reopened window
};

// The head of a KCP segment, little-endian on the wire. `len` bytes of data follow it, and several
// segments may share a datagram.
struct SegmentHead {
  static constexpr size_t kSize = 24;

  uint32_t conv = 0;
  Command cmd = Command::kPush;
  uint8_t frg = 0;   // fragments of the message that follow this one
  uint16_t wnd = 0;  // the sender's free receive window, in segments
  uint32_t ts = 0;   // milliseconds on the data sender's clock
  uint32_t sn = 0;
  uint32_t una = 0;  // the sender has received every sn before this one
  uint32_t len = 0;
};

// Writes the SegmentHead::kSize bytes at `out`.
inline void EncodeSegmentHead(const SegmentHead& head, uint8_t* out) {
  StoreLe32(out, head.conv);
  out[4] = static_cast<uint8_t>(head.cmd);
  out[5] = head.frg;
  StoreLe16(out + 6, head.wnd);
  StoreLe32(out + 8, head.ts);
  StoreLe32(out + 12, head.sn);
  StoreLe32(out + 16, head.una);
  StoreLe32(out + 20, head.len);
}

// Nothing when less than a head is left. The caller checks the fields.
inline std::optional<SegmentHead> DecodeSegmentHead(ByteView bytes) {
  if (bytes.size() < SegmentHead::kSize) return std::nullopt;
  const uint8_t* in = bytes.data();
  return SegmentHead{LoadLe32(in),      Command{in[4]},   in[5],
                     LoadLe16(in + 6),  LoadLe32(in + 8), LoadLe32(in + 12),
                     LoadLe32(in + 16), LoadLe32(in + 20)};
}

}  // namespace zolcloud::kcp

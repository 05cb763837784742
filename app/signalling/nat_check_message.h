#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/bytes.h"

namespace zolcloud {

// The two phases of a NAT check, by the command that their probes and replies carry.
enum class NatPhase : uint32_t { kFirst = 0x110001, kSecond = 0x110002 };

struct NatReply {
  NatPhase phase = NatPhase::kFirst;
  uint32_t connection_id = 0;
  uint32_t sub_type = 0;  // in the first phase: 1, 2 or 3

  // Where the probe came from, in sub-type 1 and in the second phase.
  std::string public_ip;
  uint16_t public_port = 0;

  // In sub-type 1.
  std::string server_ip;
  uint16_t server_port = 0;
};

Bytes EncodeNatProbe(NatPhase phase, uint32_t connection_id);

// Takes a whole datagram. Nothing when it is no NAT-check reply, or ends before its fields do.
std::optional<NatReply> DecodeNatReply(ByteView datagram);

}  // namespace zolcloud

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/bytes.h"

namespace zolcloud {

// The ways to a device: its public address, a relay, and its addresses in its own LAN.
enum P2PTestTpye : uint32_t { kTestP2P = 0, kTestTrans = 1, kTestLan = 2 };
inline constexpr size_t kTestTypes = 3;

// The datagram that tests a path and keeps it alive. An answer is the peer's copy with the response
// flag set, so "receiver" and "sender" always refer to the datagram that was answered.
struct PathTest {
  static constexpr uint32_t kCommand = 0x120002;
  static constexpr size_t kSize = 164;
  static constexpr size_t kMaxAddressLength = 15;  // a longer address is sent cut

  // Test ids beyond the P2PTestTpye values.
  static constexpr uint32_t kCurrentPathId = 100;  // plus the path's type
  static constexpr uint32_t kKeepAliveId = 200;

  std::string session_flag;
  uint32_t receiver_session_id = 0;
  uint32_t sender_session_id = 0;
  std::string dest_ip;  // tests only, like the port and the nonce
  uint16_t dest_port = 0;
  uint32_t test_id = 0;
  uint16_t nonce = 0;
  uint32_t stamp = 0;  // tests: a counter; keepalives: the time

  // Read, and always sent as 0.
  int version = 0;  // the device's protocol version
  bool is_answer = false;
  uint32_t result = 0;  // not 0 in an answer: the device ends the session
  bool ignore = false;  // an answer that does not count
};

Bytes EncodePathTest(const PathTest& test);
// Takes a whole datagram. Nothing when it is short or of another type.
std::optional<PathTest> DecodePathTest(ByteView datagram);

}  // namespace zolcloud

// One datagram, as a NAT-check reply and as a path test.

#include <tuple>

#include "harness.h"
#include "p2p/path_test_message.h"
#include "signalling/nat_check_message.h"
#include "udp/message_head.h"

namespace zolcloud {
namespace {

// What survives encoding, which keeps room for a zero behind each text.
auto SentFields(const PathTest& test) {
  return std::tuple(test.session_flag.substr(0, 63), test.receiver_session_id,
                    test.sender_session_id, test.dest_ip.substr(0, PathTest::kMaxAddressLength),
                    test.dest_port, test.test_id, test.nonce, test.stamp);
}

}  // namespace

void fuzz::Run(ByteView input) {
  const auto reply = DecodeNatReply(input);
  if (reply) {
    FUZZ_CHECK(reply->phase == NatPhase::kFirst || reply->phase == NatPhase::kSecond);
    FUZZ_CHECK(reply->public_ip.size() <= 16);
    FUZZ_CHECK((reply->public_ip + reply->server_ip).find('\0') == std::string::npos);
  }

  const auto test = DecodePathTest(input);
  if (!test) return;
  FUZZ_CHECK(!reply);
  const auto again = DecodePathTest(EncodePathTest(*test));
  FUZZ_CHECK(again && SentFields(*again) == SentFields(*test));
  const auto answer = DecodePathTest(EchoAppDatagram(input));
  FUZZ_CHECK(answer && answer->is_answer && SentFields(*answer) == SentFields(*test));
}

}  // namespace zolcloud

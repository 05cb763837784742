// The stand-in device's own reliable-UDP transport, on the wire.

#include "standin/strict_rb_udp_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.h"

namespace zolcloud {
namespace {

using support::SeededBytes;
using testing::ElementsAre;
using testing::IsEmpty;

enum : uint16_t {
  kAck = 0x0900,
  kData = 0x1900,
  kSyn = 0x4100,
  kFinAck = 0x8900,
};

// What the host sends, with a checksum of the test's own.
struct Head {
  uint32_t receiver, sender, sequence, ack;
  uint16_t flags;
};

uint16_t Checksum(const uint8_t* p) {
  uint32_t sum = 0;
  for (int at = 0; at < 28; at += 2) sum += at == 24 ? 0 : LoadLe16(p + at);
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

Bytes Datagram(const Head& head, size_t payload = 0) {
  Bytes datagram(28 + payload, 0x5C);
  uint8_t* p = datagram.data();
  StoreLe32(p, 0xFFABEFC1);
  StoreLe32(p + 4, head.receiver);
  StoreLe32(p + 8, head.sender);
  StoreLe32(p + 12, head.sequence);
  StoreLe32(p + 16, head.ack);
  StoreLe16(p + 20, head.flags);
  StoreLe16(p + 22, 0);
  StoreLe16(p + 26, static_cast<uint16_t>(datagram.size()));
  StoreLe16(p + 24, Checksum(p));
  return datagram;
}

// A head written out by hand, and the payload behind it.
Bytes Hex(std::string_view head, ByteView payload = {}) {
  Bytes datagram = support::Hex(head);
  datagram.insert(datagram.end(), payload.begin(), payload.end());
  return datagram;
}

class Peer : public standin::DeviceTransport::User {
 public:
  // What the transport has sent since the last call.
  std::vector<Bytes> Sent() { return std::exchange(sent_, {}); }

  void SendDatagram(ByteView datagram) override {
    sent_.emplace_back(datagram.begin(), datagram.end());
  }
  bool CanReceive(uint32_t) const override { return true; }
  void OnBytes(uint32_t, ByteView bytes) override {
    received.insert(received.end(), bytes.begin(), bytes.end());
  }
  void OnStreamClosed(uint32_t stream) override { closed.push_back(stream); }

  Bytes received;
  std::vector<uint32_t> closed;

 private:
  std::vector<Bytes> sent_;
};

constexpr uint32_t kHost = 0x01000000;  // the host's id, which each of its modules starts again
constexpr uint32_t kFirst = 0x01000000;

class StrictRbUdpTransportTest : public testing::Test {
 protected:
  // A connection from the host, up to its third handshake packet.
  void Open() {
    device.Input(Datagram({0, kHost, 0, 0, kSyn}));
    device.Input(Datagram({kFirst, kHost, 1, 1, kAck}));
    peer.Sent();
  }

  // The clock stands still: nothing is sent again while a test looks.
  uint32_t now_ = 100000;
  standin::StrictRbUdpTransport::Clock clock_ = [this] { return now_; };
  Peer peer;
  standin::StrictRbUdpTransport device{peer, {}, clock_};
};

TEST(StrictRbUdpHeadChecksum, IsTheFoldedComplementOfTheHeadsWordsWithoutItsOwn) {
  const struct {
    const char* head;
    uint16_t checksum;
  } cases[] = {
      // 0xEFC1 + 0xFFAB + 0x001C = 0x1EF88, folded to 0xEF89.
      {"c1efabff 00000000 00000000 00000000 00000000 0000 0000 0000 1c00", 0x1076},
      {"c1efabff 00000000 00000000 00000000 00000000 0000 0000 ffff 1c00", 0x1076},
      // The sum 0x2FFFF folds to 0x10001, which takes a second fold to 0x0002.
      {"c1efabff ffff7810 00000000 00000000 00000000 0000 0000 0000 1c00", 0xFFFD},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(standin::StrictRbUdpTransport::HeadChecksum(support::Hex(row.head)), row.checksum)
        << row.head;
  }
}

TEST_F(StrictRbUdpTransportTest, AnswersASynOnceForEachPeerIdAndDropsWhatItCannotTrust) {
  Bytes syn = Datagram({0, kHost, 0, 0, kSyn});
  device.Input(syn);
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 00000000 01000000"
                                           "0049 ffff 74c5 1c00")));
  // Another module of the host starts its ids again, and meets the connection of the first.
  device.Input(syn);
  EXPECT_THAT(peer.Sent(), IsEmpty());
  device.Input(Datagram({0, kHost + 1, 7, 0, kSyn}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 01000001 01000002 00000000 08000000"
                                           "0049 ffff 6bc4 1c00")));

  syn = Datagram({0, kHost + 2, 0, 0, kSyn});
  for (const size_t at : {size_t{3}, size_t{9}, size_t{13}, size_t{21}, size_t{24}, size_t{26}}) {
    Bytes broken = syn;
    broken[at] ^= 0x10;
    device.Input(broken);
    EXPECT_THAT(peer.Sent(), IsEmpty()) << "bit flipped at " << at;
  }
  // A FIN for a connection that does not exist is answered with the ids swapped.
  device.Input(Datagram({0x05000009, 0x0A000000, 40, 3, kFinAck}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 0000000a 09000005 00000000 00000000"
                                           "0009 0000 6cf8 1c00")));
}

TEST_F(StrictRbUdpTransportTest, CutsDataByItsMssAndDeliversWhatArrivesInOrder) {
  Open();
  ASSERT_TRUE(device.CanSend(kFirst));
  const Bytes bytes = SeededBytes(3000, 1);
  const ByteView sent = bytes;
  device.Send(kFirst, bytes);
  EXPECT_THAT(
      peer.Sent(),
      ElementsAre(
          Hex("c1efabff 00000001 00000001 01000000 01000000 0019 0000 6bf3 2402", sent.Sub(0, 520)),
          Hex("c1efabff 00000001 00000001 09020000 01000000 0019 0000 63f1 2402",
              sent.Sub(520, 520)),
          Hex("c1efabff 00000001 00000001 11040000 01000000 0019 0000 5bef 2402",
              sent.Sub(1040, 520)),
          Hex("c1efabff 00000001 00000001 19060000 01000000 0019 0000 53ed 2402",
              sent.Sub(1560, 520)),
          Hex("c1efabff 00000001 00000001 21080000 01000000 0019 0000 4beb 2402",
              sent.Sub(2080, 520)),
          Hex("c1efabff 00000001 00000001 290a0000 01000000 0019 0000 bbe9 ac01", sent.Sub(2600))));

  Bytes later = Datagram({kFirst, kHost, 1001, 1, kData}, 1000);
  std::fill(later.begin() + 28, later.end(), 2);
  device.Input(later);
  EXPECT_TRUE(peer.received.empty());
  device.Input(Datagram({kFirst, kHost, 1, 1, kData}, 1000));
  EXPECT_EQ(peer.received.size(), 2000u);
  EXPECT_EQ(peer.received[999], 0x5C);
  EXPECT_EQ(peer.received[1000], 2);
  // The second acknowledgement goes before the owner has taken the 2000 bytes: 0xF830 are free.
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 b90b0000 01000000"
                                           "0009 ffff bbf9 1c00"),
                                       Hex("c1efabff 00000001 00000001 b90b0000 d1070000"
                                           "0009 30f8 baf9 1c00")));

  // A FIN ends the stream at once.
  device.Input(Datagram({kFirst, kHost, 2001, 3001, kFinAck}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 b90b0000 d1070000"
                                           "0009 ffff ebf1 1c00")));
  EXPECT_THAT(peer.closed, ElementsAre(kFirst));
  EXPECT_FALSE(device.CanSend(kFirst));
}

TEST_F(StrictRbUdpTransportTest, ACloseSendsItsFinAtOnceAndEndsAtTheFirstAcknowledgement) {
  Open();
  device.Send(kFirst, Bytes(20000, 1));
  EXPECT_EQ(peer.Sent().size(), 13u);  // as much as the first window takes
  device.Close(kFirst);
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 691a0000 01000000"
                                           "0081 ffff 0b73 1c00")));

  device.Input(Datagram({kFirst, kHost, 1, 521, kAck}));
  device.Update();
  EXPECT_TRUE(peer.closed.empty());  // the close was its own
  device.Input(Datagram({kFirst, kHost, 1, 521, kFinAck}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 00000000 00000000"
                                           "0009 0000 7605 1c00")));
}

// Its stream begins just below the wrap, and its close waits for the last acknowledgement.
TEST_F(StrictRbUdpTransportTest, AStreamFromAGivenSequenceWrapsAndAHeldCloseFollowsItsLastAck) {
  standin::DeviceOptions options;
  options.rb_udp_syn_ack_sequence = 0xFFFFFF00;
  options.rb_udp_close_once_acknowledged = true;
  standin::StrictRbUdpTransport wrapping{peer, options, clock_};

  wrapping.Input(Datagram({0, kHost, 0, 0, kSyn}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 00ffffff 01000000"
                                           "0049 ffff 73c6 1c00")));
  wrapping.Input(Datagram({kFirst, kHost, 1, 0xFFFFFF01, kAck}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 01ffffff 01000000"
                                           "0005 0000 6b08 2402",
                                           Bytes(520, 0xBB))));

  const Bytes bytes = SeededBytes(600, 2);
  wrapping.Send(kFirst, bytes);
  EXPECT_THAT(peer.Sent(),
              ElementsAre(Hex("c1efabff 00000001 00000001 01ffffff 01000000 0019 0000 6af4 2402",
                              ByteView(bytes).Sub(0, 520)),
                          Hex("c1efabff 00000001 00000001 09010000 01000000 0019 0000 1bf4 6c00",
                              ByteView(bytes).Sub(520))));

  wrapping.Close(kFirst);
  EXPECT_FALSE(wrapping.CanSend(kFirst));
  wrapping.Input(Datagram({kFirst, kHost, 1, 0x109, kAck}));
  EXPECT_THAT(peer.Sent(), IsEmpty());
  // Until its FIN it goes on taking the host's bytes.
  wrapping.Input(Datagram({kFirst, kHost, 1, 0x109, kData}, 10));
  EXPECT_EQ(peer.received, Bytes(10, 0x5C));
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 59010000 0b000000"
                                           "0009 f6ff 1b04 1c00")));
  wrapping.Input(Datagram({kFirst, kHost, 11, 0x159, kAck}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 59010000 0b000000"
                                           "0081 ffff 118c 1c00")));

  wrapping.Input(Datagram({kFirst, kHost, 11, 0x15A, kAck}));
  EXPECT_TRUE(peer.closed.empty());  // the close was its own
  wrapping.Input(Datagram({kFirst, kHost, 11, 0x15A, kFinAck}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Hex("c1efabff 00000001 00000001 00000000 00000000"
                                           "0009 0000 7605 1c00")));
}

}  // namespace
}  // namespace zolcloud

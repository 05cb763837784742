// The stand-in device's own reliable-UDP transport, on the wire.

#include "standin/strict_rb_udp_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace zolcloud {
namespace {

using testing::ElementsAre;

enum : uint16_t {
  kAck = 0x0900,
  kData = 0x1900,
  kSyn = 0x4100,
  kSynAck = 0x4900,
  kFin = 0x8100,
  kFinAck = 0x8900,
};

struct Head {
  uint32_t receiver, sender, sequence, ack;
  uint16_t flags;
  size_t size = 28;
  bool operator==(const Head& other) const {
    return receiver == other.receiver && sender == other.sender && sequence == other.sequence &&
           ack == other.ack && flags == other.flags && size == other.size;
  }
};

void PrintTo(const Head& head, std::ostream* out) {
  *out << std::hex << "{" << head.receiver << " " << head.sender << " " << std::dec << head.sequence
       << " " << head.ack << " " << std::hex << head.flags << " " << std::dec << head.size << "}";
}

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

class Peer : public standin::DeviceTransport::User {
 public:
  // What the transport has sent since the last call, checksums checked.
  std::vector<Head> Sent() {
    std::vector<Head> heads;
    for (const Bytes& datagram : sent_) {
      const uint8_t* p = datagram.data();
      EXPECT_EQ(LoadLe16(p + 24), Checksum(p));
      EXPECT_EQ(LoadLe16(p + 26), datagram.size());
      heads.push_back({LoadLe32(p + 4), LoadLe32(p + 8), LoadLe32(p + 12), LoadLe32(p + 16),
                       LoadLe16(p + 20), datagram.size()});
    }
    sent_.clear();
    return heads;
  }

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
constexpr uint32_t kSecond = 0x02000001;

class StrictRbUdpTransportTest : public testing::Test {
 protected:
  // A connection from the host, up to its third handshake packet.
  void Open(uint32_t host_id = kHost) {
    device.Input(Datagram({0, host_id, 0, 0, kSyn}));
    device.Input(Datagram({kFirst, host_id, 1, 1, kAck}));
    peer.Sent();
  }

  Peer peer;
  standin::StrictRbUdpTransport device{peer};
};

TEST_F(StrictRbUdpTransportTest, AnswersASynOnceForEachPeerIdAndDropsWhatItCannotTrust) {
  Bytes syn = Datagram({0, kHost, 0, 0, kSyn});
  device.Input(syn);
  EXPECT_THAT(peer.Sent(), ElementsAre(Head{kHost, kFirst, 0, 1, kSynAck}));
  // Another module of the host starts its ids again, and meets the connection of the first.
  device.Input(syn);
  EXPECT_THAT(peer.Sent(), ElementsAre());
  device.Input(Datagram({0, kHost + 1, 7, 0, kSyn}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Head{kHost + 1, kSecond, 0, 8, kSynAck}));

  syn = Datagram({0, kHost + 2, 0, 0, kSyn});
  for (const size_t at : {size_t{3}, size_t{9}, size_t{21}, size_t{26}}) {
    Bytes broken = syn;
    broken[at] ^= 0x10;
    device.Input(broken);
    EXPECT_THAT(peer.Sent(), ElementsAre()) << "bit flipped at " << at;
  }
  // A FIN for a connection that does not exist is answered with the ids swapped.
  device.Input(Datagram({0x05000009, 0x0A000000, 40, 3, kFinAck}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Head{0x0A000000, 0x05000009, 0, 0, kAck}));
}

TEST_F(StrictRbUdpTransportTest, CutsDataByItsMssAndDeliversWhatArrivesInOrder) {
  Open();
  ASSERT_TRUE(device.CanSend(kFirst));
  device.Send(kFirst, Bytes(3000, 1));
  EXPECT_THAT(peer.Sent(), ElementsAre(Head{kHost, kFirst, 1, 1, kData, 548},
                                       Head{kHost, kFirst, 521, 1, kData, 548},
                                       Head{kHost, kFirst, 1041, 1, kData, 548},
                                       Head{kHost, kFirst, 1561, 1, kData, 548},
                                       Head{kHost, kFirst, 2081, 1, kData, 548},
                                       Head{kHost, kFirst, 2601, 1, kData, 428}));

  Bytes later = Datagram({kFirst, kHost, 1001, 1, kData}, 1000);
  std::fill(later.begin() + 28, later.end(), 2);
  device.Input(later);
  EXPECT_TRUE(peer.received.empty());
  device.Input(Datagram({kFirst, kHost, 1, 1, kData}, 1000));
  EXPECT_EQ(peer.received.size(), 2000u);
  EXPECT_EQ(peer.received[999], 0x5C);
  EXPECT_EQ(peer.received[1000], 2);
  EXPECT_THAT(peer.Sent(), ElementsAre(Head{kHost, kFirst, 3001, 1, kAck},
                                       Head{kHost, kFirst, 3001, 2001, kAck}));

  // A FIN ends the stream at once.
  device.Input(Datagram({kFirst, kHost, 2001, 3001, kFinAck}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Head{kHost, kFirst, 3001, 2001, kAck}));
  EXPECT_THAT(peer.closed, ElementsAre(kFirst));
  EXPECT_FALSE(device.CanSend(kFirst));
}

TEST_F(StrictRbUdpTransportTest, ACloseSendsItsFinAtOnceAndEndsAtTheFirstAcknowledgement) {
  Open();
  device.Send(kFirst, Bytes(20000, 1));
  EXPECT_EQ(peer.Sent().size(), 13u);  // as much as the first window takes
  device.Close(kFirst);
  EXPECT_THAT(peer.Sent(), ElementsAre(Head{kHost, kFirst, 6761, 1, kFin}));

  device.Input(Datagram({kFirst, kHost, 1, 521, kAck}));
  device.Update();
  EXPECT_TRUE(peer.closed.empty());  // the close was its own
  device.Input(Datagram({kFirst, kHost, 1, 521, kFinAck}));
  EXPECT_THAT(peer.Sent(), ElementsAre(Head{kHost, kFirst, 0, 0, kAck}));
}

}  // namespace
}  // namespace zolcloud

// The steps of a Conversation between our reliable-UDP connection (end 0) and a device's module
// (end 1). The first link is a bystander that no forged datagram names: whatever happens to the
// others, both its streams arrive whole, unless the heartbeat times out.

#include <boost/make_shared.hpp>
#include <functional>

#include "conversation.h"
#include "fixtures/rb_udp_endpoint.h"
#include "rbudp/rb_udp_internal.h"
#include "udp/rb_udp_conn.h"

namespace zolcloud {
namespace {

using Head = UdpDatagramHead;

constexpr uint32_t kBystanderLink = 1;
constexpr uint32_t kBystanderId = 0x01000000;  // the first logic connection, at both ends
// Finish accepts a closed bystander link only once the total time of the run has reached this.
constexpr uint64_t kHeartbeatTimeoutMs = 120'000;

// Hands each datagram to a function instead of a socket and reports success every time. The
// function must be set before the connection first sends.
struct WiredConn : RbUdpConn {
  bool SendUdpMessage(ByteView datagram) override { return wire(datagram), true; }
  std::function<void(ByteView)> wire;
};

BufferPtr LinkBuffer(uint32_t link_id, ByteView bytes) {
  const BufferPtr buffer = Buffer::Create(bytes.size());
  buffer->Append(bytes);
  buffer->set_id(link_id);
  return buffer;
}

// Connects the two ends through Transmit and DeliverAll. sent_[0] holds what our end wrote on the
// bystander link and is read at the device; sent_[1] is the reverse.
class RbUdpPair : public fuzz::Conversation {
 public:
  RbUdpPair() {
    ours_.Init(1, platform::kInvalidSocket);
    ours_.wire = [this](ByteView datagram) { OnSent(0, datagram); };
    ours_.SetMessageCallback([this](EventLoop*, const udp::MessagePtr& message) {
      if (message->id() == kBystanderLink) FUZZ_CHECK(sent_[1].Read(message->Readable()));
    });
    ours_.SetLinkClosedCallback([this](uint32_t link, bool) { closed_ |= link == kBystanderLink; });
    device_.module().send = [this](const RbUdpPeer&, ByteView datagram, RbUdpSendKind) {
      OnSent(1, datagram);
    };

    // The bystander link opens before the script plays, so it is the first connection at both ends
    // and gets the id that the other checks rely on. Its opening message already carries one byte.
    ours_.SendConnect(LinkBuffer(kBystanderLink, sent_[0].Write(1)));
    ours_.Update(0);
    // Three deliveries carry the handshake there, back and there again, after which the first byte
    // must have arrived.
    for (int leg = 0; leg < 3; ++leg) DeliverAll();
    FUZZ_CHECK(Unread() == 0);
  }

  void Finish() {
    for (int idle = 0; Unread() > 0 && !closed_;) {
      const size_t before = Unread();
      // After four short steps, each stalled round takes 5000. The 196 such rounds before the
      // check fails come to 980 seconds, far beyond the heartbeat's time-out, so a dead link shows
      // up as closed first.
      Tick(idle < 4 ? 10 : 5000);
      for (int leg = 0; leg < 4; ++leg) DeliverAll();
      idle = Unread() < before ? 0 : idle + 1;
      FUZZ_CHECK(idle < 200);
    }
    FUZZ_CHECK(!closed_ || now_ >= kHeartbeatTimeoutMs);
  }

 private:
  size_t Unread() const { return sent_[0].unread() + sent_[1].unread(); }

  void OnSent(int end, ByteView datagram) {
    const auto head = DecodeUdpDatagramHead(datagram);
    FUZZ_CHECK(head && head->packet_size == datagram.size());
    FUZZ_CHECK(head->checksum == ZOL_F_SYS_CheckSum(*head));
    // Forge builds on these heads. Leaving out the bystander's keeps forged datagrams aimed at the
    // other connections.
    if (head->sender_id != kBystanderId) last_sent_[end] = *head;
    Transmit(end, datagram);
  }

  void Send(int end, size_t size) override {
    // Holding back while more than a receive window is unread bounds the data that can pile up.
    if (sent_[end].unread() > LogicConn::kReceiveWindow) return;
    const Bytes data = sent_[end].Write(size);
    if (end == 0) {
      ours_.Send(LinkBuffer(kBystanderLink, data));
    } else {
      device_.Send(kBystanderId, data);
    }
  }

  // Opens, writes to or closes another link. The device picks the one that it has last spoken on.
  void Use(int end, fuzz::Script& script) override {
    enum { kOpen, kWrite, kClose };
    const int action = script.U8() % 3;
    // Gives links 2 to 4 and so never the bystander: a byte of 7 leaves 1, which makes link 3.
    const uint32_t link = kBystanderLink + 1 + script.U8() % 3;
    const Bytes data(script.U8() * 64);
    if (end == 0) {
      if (action == kOpen) ours_.SendConnect(LinkBuffer(link, data));
      if (action == kWrite && ours_.CanSend()) ours_.Send(LinkBuffer(link, data));
      if (action == kClose) ours_.SendClose(LinkBuffer(link, {}));
    } else {
      if (action == kOpen) device_.Open();
      if (action == kWrite) device_.Send(last_sent_[1].sender_id, data);
      if (action == kClose) device_.Close(last_sent_[1].sender_id);
    }
  }

  // The clock moves before either end runs, so both see the same time. Our end takes it cut to 32
  // bits.
  void Tick(uint32_t millis) override {
    platform::AdvanceClock(millis);
    now_ += millis;
    ours_.Update(static_cast<uint32_t>(now_));
    device_.Pass();
  }

  void Input(int end, ByteView datagram) override { InputFrom("192.0.2.1", end, datagram); }

  // At end 0 the data comes out through the message callback set in the constructor; at end 1 it
  // is read here. Forged datagrams bear a different sender from genuine ones.
  void InputFrom(const char* sender, int end, ByteView datagram) {
    if (end == 0) {
      const auto message =
          boost::make_shared<udp::Message>(platform::kInvalidSocket, datagram.size());
      message->Append(datagram);
      message->set_sender(platform::SocketAddress::FromLiteral(sender).value());
      ours_.Input(message);
    } else {
      device_.Input(datagram);
      // The device's received data is emptied after each datagram, so no byte is compared twice,
      // and what came on other connections is dropped.
      FUZZ_CHECK(sent_[0].Read(std::exchange(device_.received, {})[kBystanderId]));
    }
  }

  void InputForged(int end, ByteView datagram) override {
    const auto head = DecodeUdpDatagramHead(datagram);
    // A forged datagram that names the bystander is discarded at delivery, or its streams could
    // rightly be disturbed. One whose head does not decode still goes in.
    if (head && (head->receiver_id == kBystanderId || head->sender_id == kBystanderId)) return;
    InputFrom("192.0.2.2", end, datagram);
  }

  // An answer to the end's last datagram; or with SYN alone, a request from a shifted id.
  Bytes Forge(int end, fuzz::Script& script, uint32_t shift) override {
    const Head& last = last_sent_[end];
    Head head;
    // With a spent script the flags are exactly kRut, and each set bit of the script's word flips
    // one flag from there.
    head.flags = script.U16() ^ Head::kRut;
    const bool request = head.Has(Head::kSyn) && !head.Has(Head::kAck);
    // With zero offsets an answer fits the end's last datagram: ids are swapped, and sequence and
    // acknowledgement trade places. A request starts from receiver 0 instead.
    head.receiver_id = (request ? 0 : last.sender_id) + script.U32();
    head.sender_id = (request ? shift : last.receiver_id) + script.U32();
    head.sequence = last.acknowledgement + script.U32() + shift;
    head.acknowledgement = last.sequence + script.U32();

    Bytes datagram(Head::kSize + script.U16() % (kMaxDatagramSize - Head::kSize + 1));
    // The script's bytes are cut to the space behind the head; a longer datagram keeps zeros after
    // them.
    const ByteView front = script.Take(script.U8()).Sub(0, datagram.size() - Head::kSize);
    std::copy(front.begin(), front.end(), datagram.begin() + Head::kSize);
    SealRbUdpDatagram(head, datagram.data(), datagram.size());
    return datagram;
  }

  // Both ends run the same module, and the device's is open to view.
  void CheckBounds() override {
    // The module's running totals are recomputed from its connections, so a count that drifts is
    // caught at the step where it happens.
    const RbUdpModule& module = device_.module();
    size_t peer_opened = 0;
    for (const auto& leaf : module.connections->leaves) {
      if (!leaf.item) continue;
      const LogicConn& conn = *leaf.item;
      peer_opened += conn.opened_by_peer;
      size_t cached = 0;
      for (const auto& [sequence, payload] : conn.receive_cache) cached += payload.size();
      FUZZ_CHECK(cached == conn.cached_bytes && cached <= LogicConn::kReceiveWindow);
      FUZZ_CHECK(conn.receive_buffer.empty());
      FUZZ_CHECK(conn.bytes_in_flight >= 0);
      FUZZ_CHECK(conn.bytes_in_flight < 2 * LogicConn::kMaxWindowThreshold);
      FUZZ_CHECK(conn.mss > 0 && conn.mss < conn.send_window);
    }
    FUZZ_CHECK(peer_opened == module.peer_opened && peer_opened <= module.max_peer_opened);
  }

  // Declared before the device's endpoint, which is built from it.
  uint64_t now_ = 0;
  WiredConn ours_;
  Endpoint device_{now_};
  Head last_sent_[2];  // on any link but the bystander
  fuzz::CheckedStream sent_[2];
  bool closed_ = false;
};

}  // namespace

void fuzz::Run(ByteView input) {
  Script script(input);
  RbUdpPair pair;
  pair.Play(script);
  pair.Finish();
}

}  // namespace zolcloud

/*
 * Runs the device end of a reliable UDP protocol, with datagrams and stream bytes passing through
 * the User object. Input finds the connection by id and hands the datagram to the handler for its
 * state; then RunModule, which Update also calls, sends waiting data, runs the timers and delivers
 * the queued events. Handlers and timers only queue events, so OnBytes and OnStreamClosed run
 * after they have finished with a connection. A deleted connection is freed at once, so code that
 * may have caused a deletion looks the id up again or returns.
 */
#include "standin/strict_rb_udp_transport.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace standin {
namespace {

using zolcloud::Bytes;
using zolcloud::ByteView;
using zolcloud::LoadLe16;
using zolcloud::LoadLe32;
using zolcloud::StoreLe16;
using zolcloud::StoreLe32;

constexpr size_t kHeadSize = 28;
constexpr uint32_t kPacketFlag = 0xFFABEFC1;

enum Flag : uint16_t {
  kUnreliable = 0x0010,
  kOption = 0x0020,
  kRut = 0x0100,
  kHeartbeat = 0x0400,
  kAck = 0x0800,
  kData = 0x1000,
  kRst = 0x2000,
  kSyn = 0x4000,
  kFin = 0x8000,
};

enum State { kSynReceived = 2, kEstablished = 4, kFinWait1 = 5 };

constexpr int32_t kReceiveWindow = 65536;
constexpr int32_t kInitialSendWindow = 7168;
constexpr uint16_t kInitialMss = 520;
// Probing starts at 520 and goes up by 100 with each answer: 520, 620 and so on to 1420, the first
// size above kLargestProbe.
constexpr uint16_t kProbeStep = 100;
constexpr uint16_t kLargestProbe = 1419;  // a probe above this ends the search once answered
constexpr int kMinWindowInMss = 7;
constexpr uint32_t kHandshakeRepeatMs = 500;
constexpr uint32_t kHandshakeGiveUpMs = 20000;
constexpr uint32_t kFinRepeatMs = 500;
constexpr uint32_t kFinGiveUpMs = 60000;
constexpr uint32_t kProbeRepeatMs = 4000;
constexpr uint32_t kHeartbeatRepeatMs = 4000;
constexpr uint32_t kIdleHeartbeatMs = 30000;
constexpr uint32_t kBusyHeartbeatMs = 2000;
constexpr uint32_t kHeartbeatGiveUpSeconds = 120;
constexpr uint32_t kLongestRetransmissionTime = 5000;
constexpr uint32_t kMostResends = 500;
constexpr size_t kMaxEvents = 100000;
constexpr size_t kSlots = 1 << 24;
constexpr int kRemovalsBeforeRestart = 128;
constexpr size_t kDeliveryChunk = 1 << 20;

uint32_t NowMillis() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The Internet checksum over the head's fourteen little-endian words, its own field taken as 0.
uint16_t Checksum(const uint8_t* head) {
  // At most 13 words of 0xFFFF are added, far below 32 bits. The first fold can itself carry,
  // hence the second: 0x1FFFF becomes 0x10000, then 1.
  uint32_t sum = 0;
  for (size_t at = 0; at < kHeadSize; at += 2) {
    if (at != 24) sum += LoadLe16(head + at);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Sequence arithmetic that wraps around.
bool Within(uint32_t value, uint32_t from, uint32_t count) { return value - from < count; }

}  // namespace

struct StrictRbUdpTransport::Head {
  uint32_t receiver = 0;
  uint32_t sender = 0;
  uint32_t sequence = 0;
  uint32_t ack = 0;
  uint16_t flags = 0;
  uint16_t window = 0;

  bool Has(uint16_t flag) const { return (flags & flag) != 0; }

  // Fills the head of a whole datagram: size and checksum included.
  void EncodeInto(Bytes& datagram) const {
    uint8_t* p = datagram.data();
    StoreLe32(p, kPacketFlag);
    StoreLe32(p + 4, receiver);
    StoreLe32(p + 8, sender);
    StoreLe32(p + 12, sequence);
    StoreLe32(p + 16, ack);
    StoreLe16(p + 20, flags);
    StoreLe16(p + 22, window);
    // The size goes in before the checksum is taken, since the checksum covers it. The payload
    // lies outside the checksum.
    StoreLe16(p + 26, static_cast<uint16_t>(datagram.size()));
    StoreLe16(p + 24, Checksum(p));
  }

  // Empty unless the flag, the size and the checksum all hold.
  static std::optional<Head> Decode(ByteView datagram) {
    if (datagram.size() < kHeadSize) return std::nullopt;
    const uint8_t* p = datagram.data();
    if (LoadLe32(p) != kPacketFlag || LoadLe16(p + 26) != datagram.size()) return std::nullopt;
    if (LoadLe16(p + 24) != Checksum(p)) return std::nullopt;
    return Head{LoadLe32(p + 4),  LoadLe32(p + 8),  LoadLe32(p + 12),
                LoadLe32(p + 16), LoadLe16(p + 20), LoadLe16(p + 22)};
  }
};

// One piece of the stream with room for its head in front. SendWaiting fills in the head and the
// stamps at the first sending, and resends repeat the same bytes.
struct StrictRbUdpTransport::Packet {
  size_t payload_size() const { return datagram.size() - kHeadSize; }

  Bytes datagram;
  uint32_t sequence = 0;
  uint32_t last_send = 0;
  uint32_t retransmission_time = 0;
  uint32_t first_send = 0;
  uint32_t resends = 0;
  uint32_t duplicate_acks = 0;
};

struct StrictRbUdpTransport::Segment {
  uint32_t sequence;
  Bytes payload;
};

// Outgoing data moves from waiting to sent and leaves on acknowledgement; incoming data goes to
// received, by way of cache if it came early. Sequences count payload bytes and wrap at 32 bits,
// with one extra number taken by the SYN in each direction.
struct StrictRbUdpTransport::Conn {
  int state = 0;
  uint32_t timer_stamp = 0;  // the last control packet sent
  uint32_t state_stamp = 0;  // when the state's give-up time started
  uint32_t own_id = 0;
  uint32_t peer_id = 0;

  uint32_t smoothed_rtt = 0;
  uint32_t heartbeat_stamp = 0;         // the last heartbeat or timed MSS probe sent
  uint32_t heartbeat_time_seconds = 0;  // when the outstanding heartbeat was first sent
  bool heartbeat_outstanding = false;
  bool close_reported = false;
  bool stalled = false;
  bool probing = true;
  bool probe_sent = false;
  bool option = false;

  uint16_t mss = kInitialMss;
  uint16_t probe_size = kInitialMss;
  uint16_t probe_misses = 0;
  uint16_t failed_probe_sizes = 0;

  std::list<Segment> cache;  // early segments, by sequence
  uint32_t next_expected = 0;
  Bytes received;  // in order, not yet taken

  std::deque<Packet> waiting;
  int32_t waiting_bytes = 0;
  std::deque<Packet> sent;  // not yet acknowledged
  int32_t send_window = kInitialSendWindow;
  uint32_t next_send = 0;
  uint16_t peer_window = 0;
  int32_t in_flight = 0;

  bool send_blocked = false;
  int first_sent_this_second = 0;
  int timer_resends_this_second = 0;
  int fast_resends_this_second = 0;
  int loss_seconds = 0;
  double growth = 3.0;
  int32_t threshold = kReceiveWindow;
  int loss_free_seconds = 0;
  bool app_closed = false;
  bool close_held = false;  // closed by its owner; the FIN waits until all sent is acknowledged
  uint32_t tick_stamp = 0;

  int32_t MinWindow() const { return kMinWindowInMss * mss; }
  // An empty buffer leaves 65536 bytes free, which would turn into 0 in 16 bits, so the value
  // stops at 65535. A buffer fuller than the window gives 0.
  uint16_t AdvertisedWindow() const {
    const auto free = kReceiveWindow - static_cast<int32_t>(received.size());
    return static_cast<uint16_t>(std::clamp(free, 0, 65535));
  }
};

StrictRbUdpTransport::StrictRbUdpTransport(User& user, const DeviceOptions& options, Clock clock)
    : user_(user),
      clock_(clock ? std::move(clock) : Clock(NowMillis)),
      syn_ack_sequence_(options.rb_udp_syn_ack_sequence),
      close_once_acknowledged_(options.rb_udp_close_once_acknowledged) {}

StrictRbUdpTransport::~StrictRbUdpTransport() = default;

uint16_t StrictRbUdpTransport::HeadChecksum(ByteView head) { return Checksum(head.data()); }

uint32_t StrictRbUdpTransport::AddConn(std::unique_ptr<Conn> conn) {
  // The search for a free slot starts at the last one given out, so freed slots below it stay
  // unused until more than 128 removals send the search back to 0.
  if (removed_since_restart_ > kRemovalsBeforeRestart) {
    removed_since_restart_ = 0;
    last_slot_ = 0;
  }
  uint32_t slot = last_slot_;
  while (slot < slots_.size() && slots_[slot].id != 0) ++slot;
  if (slot >= kSlots) return 0;
  if (slot >= slots_.size()) slots_.resize(slot + 1);

  // The generation byte is never 0, so no id is.
  uint32_t generation = generation_++ & 0xFF;
  if (generation == 0) generation = generation_++ & 0xFF;
  // The first connection gets generation 1 and slot 0, so its id is 0x01000000. A reused slot gets
  // another generation, which makes the old id fail in Find until the 255 generations come round.
  const uint32_t id = generation << 24 | slot;
  conn->own_id = id;
  slots_[slot] = {id, std::move(conn)};
  last_slot_ = slot;
  return id;
}

StrictRbUdpTransport::Conn* StrictRbUdpTransport::Find(uint32_t id) const {
  const uint32_t slot = id & (kSlots - 1);
  if (id == 0 || slot >= slots_.size() || slots_[slot].id != id) return nullptr;
  return slots_[slot].conn.get();
}

std::vector<uint32_t> StrictRbUdpTransport::Ids() const {
  std::vector<uint32_t> ids;
  for (const Slot& slot : slots_) {
    if (slot.id != 0) ids.push_back(slot.id);
  }
  return ids;
}

bool StrictRbUdpTransport::Input(ByteView datagram) {
  now_ = clock_();
  // A refused data datagram still returns true, but no acknowledgement goes out and no timer runs
  // for it.
  const auto head = Head::Decode(datagram);
  const bool is_data = head && head->Has(kData);
  // The protocol has no flow control: only data that goes unacknowledged holds a sender back.
  if (is_data && !user_.CanReceive(head->receiver)) return true;
  InputDatagram(datagram);
  RunModule();
  return is_data;
}

void StrictRbUdpTransport::InputDatagram(ByteView datagram) {
  const auto head = Head::Decode(datagram);
  if (!head || !head->Has(kRut)) return;
  if (head->receiver == 0) return OnRequest(*head);

  Conn* conn = Find(head->receiver);
  if (!conn) {
    if (head->Has(kFin)) SendBareAck(head->sender, head->receiver);
    return;
  }
  // Loss reports and other datagrams outside the stream have no reader here.
  if (head->Has(kUnreliable)) return;
  if (head->Has(kRst)) return Delete(*conn);
  if (conn->state == kSynReceived) return OnSynReceived(*conn, *head);
  if (conn->state == kEstablished) return OnEstablished(*conn, *head, datagram.Sub(kHeadSize));
  if (conn->state == kFinWait1) return OnFinWait(*conn, *head);
}

void StrictRbUdpTransport::OnRequest(const Head& head) {
  if (!head.Has(kSyn) || head.Has(kAck)) {
    if (head.Has(kFin)) SendBareAck(head.sender, 0);
    return;
  }
  // All of this module's datagrams come from one socket and one client address, so a SYN repeats
  // one for which a connection exists when its peer id does.
  for (const Slot& slot : slots_) {
    if (slot.id != 0 && slot.conn->peer_id == head.sender) return;
  }
  auto created = std::make_unique<Conn>();
  created->peer_id = head.sender;
  const uint32_t id = AddConn(std::move(created));
  if (id == 0) return;
  Conn& conn = *Find(id);
  conn.next_expected = head.sequence + 1;
  conn.option = head.Has(kOption);
  // SendControl writes next_send into the head, so it holds the SYN+ACK's own sequence for this
  // one call. The SYN+ACK uses up one number and data starts at the next, as on the peer's side:
  // after a SYN with sequence 5, data is expected from 6.
  conn.next_send = syn_ack_sequence_;
  SendControl(conn, kSyn | kAck);
  conn.next_send = syn_ack_sequence_ + 1;
  conn.state = kSynReceived;
  conn.timer_stamp = conn.state_stamp = now_;
}

void StrictRbUdpTransport::OnSynReceived(Conn& conn, const Head& head) {
  if (head.Has(kFin)) {
    SendControl(conn, kAck);
    Delete(conn);
  } else if (head.Has(kSyn)) {
    conn.next_expected = head.sequence + 1;
    conn.next_send = syn_ack_sequence_;
    SendControl(conn, kSyn | kAck);
    conn.next_send = syn_ack_sequence_ + 1;
  } else if (head.Has(kAck)) {
    // The first round-trip time runs from the last SYN+ACK sent. A measured 0 becomes 30, since a
    // packet first waits three times this value for its acknowledgement, and a wait of 0 would
    // make it due on every run.
    conn.smoothed_rtt = now_ - conn.timer_stamp;
    if (conn.smoothed_rtt == 0) conn.smoothed_rtt = 30;
    conn.state = kEstablished;
    conn.timer_stamp = conn.state_stamp = now_;
    Raise(Event::kAccepted, conn.own_id);
  }
}

// The owner has closed already, so Delete raises no event here. A FIN without an acknowledgement
// is answered, and the connection stays until one comes or Timer gives up.
void StrictRbUdpTransport::OnFinWait(Conn& conn, const Head& head) {
  if (head.Has(kFin)) {
    conn.next_expected = head.sequence + 1;
    SendControl(conn, kAck);
    if (head.Has(kAck)) Delete(conn);
  } else if (head.Has(kAck)) {
    Delete(conn);
  }
}

// Heartbeats are sorted out first, because MSS probes and their answers carry the same flag. Cases
// that keep the connection go on to OnAck; the FIN case returns, as conn no longer exists after
// Delete.
void StrictRbUdpTransport::OnEstablished(Conn& conn, const Head& head, ByteView payload) {
  if (head.Has(kHeartbeat) && head.Has(kAck)) {
    // The old value counts seven eighths and the new sample one eighth: 80 and a sample of 160
    // give (560 + 160) / 8 = 90.
    conn.smoothed_rtt = (7 * conn.smoothed_rtt + now_ - conn.heartbeat_stamp) / 8;
    if (!conn.probing && conn.heartbeat_outstanding) {
      conn.heartbeat_outstanding = false;
      conn.heartbeat_time_seconds = now_ / 1000;
    }
    if (conn.probing) {
      // Any answer raises the MSS to the size now being probed, whichever probe it answers.
      conn.mss = conn.probe_size;
      conn.heartbeat_time_seconds = now_ / 1000;
      if (conn.probe_size > kLargestProbe) {
        conn.probing = false;
      } else {
        conn.probe_size += kProbeStep;
        conn.probe_misses = 0;
        SendProbe(conn, conn.probe_size);  // leaves the heartbeat stamp as it was
      }
    }
  } else if (head.Has(kHeartbeat)) {
    SendHeartbeat(conn, /*answer=*/true);
  } else if (head.Has(kSyn) && head.Has(kAck)) {
    SendControl(conn, kAck);
  } else if (head.Has(kFin)) {
    // The stream ends here, whatever of it is still on its way.
    SendControl(conn, kAck);
    return Delete(conn);
  } else {
    conn.peer_window = head.window;
    if (head.Has(kData) && !conn.app_closed) OnData(conn, head, payload);
  }
  if (head.Has(kAck)) OnAck(conn, head.ack);
}

void StrictRbUdpTransport::OnData(Conn& conn, const Head& head, ByteView payload) {
  if (payload.empty()) return;
  // Old data wraps to a huge distance and is acknowledged again without being stored. With 100
  // expected, 100 to 65635 pass, while 99 lies 0xFFFFFFFF ahead.
  if (!Within(head.sequence, conn.next_expected, kReceiveWindow)) return SendControl(conn, kAck);
  if (head.sequence == conn.next_expected) {
    conn.received.insert(conn.received.end(), payload.begin(), payload.end());
    conn.next_expected += static_cast<uint32_t>(payload.size());
    // Filling a gap may release segments held behind it: with 100 expected and 50 bytes cached at
    // 150, the arrival of 50 bytes at 100 moves next_expected to 150 and then to 200.
    while (!conn.cache.empty() && conn.cache.front().sequence == conn.next_expected) {
      const Bytes& early = conn.cache.front().payload;
      conn.received.insert(conn.received.end(), early.begin(), early.end());
      conn.next_expected += static_cast<uint32_t>(early.size());
      conn.cache.pop_front();
    }
    // Without room for the event the bytes wait, unacknowledged, for the peer's retransmission.
    if (events_.size() >= kMaxEvents) return;
    Raise(Event::kDataAvailable, conn.own_id);
    return SendControl(conn, kAck);
  }
  // An early segment goes in by sequence. The acknowledgement sent below still names the first
  // missing byte, which shows the peer where the gap is.
  const auto later = std::find_if(conn.cache.begin(), conn.cache.end(), [&](const Segment& held) {
    return held.sequence >= head.sequence;
  });
  if (later == conn.cache.end() || later->sequence != head.sequence) {
    conn.cache.insert(later, {head.sequence, Bytes(payload.begin(), payload.end())});
  }
  SendControl(conn, kAck);
}

void StrictRbUdpTransport::OnAck(Conn& conn, uint32_t ack) {
  if (!conn.sent.empty()) {
    Packet& first = conn.sent.front();
    // Three acknowledgements that name the start of the first packet suggest it was lost while
    // later ones arrived, so it goes again without waiting for its timer. The resend count limits
    // this to once per packet, and rules it out after a timer resend.
    if (first.sequence == ack && first.resends == 0 && ++first.duplicate_acks == 3) {
      first.duplicate_acks = 0;
      SendPacket(first.datagram);
      ++first.resends;
      first.last_send = now_;
      ++conn.fast_resends_this_second;
    }
  }
  while (!conn.sent.empty()) {
    const Packet& packet = conn.sent.front();
    const uint32_t start = packet.sequence;
    // The acknowledgement must lie after start and no further than start + in_flight. With two
    // 520-byte packets from 1000, ack 1520 gives 519 < 1040 and drops the first; the second starts
    // at 1520, which ends the loop.
    if (ack == start || !Within(ack - 1, start, static_cast<uint32_t>(conn.in_flight))) break;
    const auto payload = static_cast<int32_t>(packet.payload_size());
    // Only a packet sent once gives a sample, since an answer to a resent one could belong to
    // either copy. The sample needs an acknowledgement that ends exactly at this packet.
    if (start + payload == ack && packet.resends == 0) {
      const uint32_t sample = std::max<uint32_t>(1, now_ - packet.last_send);
      conn.smoothed_rtt = std::max<uint32_t>(10, (7 * conn.smoothed_rtt + sample) / 8);
    }
    conn.in_flight -= payload;
    conn.sent.pop_front();
  }
  if (conn.sent.empty() || conn.in_flight < 0) conn.in_flight = 0;
  SendWaiting(conn);
}

void StrictRbUdpTransport::Update() {
  now_ = clock_();
  RunModule();
}

// Each step looks the connection up again because the one before may have deleted it. A held close
// is checked after sending and the timers, and events come last, when nothing here refers to a
// connection any more.
void StrictRbUdpTransport::RunModule() {
  for (const uint32_t id : Ids()) {
    if (Conn* conn = Find(id)) SendWaiting(*conn);
    if (Conn* conn = Find(id)) Timer(*conn);
    Conn* conn = Find(id);
    if (conn && conn->close_held && conn->waiting.empty() && conn->sent.empty()) CloseNow(*conn);
  }
  TakeEvents();
}

// The comparison is strict: with a window of 7168 and 520-byte packets, 13 go out (6760 bytes) and
// the 14th waits, since 7280 is not below the window.
void StrictRbUdpTransport::SendWaiting(Conn& conn) {
  while (!conn.waiting.empty() &&
         conn.in_flight + static_cast<int32_t>(conn.waiting.front().payload_size()) <
             conn.send_window) {
    Packet packet = std::move(conn.waiting.front());
    conn.waiting.pop_front();
    const auto payload = static_cast<int32_t>(packet.payload_size());
    Head head{conn.peer_id,       conn.own_id,         conn.next_send,
              conn.next_expected, kRut | kAck | kData, 0};
    head.EncodeInto(packet.datagram);
    packet.sequence = conn.next_send;
    packet.last_send = packet.first_send = now_;
    packet.retransmission_time = 3 * conn.smoothed_rtt;
    conn.sent.push_back(std::move(packet));
    SendPacket(conn.sent.back().datagram);
    ++conn.first_sent_this_second;
    conn.in_flight += payload;
    conn.waiting_bytes -= payload;
    conn.next_send += static_cast<uint32_t>(payload);
  }
  if (!conn.send_blocked && conn.waiting_bytes >= conn.send_window) {
    conn.send_blocked = true;
  } else if (conn.send_blocked && conn.waiting_bytes < conn.send_window) {
    // The owner polls for room itself, so the event would have no reader.
    conn.send_blocked = false;
  }
}

void StrictRbUdpTransport::Timer(Conn& conn) {
  // A stamp ahead of now (the clock went back) is taken as now, and the wait starts again.
  if (conn.timer_stamp > now_) conn.timer_stamp = now_;
  if (conn.state_stamp > now_) conn.state_stamp = now_;
  if (conn.state == kSynReceived) {
    // Repeats move timer_stamp through SendControl but leave state_stamp alone, so the give-up
    // time counts from entering the state: 20 s here and 60 s for the FIN below, each with a
    // repeat every 500 ms.
    if (now_ - conn.state_stamp >= kHandshakeGiveUpMs) return Delete(conn);
    if (now_ - conn.timer_stamp >= kHandshakeRepeatMs) SendControl(conn, kSyn | kAck);
  } else if (conn.state == kEstablished) {
    EstablishedTimer(conn);
  } else if (conn.state == kFinWait1) {
    if (now_ - conn.state_stamp >= kFinGiveUpMs) return Delete(conn);
    if (now_ - conn.timer_stamp >= kFinRepeatMs) SendControl(conn, kFin);
  }
}

bool StrictRbUdpTransport::EstablishedTimer(Conn& conn) {
  AdjustWindow(conn);

  const bool stamp_went_back = conn.heartbeat_stamp > now_;
  const uint32_t since_stamp = now_ - conn.heartbeat_stamp;
  if (conn.probing) {
    if (since_stamp >= kProbeRepeatMs || stamp_went_back) {
      // The first pass only sends a probe; later ones, 4000 ms apart, count a miss each. The third
      // miss lowers the size by 100, and the third lowering ends the search. An answer clears the
      // misses but not the count of lowerings.
      if (conn.probe_sent && ++conn.probe_misses == 3) {
        conn.probe_misses = 0;
        conn.probe_size -= kProbeStep;
        if (++conn.failed_probe_sizes == 3) conn.probing = false;
      }
      conn.heartbeat_stamp = now_;
      if (conn.probing) {
        conn.probe_sent = true;
        SendProbe(conn, conn.probe_size);
      }
    }
  } else if (conn.heartbeat_outstanding) {
    const uint32_t seconds = now_ / 1000;
    // The seconds count from the first unanswered heartbeat, not from its repeats, so 120 s of
    // silence end the connection. The RST has to leave before Delete destroys conn, and
    // close_reported keeps Delete from raising a second close event.
    if (seconds - conn.heartbeat_time_seconds >= kHeartbeatGiveUpSeconds ||
        conn.heartbeat_time_seconds > seconds) {
      conn.heartbeat_time_seconds = seconds;
      if (!conn.close_reported) {
        conn.close_reported = true;
        Raise(Event::kClosed, conn.own_id);
      }
      SendControl(conn, kRst);
      Delete(conn);
      return false;
    }
    if (since_stamp >= kHeartbeatRepeatMs || stamp_went_back) {
      SendHeartbeat(conn, /*answer=*/false);
      conn.heartbeat_stamp = now_;
    }
  } else {
    const uint32_t every = conn.waiting_bytes > 0 ? kBusyHeartbeatMs : kIdleHeartbeatMs;
    if (since_stamp >= every || stamp_went_back) {
      SendHeartbeat(conn, /*answer=*/false);
      conn.heartbeat_stamp = now_;
      conn.heartbeat_outstanding = true;
      conn.heartbeat_time_seconds = now_ / 1000;
    }
  }
  // An answered heartbeat ends the pause in resending that Retransmit began.
  if (!conn.probing && conn.stalled && !conn.heartbeat_outstanding) conn.stalled = false;

  Retransmit(conn);
  return true;
}

// Once a second: a second with retransmissions shrinks the window, one without grows it.
void StrictRbUdpTransport::AdjustWindow(Conn& conn) {
  if (now_ - conn.tick_stamp < 1000 && conn.tick_stamp <= now_) return;
  conn.tick_stamp = now_;
  if (conn.first_sent_this_second > 0) {
    const int32_t mss = conn.mss;
    if (conn.timer_resends_this_second + conn.fast_resends_this_second > 0) {
      // With mss 520 and a window of 7168, three seconds with losses give 6648, 6128 and 5608, and
      // the third takes off 3 * 520 more, leaving 4048. The floor is 7 * 520 = 3640. A loss-free
      // second in between starts the count again.
      if (conn.send_window > conn.MinWindow()) conn.send_window -= mss;
      if (++conn.loss_seconds == 3) {
        conn.growth = 1.0;
        conn.loss_seconds = 0;
        if (conn.loss_free_seconds >= 10) conn.threshold = conn.send_window - mss;
        conn.send_window = std::max(conn.send_window - 3 * mss, conn.MinWindow());
      }
      conn.loss_free_seconds = 0;
    } else {
      ++conn.loss_free_seconds;
      conn.loss_seconds = 0;
      if (conn.send_window < conn.threshold - mss) {
        // At mss 520 this adds 1560 bytes a second at first, and 520 once a third loss second has
        // lowered the growth to 1.
        conn.send_window += static_cast<int32_t>(mss * conn.growth);
      } else if (conn.threshold < kReceiveWindow) {
        conn.threshold += mss / 5;
      }
    }
  }
  conn.first_sent_this_second = 0;
  conn.timer_resends_this_second = 0;
  conn.fast_resends_this_second = 0;
}

void StrictRbUdpTransport::Retransmit(Conn& conn) {
  for (Packet& packet : conn.sent) {
    // Each packet has its own wait. With a steady round trip of 30 ms it is 90 ms, then 120, 150
    // and so on, until it reaches 5000.
    if (now_ - packet.last_send < packet.retransmission_time && packet.last_send <= now_) continue;
    packet.last_send = now_;
    if (conn.stalled) continue;
    if (packet.resends < kMostResends) {
      if (packet.retransmission_time < kLongestRetransmissionTime) {
        packet.retransmission_time += conn.smoothed_rtt;
      }
      SendPacket(packet.datagram);
      ++packet.resends;
      ++conn.timer_resends_this_second;
    } else {
      // After 500 resends of a packet the connection stops resending and relies on a heartbeat to
      // learn whether the peer is there. The stamp of 0 makes the last heartbeat look long past,
      // which brings the next one forward.
      conn.stalled = true;
      if (!conn.heartbeat_outstanding) conn.heartbeat_stamp = 0;
    }
  }
}

// conn is destroyed here, so callers must not touch it afterwards. The slot stays in the table
// with id 0, ready for reuse. The owner hears of the close only if it did not close the stream
// itself and was not told before.
void StrictRbUdpTransport::Delete(Conn& conn) {
  if (!conn.close_reported && !conn.app_closed) Raise(Event::kClosed, conn.own_id);
  conn.close_reported = true;
  Slot& slot = slots_[conn.own_id & (kSlots - 1)];
  slot.id = 0;
  slot.conn.reset();
  ++removed_since_restart_;
}

void StrictRbUdpTransport::Raise(Event::Type type, uint32_t id) {
  if (events_.size() < kMaxEvents) events_.push_back({type, id});
}

// Events and bytes are taken out before the callbacks run, and the connection is looked up again
// for each chunk, since a callback may close the stream. A close event needs only the id, as its
// connection is gone by then. Accepted events are just dropped.
void StrictRbUdpTransport::TakeEvents() {
  while (!events_.empty()) {
    const Event event = events_.front();
    events_.pop_front();
    if (event.type == Event::kClosed) user_.OnStreamClosed(event.id);
    if (event.type != Event::kDataAvailable) continue;
    while (Conn* conn = Find(event.id)) {
      if (conn->app_closed || conn->received.empty()) break;
      const size_t size = std::min(conn->received.size(), kDeliveryChunk);
      const Bytes chunk(conn->received.begin(), conn->received.begin() + size);
      conn->received.erase(conn->received.begin(), conn->received.begin() + size);
      user_.OnBytes(event.id, chunk);
    }
  }
}

bool StrictRbUdpTransport::CanSend(uint32_t stream) const {
  const Conn* conn = Find(stream);
  return conn && conn->state == kEstablished && !conn->app_closed && !conn->close_held &&
         conn->waiting_bytes < conn->send_window;
}

void StrictRbUdpTransport::Send(uint32_t stream, ByteView bytes) {
  Conn* conn = Find(stream);
  if (!conn || conn->app_closed || conn->close_held || bytes.empty()) return;
  now_ = clock_();
  // Pieces are cut by the present mss: 1300 bytes at 520 become 520, 520 and 260, and a later mss
  // does not recut them. All the bytes are queued however full the window is, so it is CanSend
  // that holds the owner back.
  for (; !bytes.empty(); bytes = bytes.Sub(conn->mss)) {
    const ByteView piece = bytes.Sub(0, conn->mss);
    Packet packet;
    packet.datagram.assign(kHeadSize, 0);
    packet.datagram.insert(packet.datagram.end(), piece.begin(), piece.end());
    conn->waiting.push_back(std::move(packet));
    conn->waiting_bytes += static_cast<int32_t>(piece.size());
  }
  SendWaiting(*conn);
}

void StrictRbUdpTransport::Close(uint32_t stream) {
  Conn* conn = Find(stream);
  if (!conn || conn->app_closed || conn->close_held) return;
  now_ = clock_();
  // A held close leaves the state established, so resends and deliveries to the owner go on, while
  // Send and CanSend refuse new data.
  if (close_once_acknowledged_ && (!conn->waiting.empty() || !conn->sent.empty())) {
    conn->close_held = true;  // until RunModule finds both lists empty
    return;
  }
  CloseNow(*conn);
}

// From here on the owner gets no more bytes and no close event; the connection lives on only to
// see its FIN through.
void StrictRbUdpTransport::CloseNow(Conn& conn) {
  conn.app_closed = true;
  // Whatever is unsent or unacknowledged, the FIN goes now.
  if (conn.state == kSynReceived || conn.state == kEstablished) {
    SendControl(conn, kFin);
    conn.state = kFinWait1;
    conn.timer_stamp = conn.state_stamp = now_;
  }
}

void StrictRbUdpTransport::SendControl(Conn& conn, uint16_t control_flags) {
  Bytes datagram(kHeadSize);
  const uint16_t option = conn.option ? kOption : 0;
  const auto flags = static_cast<uint16_t>(kRut | control_flags | option);
  Head{conn.peer_id,       conn.own_id, conn.next_send,
       conn.next_expected, flags,       conn.AdvertisedWindow()}
      .EncodeInto(datagram);
  SendPacket(datagram);
  conn.timer_stamp = now_;
}

// Stamps are left to the caller: round trips are measured from heartbeat_stamp, so answering the
// peer's heartbeat must not move it.
void StrictRbUdpTransport::SendHeartbeat(Conn& conn, bool answer) {
  Bytes datagram(kHeadSize);
  const auto flags =
      static_cast<uint16_t>(kRut | kHeartbeat | (answer ? kAck : 0) | (conn.option ? kOption : 0));
  Head{conn.peer_id,       conn.own_id, conn.next_send,
       conn.next_expected, flags,       conn.AdvertisedWindow()}
      .EncodeInto(datagram);
  SendPacket(datagram);
}

// A heartbeat padded with filler, 28 + size bytes in all. The peer's answer to it is an ordinary
// heartbeat answer and carries no probe size, so OnEstablished goes by probe_size.
void StrictRbUdpTransport::SendProbe(Conn& conn, uint16_t size) {
  Bytes datagram(kHeadSize + size, 0xBB);
  Head{conn.peer_id, conn.own_id, conn.next_send, conn.next_expected, kRut | kHeartbeat, 0}
      .EncodeInto(datagram);
  SendPacket(datagram);
}

void StrictRbUdpTransport::SendBareAck(uint32_t receiver, uint32_t sender) {
  Bytes datagram(kHeadSize);
  Head{receiver, sender, 0, 0, kRut | kAck, 0}.EncodeInto(datagram);
  SendPacket(datagram);
}

void StrictRbUdpTransport::SendPacket(Bytes& datagram) { user_.SendDatagram(datagram); }

}  // namespace standin

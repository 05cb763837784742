#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "rbudp/rb_udp_event.h"
#include "toolkit/bytes.h"

namespace zolcloud {

// A peer's close ends a connection at once and our own ends with its answer, so there are no
// half-closed or lingering states.
enum ConnState {
  CONN_STATE_SYN_RCVD = 2,
  CONN_STATE_SYN_SENT = 3,
  CONN_STATE_ESTABLISHED = 4,
  CONN_STATE_FIN_WAIT_1 = 5,
};

// Datagram counts of one kind, and the loss that the peer's reports show.
struct RbUdpStatistics {
  struct Loss {
    uint32_t received_at_report = 0;
    uint32_t peer_sent_at_report = 0;
    uint32_t received_in_interval = 0;
    uint32_t peer_sent_in_interval = 0;
    int percent = 0;
    uint32_t peer_value = 0;
  };

  uint32_t sent = 0;
  uint32_t received = 0;
  Loss loss;
};

// One reliable, ordered byte stream in both directions. Stamps are milliseconds on the module's
// clock.
struct LogicConn {
  static constexpr uint32_t kReceiveWindow = 65536;
  static constexpr int kInitialMss = 520;
  static constexpr int kInitialSendWindow = 7168;
  static constexpr int kMaxWindowThreshold = 65536;

  // A data packet, from the moment it is cut until it is acknowledged.
  struct Packet {
    Bytes datagram;  // the head is filled in when the packet is first sent
    int payload_size = 0;
    uint32_t sequence = 0;
    uint64_t last_sent = 0;
    uint64_t retransmission_time = 0;
    int times_resent = 0;
    int duplicate_acks = 0;
  };

  // Wrap-around order. It is a strict order among sequences that lie within one window.
  struct Precedes {
    bool operator()(uint32_t a, uint32_t b) const { return static_cast<int32_t>(a - b) < 0; }
  };

  void TakeLeastRtt(uint64_t round_trip) {
    least_rtt = least_rtt ? std::min(*least_rtt, round_trip) : round_trip;
  }

  // Whether the owner should go on handing in data.
  bool CanTakeData() const { return waiting_bytes < send_window; }
  bool AllAcknowledged() const { return wait_list.empty() && send_list.empty(); }

  ConnState state{};
  uint64_t timer_stamp = 0;  // when the state's control packet was last sent
  uint64_t state_stamp = 0;  // when the state's give-up time began
  uint32_t id = 0;
  uint32_t peer_id = 0;
  RbUdpPeer peer;
  bool opened_by_peer = false;
  bool option = false;
  bool app_closed = false;
  bool close_reported = false;
  bool fell_silent = false;    // it ends because the peer has stopped answering
  bool reset_by_peer = false;  // it ends on the peer's RST

  // Heartbeats and the probe for the largest payload that the path carries.
  uint64_t rtt = 0;                         // smoothed
  std::optional<uint64_t> heartbeat_stamp;  // when the timer last sent one; none: one is due
  uint64_t heartbeat_time = 0;              // when the outstanding heartbeat was first sent
  bool heartbeat_outstanding = false;
  bool probing = true;
  int mss = kInitialMss;
  int probe_size = kInitialMss;
  int probe_misses = 0;
  int failed_probe_sizes = 0;
  // A probe sent lately, answered or not: a bare answer does not say which probe it stands for, so
  // each one that it may stand for is kept in mind.
  struct Probe {
    int size = 0;
    uint64_t sent = 0;
    uint64_t pass = 0;                 // the owner's pass in which it went
    std::optional<uint64_t> answered;  // when the answer taken for it came
    // An answer that came when only a copy's was due may have been its own.
    bool maybe_answered = false;
    // The answer taken for it was one that no probe explained, so its own may still come.
    bool guessed = false;

    // Neither answered nor thought answered.
    bool Unanswered() const { return !answered && !maybe_answered; }
  };
  // Oldest first.
  std::deque<Probe> probes;
  // The shortest and longest round trips that answers to probes have shown. Before the first, they
  // are the handshake's from its last SYN and from its first: its answer was for one of them.
  uint64_t probe_least_round_trip = 0;
  uint64_t probe_most_round_trip = 0;
  bool probe_round_trip_measured = false;
  std::optional<uint64_t> last_probe_answer;  // when the last bare answer came

  // Receiving.
  uint32_t next_expected = 0;
  Bytes receive_buffer;                               // in order, not yet taken by the owner
  std::map<uint32_t, Bytes, Precedes> receive_cache;  // early segments by sequence
  size_t cached_bytes = 0;
  // The end of the peer's stream, from a FIN that came before some of its bytes, and when it came.
  std::optional<uint32_t> fin_sequence;
  uint64_t fin_stamp = 0;

  // Whether the peer's stream has a gap that is known.
  bool BytesMissing() const { return fin_sequence || !receive_cache.empty(); }
  // Whether its end may have cut the peer's stream. A peer that falls silent may have lost its last
  // bytes together with its FIN, and then nothing shows the gap. A peer resets a connection when
  // ours have stopped reaching it, and what it wrote meanwhile may be lost just the same.
  bool MayBeCut() const { return fell_silent || reset_by_peer || BytesMissing(); }

  // Sending.
  uint32_t next_sequence = 1;    // the SYN takes 0
  std::deque<Packet> wait_list;  // not yet sent
  std::deque<Packet> send_list;  // sent, not yet acknowledged
  int64_t waiting_bytes = 0;
  int bytes_in_flight = 0;
  uint16_t peer_window = 0;  // as advertised; it limits nothing
  bool send_blocked = false;
  bool stalled = false;
  std::optional<uint64_t> last_resent;  // when a data packet last went again
  // The least round trip measured: the handshake's, and those of data packets sent only once, whose
  // answers cannot be for an earlier copy. None before the first.
  std::optional<uint64_t> least_rtt;

  // The send window, adjusted once a second.
  int send_window = kInitialSendWindow;
  int window_threshold = kMaxWindowThreshold;
  int growth_factor = 3;
  std::optional<uint64_t> tick_stamp;
  int first_sends_in_second = 0;
  int retransmissions_in_second = 0;
  int loss_seconds = 0;
  int loss_free_seconds = 0;
  int loss_free_before_losses = 0;  // in a row, before the present run of loss seconds

  RbUdpStatistics reliable;
  RbUdpStatistics unreliable;
};

}  // namespace zolcloud

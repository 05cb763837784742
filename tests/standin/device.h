#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// The ways to a device. The values are the test types on the wire.
enum class Path { kDirect = 0, kRelay = 1, kLan = 2 };

// What the network does to a device's datagrams, in each direction. Chances are from 0 to 1.
// A device's reliable-UDP FIN is never lost, since the device takes any acknowledgement after it
// for the answer. One of the client's is lost only by client_fin_loss.
struct Impairment {
  double loss = 0;
  double repeat = 0;
  double client_fin_loss = 0;          // of each reliable-UDP FIN from the client
  double reorder = 0;                  // held back by a few milliseconds, so that others overtake
  std::chrono::milliseconds delay{0};  // one way: a round trip takes twice as long
  size_t largest_datagram = 0;         // bigger ones are dropped; 0 lets all pass
  int lost_syn_acks = 0;               // the device's first so many reliable-UDP SYN+ACKs are lost
  // Every reliable-UDP datagram of the device's that carries stream data or a FIN is lost, as in a
  // burst of loss that takes a close with it. Heartbeats and their answers still pass.
  bool rb_udp_stream_lost = false;
};

struct DeviceOptions {
  int version = 1;    // 1 speaks KCP, any other (up to 15) reliable UDP
  uint32_t seed = 1;  // of the impairment
  int kcp_send_window = 128;
  int kcp_mtu = 1024;
  bool strict = false;  // the protocol's own rules and defaults, faults included, none of our cores
  // For the strict reliable-UDP transport only: the sequence of its SYN+ACK, which its first byte
  // follows, and whether a close waits until all that it has sent has been acknowledged.
  uint32_t rb_udp_syn_ack_sequence = 0;
  bool rb_udp_close_once_acknowledged = false;
};

// What a device has seen so far, over all its sessions.
struct DeviceStats {
  struct OnPath {
    size_t tests = 0;       // path tests of a known session, also while the path was silenced
    size_t keepalives = 0;  // likewise
  };
  const OnPath& on(Path path) const { return paths[static_cast<int>(path)]; }

  OnPath paths[3];
  size_t own_tests_answered = 0;  // exact echoes of the tests sent by StartTest
  // Path tests and link packets that break the format or carry an unsent id, and datagrams whose
  // head is all zeros.
  size_t malformed = 0;
  size_t links_opened = 0;
  size_t links_refused = 0;
  size_t links_open = 0;  // now; a link counts until its connection to the server is closed
  std::optional<int> last_channel;     // as the last link request named it on the wire
  std::optional<Path> last_data_path;  // where the last datagram with stream data arrived

  // A test or keepalive of a known session, also while its path was silenced.
  struct Arrival {
    uint32_t session = 0;  // the device's id for it
    uint64_t at_ms = 0;    // on the clock of the client's timers, which tests may move
    uint32_t stamp = 0;    // as the client wrote it: a test's counter, a keepalive's time in ms
  };
  struct Arrivals {
    std::vector<Arrival> tests;  // in the order of arrival
    std::vector<Arrival> keepalives;
  };
  const Arrivals& arrivals(Path path) const { return arrivals_on[static_cast<int>(path)]; }
  Arrivals arrivals_on[3];
};

// The far end of a session: answers path tests and keepalives on three loopback addresses, and
// joins each link to a new connection to its channel's TCP server. A slow side holds the other
// back, and a close follows the last byte in both directions. It sends on the best path (LAN,
// direct, relay) on which the client has sent data or a keepalive.
//
// Runs on a thread of its own from construction to destruction. Any thread may call.
class Device {
 public:
  explicit Device(const DeviceOptions& options = {});
  ~Device();

  // Each path has an IPv4 loopback address and a port of its own.
  static std::string address(Path path);
  uint16_t port(Path path) const;

  // Takes the session that the signalling server announces, and returns the device's id for it.
  // Datagrams of other sessions are ignored. Reliable UDP names no session, so there a client
  // address belongs to the newest session that has tested from it, which ends the one before.
  uint32_t AddSession(const std::string& session_flag, uint32_t app_session_id);

  // Links to the channel go to this port of 127.0.0.1. A link to a channel without a server, or
  // whose server does not accept, is refused. A client asks for channel 0 over TLS as channel 3.
  void SetChannel(int channel, uint16_t tcp_port);
  void RefuseLinks(bool refuse = true);

  // A silenced path drops everything, in both directions.
  void Silence(Path path, bool silent = true);
  void SilenceAll(bool silent = true);
  void Impair(const Impairment& impairment);

  // The result in the answers to tests and keepalives from now on; any but 0 ends a session.
  void SetTestResult(uint32_t result);

  // Sends one test of the newest session from the path to the client's UDP port on 127.0.0.1.
  void StartTest(Path path, uint16_t client_port);

  // Sends, over the newest session's KCP conversation, a message that the client can never
  // receive: over our own core its fragments never end, over the strict one it is larger than any
  // message that the client takes. Over reliable UDP it does nothing.
  void SendEndlessMessage();

  DeviceStats stats() const;

  // Returns once the device has read every datagram that had reached its sockets before the call,
  // so that stats() holds them. Throws when it has not after the tests' patience.
  void Settle();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin

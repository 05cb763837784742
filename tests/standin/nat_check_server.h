#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

// What lies between the client and the NAT-check server, and the (type, sub-type) that it gives.
enum class Nat {
  kBlocked,             // nothing comes back: (0, 0)
  kNone,                // the public address is one of the client's own: (1, 0)
  kFullCone,            // all three replies get through: (2, 0)
  kFullConeLosingOne,   // all but the second: (2, 0)
  kRestrictedCone,      // all but the third: (3, 0)
  kPortRestrictedCone,  // only the first; the second probe keeps its mapping: (4, 0)
  kSecondProbeLost,     // only the first; the second probe gets no answer: (4, 0)
  kSymmetricPort,       // only the first; the second probe gets another port: (5, 3)
  kSymmetricAddress,    // only the first; the second probe gets another address: (5, 2)
};

// The NAT-check server on a free UDP port of 127.0.0.1, playing the NAT as well. It answers only
// probes that are right to the byte. Any thread may call.
class NatCheckServer {
 public:
  // The addresses that it reports, which nobody sends to.
  static constexpr char kPublicIp[] = "203.0.113.7";
  static constexpr uint16_t kPublicPort = 40123;

  explicit NatCheckServer(Nat nat = Nat::kFullCone);
  ~NatCheckServer();

  uint16_t port() const { return port_; }
  std::string url() const { return "udp://127.0.0.1:" + std::to_string(port_); }

  // `own_ip` is what Nat::kNone reports.
  void Play(Nat nat, const std::string& own_ip = "127.0.0.1");

  size_t first_probes() const { return first_probes_; }
  size_t second_probes() const { return second_probes_; }
  size_t malformed() const { return malformed_; }

 private:
  using Datagram = std::vector<uint8_t>;

  void Serve();
  std::vector<Datagram> Answer(const Datagram& probe);
  std::vector<Datagram> AnswerFirst(const Datagram& probe) const;
  std::vector<Datagram> AnswerSecond(const Datagram& probe) const;

  int socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> first_probes_{0};
  std::atomic<size_t> second_probes_{0};
  std::atomic<size_t> malformed_{0};

  std::mutex mutex_;  // guards nat_ and own_ip_
  Nat nat_;
  std::string own_ip_ = "127.0.0.1";

  std::thread thread_;
};

}  // namespace standin

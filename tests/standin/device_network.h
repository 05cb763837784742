#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "standin/device.h"
#include "toolkit/bytes.h"

namespace standin {

inline constexpr Path kPathsBestFirst[] = {Path::kLan, Path::kDirect, Path::kRelay};

// One value for each path.
template <class T>
struct ByPath : std::array<T, 3> {
  T& operator[](Path path) { return this->at(static_cast<size_t>(path)); }
  const T& operator[](Path path) const { return this->at(static_cast<size_t>(path)); }
};

// A device's three UDP sockets, and the impaired network in front of them. One thread at a time.
class DeviceNetwork {
 public:
  using Clock = std::chrono::steady_clock;
  using Receiver = std::function<void(Path, const sockaddr_in& from, zolcloud::ByteView datagram)>;

  // Throws when a socket cannot be bound.
  DeviceNetwork(uint32_t seed, Receiver receiver);
  ~DeviceNetwork();

  uint16_t port(Path path) const { return ports_[path]; }
  void Impair(const Impairment& impairment) { impairment_ = impairment; }

  // Adds the sockets, in the order of kPathsBestFirst.
  void Watch(std::vector<pollfd>& watched) const;
  // When the next delayed datagram is due, or `latest`.
  Clock::time_point NextDue(Clock::time_point latest) const;

  // Takes one batch off the path's socket.
  void Receive(Path path);
  // Leaves no later than the next Flush, unless it is delayed.
  void Send(Path path, const sockaddr_in& to, zolcloud::ByteView datagram);
  // Passes on the delayed datagrams that are due.
  void Release();
  void Flush();

  // Sends the path's socket an empty datagram, which arrives unimpaired behind all that reached the
  // socket before. Any thread, while the device's thread waits for readiness.
  void Mark(Path path);

 private:
  static constexpr size_t kBatch = 32;
  static constexpr size_t kMaxDatagram = 2048;

  struct Route {
    bool incoming;
    Path path;
    sockaddr_in client;
  };
  struct Batch {
    Batch();
    mmsghdr headers[kBatch] = {};
    iovec parts[kBatch];
    sockaddr_in clients[kBatch];
    uint8_t bytes[kBatch][kMaxDatagram];
  };

  void Carry(const Route& route, zolcloud::ByteView datagram);
  void Arrive(const Route& route, zolcloud::ByteView datagram);
  bool Happens(double chance);

  const Receiver receiver_;
  ByPath<int> sockets_{};
  ByPath<uint16_t> ports_{};
  Impairment impairment_;
  std::mt19937 random_;
  std::multimap<Clock::time_point, std::pair<Route, zolcloud::Bytes>> delayed_;
  Batch incoming_;
  zolcloud::Bytes outgoing_;  // datagrams for one route, end to end
  std::vector<size_t> outgoing_sizes_;
  Route outgoing_route_{};
};

}  // namespace standin

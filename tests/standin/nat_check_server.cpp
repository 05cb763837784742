#include "standin/nat_check_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/bytes.h"

namespace standin {
namespace {

using Datagram = std::vector<uint8_t>;

constexpr size_t kIdAt = 68;

// Whether it is the probe with these 68 bytes of heads, any id, and zeros up to the size.
bool IsProbe(const Datagram& received, const char* heads, size_t size) {
  if (received.size() != size) return false;
  Datagram expected = support::Hex(heads);
  expected.insert(expected.end(), &received[kIdAt], &received[kIdAt + 4]);
  expected.resize(size);
  return received == expected;
}

void PutPort(Datagram& reply, size_t offset, uint16_t port) {
  reply[offset] = port & 0xFF;
  reply[offset + 1] = port >> 8;
}

// The probe with the response flag set and the sub-type and the mapping filled in.
Datagram Reply(Datagram probe, uint8_t sub_type, const std::string& ip = "", uint16_t port = 0) {
  probe[46] = 1;
  probe[72] = sub_type;
  std::copy(ip.begin(), ip.end(), &probe[76]);
  PutPort(probe, 92, port);
  return probe;
}

}  // namespace

NatCheckServer::NatCheckServer(Nat nat) : nat_(nat) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(socket_);
    throw std::runtime_error("cannot open the NAT-check server's port");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

NatCheckServer::~NatCheckServer() {
  stopping_ = true;
  shutdown(socket_, SHUT_RD);  // wakes the reader, though it reports that there is no connection
  thread_.join();
  close(socket_);
}

void NatCheckServer::Play(Nat nat, const std::string& own_ip) {
  const std::lock_guard lock(mutex_);
  nat_ = nat;
  own_ip_ = own_ip;
}

void NatCheckServer::Serve() {
  for (;;) {
    Datagram probe(2048);
    sockaddr_storage storage{};
    auto* const client = reinterpret_cast<sockaddr*>(&storage);
    socklen_t client_size = sizeof storage;
    const ssize_t size = recvfrom(socket_, probe.data(), probe.size(), 0, client, &client_size);
    if (stopping_) return;
    if (size < 0) continue;
    probe.resize(size);
    for (const Datagram& reply : Answer(probe)) {
      sendto(socket_, reply.data(), reply.size(), 0, client, client_size);
    }
  }
}

std::vector<Datagram> NatCheckServer::Answer(const Datagram& probe) {
  const std::lock_guard lock(mutex_);
  if (IsProbe(probe,
              "c1efabff 00000000 00000000 00000000 00000000 0000 0000 0000 7000"
              "ffffffff 54000000 00000000 00000000 00010000 01001100"
              "00000000 00000000 00000000 2c000000",
              112)) {
    ++first_probes_;
    return AnswerFirst(probe);
  }
  if (IsProbe(probe,
              "c1efabff 00000000 00000000 00000000 00000000 0000 0000 0000 6000"
              "ffffffff 44000000 00000000 00000000 00010000 02001100"
              "00000000 00000000 00000000 1c000000",
              96)) {
    ++second_probes_;
    return AnswerSecond(probe);
  }
  ++malformed_;
  return {};
}

std::vector<Datagram> NatCheckServer::AnswerFirst(const Datagram& probe) const {
  Datagram mapping = Reply(probe, 1, nat_ == Nat::kNone ? own_ip_ : kPublicIp, kPublicPort);
  const std::string server_ip = "127.0.0.1";
  PutPort(mapping, 94, port_);
  std::copy(server_ip.begin(), server_ip.end(), &mapping[96]);

  // The mapping goes last, so the client has the others by the time its short wait begins.
  switch (nat_) {
    case Nat::kBlocked:
      return {};
    case Nat::kNone:
    case Nat::kFullCone:
      return {Reply(probe, 2), Reply(probe, 3), mapping};
    case Nat::kFullConeLosingOne:
      return {Reply(probe, 3), mapping};
    case Nat::kRestrictedCone:
      return {Reply(probe, 2), mapping};
    default:
      return {mapping};
  }
}

std::vector<Datagram> NatCheckServer::AnswerSecond(const Datagram& probe) const {
  switch (nat_) {
    case Nat::kBlocked:
    case Nat::kSecondProbeLost:
      return {};
    case Nat::kSymmetricPort:
      return {Reply(probe, 0, kPublicIp, kPublicPort + 1)};
    case Nat::kSymmetricAddress:
      return {Reply(probe, 0, "203.0.113.8", kPublicPort)};
    default:
      return {Reply(probe, 0, kPublicIp, kPublicPort)};
  }
}

}  // namespace standin

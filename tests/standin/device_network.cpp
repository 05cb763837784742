/*
 * Moves datagrams between three UDP sockets and the receiver callback, and applies the impairments
 * on the way. Both directions run through Carry, which drops, repeats or delays a datagram, and
 * then through Arrive, which calls the receiver or adds to the outgoing batch. Delayed datagrams
 * wait in a map sorted by due time until Release is called. Outgoing ones may wait until Flush, so
 * the owner has to call both regularly.
 */
#include "standin/device_network.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/datagram_batch.h"

namespace standin {
namespace {

using zolcloud::Bytes;
using zolcloud::ByteView;

constexpr int kSocketBufferSize = 4 * 1024 * 1024;
constexpr int kMaxReorderMicros = 5000;

// Byte 21 is the high byte of the little-endian flags at 20, so this bit is 0x8000 of the flags
// read below.
bool IsFin(ByteView datagram) { return datagram.size() == 28 && (datagram[21] & 0x80) != 0; }

bool IsSynAck(ByteView datagram) {
  if (datagram.size() != 28) return false;
  const uint16_t flags = zolcloud::LoadLe16(datagram.data() + 20);
  // Both bits of 0x4800 are needed: flags of 0x4900 pass, 0x4100 do not.
  return (flags & 0x010F) == 0x0100 && (flags & 0x4800) == 0x4800;
}

bool CarriesRbUdpStream(ByteView datagram) {
  if (datagram.size() < 28) return false;
  const uint16_t flags = zolcloud::LoadLe16(datagram.data() + 20);
  // Here one bit of 0x9000 is enough, and 0x8000 is the one that IsFin tests.
  return (flags & 0x010F) == 0x0100 && (flags & 0x0400) == 0 && (flags & 0x9000) != 0;
}

}  // namespace

// The headers point into this object's own arrays, so a copy would still receive into the
// original. They are filled in once and used again for each batch.
DeviceNetwork::Batch::Batch() {
  for (size_t i = 0; i < kBatch; ++i) {
    parts[i] = {bytes[i], kMaxDatagram};
    headers[i].msg_hdr.msg_name = &clients[i];
    headers[i].msg_hdr.msg_namelen = sizeof clients[i];
    headers[i].msg_hdr.msg_iov = &parts[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
}

DeviceNetwork::DeviceNetwork(uint32_t seed, Receiver receiver)
    : receiver_(std::move(receiver)), random_(seed) {
  for (const Path path : kPathsBestFirst) {
    const int fd = sockets_[path] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferSize, sizeof kSocketBufferSize);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferSize, sizeof kSocketBufferSize);
    sockaddr_in local{AF_INET, 0, {inet_addr(Device::address(path).c_str())}, {}};
    socklen_t length = sizeof local;
    auto* name = reinterpret_cast<sockaddr*>(&local);
    // Binding to port 0 lets the kernel choose a free port, which getsockname then writes into
    // local.
    if (bind(fd, name, length) != 0 || getsockname(fd, name, &length) != 0) {
      throw std::system_error(errno, std::generic_category(), "the device's UDP socket");
    }
    ports_[path] = ntohs(local.sin_port);
  }
}

DeviceNetwork::~DeviceNetwork() {
  for (const int fd : sockets_) close(fd);
}

void DeviceNetwork::Watch(std::vector<pollfd>& watched) const {
  for (const Path path : kPathsBestFirst) watched.push_back({sockets_[path], POLLIN, 0});
}

DeviceNetwork::Clock::time_point DeviceNetwork::NextDue(Clock::time_point latest) const {
  return delayed_.empty() ? latest : std::min(latest, delayed_.begin()->first);
}

void DeviceNetwork::Receive(Path path) {
  // With nothing to read the count is -1 and the loop does not run. Datagrams beyond the batch
  // stay in the socket for the next call.
  const int count = recvmmsg(sockets_[path], incoming_.headers, kBatch, MSG_DONTWAIT, nullptr);
  for (int i = 0; i < count; ++i) {
    Carry({true, path, incoming_.clients[i]}, {incoming_.bytes[i], incoming_.headers[i].msg_len});
  }
}

void DeviceNetwork::Send(Path path, const sockaddr_in& to, ByteView datagram) {
  Carry({false, path, to}, datagram);
}

bool DeviceNetwork::Happens(double chance) {
  // A chance of 0 draws no random number, so an impairment that is off does not shift the random
  // sequence of the others.
  return chance > 0 && std::bernoulli_distribution(chance)(random_);
}

void DeviceNetwork::Mark(Path path) {
  const sockaddr_in self{
      AF_INET, htons(ports_[path]), {inet_addr(Device::address(path).c_str())}, {}};
  sendto(sockets_[path], nullptr, 0, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
}

void DeviceNetwork::Carry(const Route& route, ByteView datagram) {
  // Comes before every impairment, so that a mark can be neither lost nor delayed.
  if (datagram.empty()) return Arrive(route, datagram);  // a mark
  if (impairment_.largest_datagram != 0 && datagram.size() > impairment_.largest_datagram) return;
  if (!route.incoming && impairment_.lost_syn_acks > 0 && IsSynAck(datagram)) {
    --impairment_.lost_syn_acks;
    return;
  }
  if (!route.incoming && impairment_.rb_udp_stream_lost && CarriesRbUdpStream(datagram)) return;
  // General loss spares FINs in both directions; the next line gives the client's a chance of
  // their own.
  if (Happens(impairment_.loss) && !IsFin(datagram)) return;
  if (route.incoming && IsFin(datagram) && Happens(impairment_.client_fin_loss)) return;
  // Each copy draws its own reordering, so the two can arrive apart, or one at once and the other
  // later.
  for (int copies = Happens(impairment_.repeat) ? 2 : 1; copies > 0; --copies) {
    std::chrono::microseconds delay = impairment_.delay;
    if (Happens(impairment_.reorder)) {
      // Adds 1 to 5000 microseconds, never 0, so a datagram picked for reordering is always
      // queued.
      delay += std::chrono::microseconds(1 + random_() % kMaxReorderMicros);
    }
    if (delay.count() == 0) {
      Arrive(route, datagram);
    } else {
      // The bytes are copied, since the view may point into the receive batch, which the next
      // Receive overwrites.
      delayed_.emplace(Clock::now() + delay,
                       std::pair(route, Bytes(datagram.begin(), datagram.end())));
    }
  }
}

void DeviceNetwork::Release() {
  const auto now = Clock::now();
  while (!delayed_.empty() && delayed_.begin()->first <= now) {
    // Taken out of the map before it is passed on, because the receiver may call Send and so add
    // new entries. Those fall due after now, which is read only once, so the loop ends.
    const auto due = delayed_.extract(delayed_.begin());
    Arrive(due.mapped().first, due.mapped().second);
  }
}

void DeviceNetwork::Arrive(const Route& route, ByteView datagram) {
  if (route.incoming) return receiver_(route.path, route.client, datagram);
  // A batch holds one path and one client address, so a change of either sends off what is queued
  // first, as does a full batch of 32.
  if (outgoing_sizes_.size() == kBatch || route.path != outgoing_route_.path ||
      route.client.sin_port != outgoing_route_.client.sin_port ||
      route.client.sin_addr.s_addr != outgoing_route_.client.sin_addr.s_addr) {
    Flush();
  }
  outgoing_route_ = route;
  // Only the sizes mark the borders: after datagrams of 3 and 5 bytes, the second starts at offset
  // 3.
  outgoing_.insert(outgoing_.end(), datagram.begin(), datagram.end());
  outgoing_sizes_.push_back(datagram.size());
}

// Sent one by one, the datagrams would make the device the slowest stage of a download.
void DeviceNetwork::Flush() {
  if (outgoing_sizes_.empty()) return;
  const platform::SocketAddress client(reinterpret_cast<const sockaddr*>(&outgoing_route_.client));
  platform::SendDatagrams(sockets_[outgoing_route_.path], outgoing_.data(), outgoing_sizes_,
                          client);
  outgoing_.clear();
  outgoing_sizes_.clear();
}

}  // namespace standin

#include "platform/datagram_batch.h"

#include <netinet/udp.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cstring>

// No call here ever sleeps, so no signal can interrupt one.
namespace platform {
namespace {

constexpr size_t kMaxTrainBytes = 65000;  // a train passes the system as one IP packet

mmsghdr Describe(iovec* bytes, const void* address, size_t address_length) {
  mmsghdr message{};
  message.msg_hdr.msg_name = const_cast<void*>(address);
  message.msg_hdr.msg_namelen = static_cast<socklen_t>(address_length);
  message.msg_hdr.msg_iov = bytes;
  message.msg_hdr.msg_iovlen = 1;
  return message;
}

// Datagrams of one size, the last perhaps shorter. The system takes them in one piece and cuts them
// up again just before the wire, for a fraction of the cost.
struct Train {
  size_t count = 0;
  size_t bytes = 0;
};

Train LongestTrain(const size_t* sizes, size_t count) {
  Train train{1, sizes[0]};
  for (; train.count < std::min(count, kMaxDatagramBatch); ++train.count) {
    const size_t size = sizes[train.count];
    if (sizes[train.count - 1] != sizes[0] || size > sizes[0] || size == 0) break;
    if (train.bytes + size > kMaxTrainBytes) break;
    train.bytes += size;
  }
  return train;
}

// An old kernel would ignore the request and send the whole train as one datagram.
bool KnowsTrains(Socket socket) {
  static std::atomic<bool> known{false};
  int size = 0;
  socklen_t length = sizeof size;
  if (!known && getsockopt(socket, SOL_UDP, UDP_SEGMENT, &size, &length) == 0) known = true;
  return known;
}

bool SendTrain(Socket socket, const uint8_t* data, size_t bytes, uint16_t datagram_size,
               const SocketAddress& peer) {
  iovec buffer{const_cast<uint8_t*>(data), bytes};
  msghdr message = Describe(&buffer, peer.get(), peer.length()).msg_hdr;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof datagram_size)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* option = CMSG_FIRSTHDR(&message);
  option->cmsg_level = SOL_UDP;
  option->cmsg_type = UDP_SEGMENT;
  option->cmsg_len = CMSG_LEN(sizeof datagram_size);
  std::memcpy(CMSG_DATA(option), &datagram_size, sizeof datagram_size);
  return sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0;
}

size_t SendSingly(Socket socket, const uint8_t* data, const size_t* sizes, size_t count,
                  const SocketAddress& peer) {
  mmsghdr messages[kMaxDatagramBatch];
  iovec buffers[kMaxDatagramBatch];
  for (size_t i = 0; i < count; data += sizes[i++]) {
    buffers[i] = {const_cast<uint8_t*>(data), sizes[i]};
    messages[i] = Describe(&buffers[i], peer.get(), peer.length());
  }
  const int sent =
      sendmmsg(socket, messages, static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
  return static_cast<size_t>(std::max(sent, 0));
}

}  // namespace

size_t ReceiveDatagrams(Socket socket, std::vector<DatagramSlot>& slots) {
  mmsghdr messages[kMaxDatagramBatch];
  iovec buffers[kMaxDatagramBatch];
  sockaddr_in6 senders[kMaxDatagramBatch];
  const auto room = static_cast<unsigned>(std::min(slots.size(), kMaxDatagramBatch));
  for (unsigned i = 0; i < room; ++i) {
    buffers[i] = {slots[i].buffer, slots[i].capacity};
    messages[i] = Describe(&buffers[i], &senders[i], sizeof senders[i]);
  }

  const int result = recvmmsg(socket, messages, room, MSG_DONTWAIT, nullptr);
  const auto count = static_cast<size_t>(std::max(result, 0));
  for (size_t i = 0; i < count; ++i) {
    slots[i].truncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    slots[i].size = messages[i].msg_len;
    slots[i].sender = SocketAddress(reinterpret_cast<const sockaddr*>(&senders[i]));
  }
  return count;
}

size_t SendDatagrams(Socket socket, const uint8_t* data, const std::vector<size_t>& sizes,
                     const SocketAddress& peer) {
  size_t sent = 0;
  while (sent < sizes.size()) {
    const size_t* next = &sizes[sent];
    const Train train = LongestTrain(next, sizes.size() - sent);
    // Not every route takes trains.
    const bool whole = train.count > 1 && KnowsTrains(socket) &&
                       SendTrain(socket, data, train.bytes, static_cast<uint16_t>(*next), peer);
    const size_t taken = whole ? train.count : SendSingly(socket, data, next, train.count, peer);
    sent += taken;
    if (taken < train.count) break;
    data += train.bytes;
  }
  return sent;
}

}  // namespace platform

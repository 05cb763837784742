#include "platform/datagram_batch.h"

#include <sys/uio.h>

#include <algorithm>

namespace platform {
namespace {

mmsghdr Describe(iovec* bytes, const void* address, size_t address_length) {
  mmsghdr message{};
  message.msg_hdr.msg_name = const_cast<void*>(address);
  message.msg_hdr.msg_namelen = static_cast<socklen_t>(address_length);
  message.msg_hdr.msg_iov = bytes;
  message.msg_hdr.msg_iovlen = 1;
  return message;
}

}  // namespace

// Neither call ever sleeps, so no signal can interrupt it.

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
  mmsghdr messages[kMaxDatagramBatch];
  iovec buffers[kMaxDatagramBatch];
  size_t sent = 0;
  while (sent < sizes.size()) {
    const auto count = static_cast<unsigned>(std::min(sizes.size() - sent, kMaxDatagramBatch));
    for (unsigned i = 0; i < count; ++i) {
      buffers[i] = {const_cast<uint8_t*>(data), sizes[sent + i]};
      messages[i] = Describe(&buffers[i], peer.get(), peer.length());
      data += sizes[sent + i];
    }
    const int result = sendmmsg(socket, messages, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    sent += static_cast<size_t>(std::max(result, 0));
    if (result != static_cast<int>(count)) break;
  }
  return sent;
}

}  // namespace platform

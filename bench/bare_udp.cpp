#include "bare_udp.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace bench {
namespace {

constexpr int kBatchSize = 60;
constexpr int kSocketBufferSize = 4 * 1024 * 1024;

void Check(int result) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), "bare UDP");
}

// A socket with room for one batch.
struct Endpoint {
  explicit Endpoint(size_t datagram_size) : bytes(kBatchSize * datagram_size, 'x') {
    const timeval patience{1, 0};
    Check(fd);
    Set(SOL_SOCKET, SO_RCVBUF, kSocketBufferSize);
    Set(SOL_SOCKET, SO_SNDBUF, kSocketBufferSize);
    Set(SOL_SOCKET, SO_RCVTIMEO, patience);
    for (int i = 0; i < kBatchSize; ++i) {
      parts[i] = {&bytes[i * datagram_size], datagram_size};
      headers[i].msg_hdr.msg_iov = &parts[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
  }
  ~Endpoint() { close(fd); }

  template <class Value>
  void Set(int level, int option, const Value& value) {
    Check(setsockopt(fd, level, option, &value, sizeof value));
  }

  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::vector<char> bytes;
  iovec parts[kBatchSize];
  mmsghdr headers[kBatchSize] = {};
};

double DatagramsPerSecond(Endpoint& receiver, Seconds length) {
  const auto start = Clock::now();
  double count = 0;
  while (Clock::now() - start < length) {
    count +=
        std::max(recvmmsg(receiver.fd, receiver.headers, kBatchSize, MSG_WAITFORONE, nullptr), 0);
  }
  return count / Seconds(Clock::now() - start).count();
}

}  // namespace

double BareUdpRate(size_t datagram_size, UdpSending sending, Span span) {
  Endpoint receiver(datagram_size);
  Endpoint sender(datagram_size);
  sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
  socklen_t length = sizeof address;
  auto* name = reinterpret_cast<sockaddr*>(&address);
  Check(bind(receiver.fd, name, length));
  Check(getsockname(receiver.fd, name, &length));
  Check(connect(sender.fd, name, length));
  const bool offloaded = sending == UdpSending::kOffloaded;
  if (offloaded) sender.Set(SOL_UDP, UDP_SEGMENT, static_cast<int>(datagram_size));

  std::atomic<bool> done{false};
  std::thread flood([&] {
    while (!done) {
      if (offloaded) {
        send(sender.fd, sender.bytes.data(), sender.bytes.size(), 0);
      } else {
        sendmmsg(sender.fd, sender.headers, kBatchSize, 0);
      }
    }
  });
  DatagramsPerSecond(receiver, span.warm_up);
  const double rate = DatagramsPerSecond(receiver, span.measured) * datagram_size;
  done = true;
  flood.join();
  return rate;
}

}  // namespace bench

/*
 * Wraps the system's socket calls in functions that report failure by their result and leave the
 * reason in errno. Small helpers carry the common rules: Resumed repeats interrupted calls,
 * AboveStandardStreams renumbers new descriptors, WithAddress collects an address that a call
 * writes, and TransferResult turns a byte count or an error into the int that the transfers
 * return. Because errno carries the reason, cleanup on the way out must not disturb it.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/readiness.h"

namespace platform {
namespace {

// For calls that fail with a negative result and may simply be made again. Connect and CloseSocket
// stay outside it, because repeating those calls would not resume them.
template <typename Call>
auto Resumed(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// A host that has closed its standard streams leaves their numbers free. A socket there would
// receive the log, so it moves up.
Socket AboveStandardStreams(Socket socket) {
  if (socket < 0 || socket > STDERR_FILENO) return socket;
  // The duplicate shares the socket's status flags, so O_NONBLOCK survives the move. Close-on-exec
  // belongs to the descriptor and has to be asked for again.
  const Socket moved = fcntl(socket, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // Closed whether or not the duplicate was made. CloseSocket keeps errno, so the caller still
  // sees why fcntl failed.
  CloseSocket(socket);
  return moved;
}

// The option's length comes from the type of the value, so the argument must have exactly the type
// that the system expects for that option.
template <typename Value>
bool SetOption(Socket socket, int level, int name, const Value& value) {
  return setsockopt(socket, level, name, &value, sizeof value) == 0;
}

bool SetMembership(Socket socket, int name, const SocketAddress& local,
                   const SocketAddress& group) {
  ip_mreq request{};
  request.imr_interface.s_addr = local.Ipv4();
  request.imr_multiaddr.s_addr = group.Ipv4();
  return SetOption(socket, IPPROTO_IP, name, request);
}

// Runs a call that writes an address, and hands the address on when the call succeeds.
template <typename Call>
auto WithAddress(SocketAddress* out, Call call) {
  sockaddr_storage storage;
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  socklen_t length = sizeof storage;
  const auto result = Resumed([&] { return call(address, &length); });
  if (result >= 0 && out) *out = SocketAddress(address, length);
  return result;
}

std::optional<SocketAddress> AddressOf(Socket socket, decltype(getsockname)* query) {
  SocketAddress address;
  const auto call = [&](sockaddr* out, socklen_t* length) { return query(socket, out, length); };
  if (WithAddress(&address, call) != 0) return std::nullopt;
  return address;
}

// A query that fails counts as an empty queue, so false does not prove that the socket is sound.
bool QueueHoldsBytes(Socket socket, unsigned long query) {
  int count = 0;
  return ioctl(socket, query, &count) == 0 && count > 0;
}

// The transfers return an int, so one call asks for at most INT_MAX bytes. On a stream the rest is
// left to the caller's next call.
size_t Countable(size_t size) { return std::min<size_t>(size, INT_MAX); }

// Must directly follow the call, before anything else can change errno.
int TransferResult(ssize_t result) {
  if (result >= 0) return static_cast<int>(result);
  return IsWouldBlock(errno) ? kIoWouldBlock : kIoFailed;
}

}  // namespace

int LastError() { return errno; }

void ClearLastError() { errno = 0; }

std::string ErrorText(int error) {
  std::string text = std::generic_category().message(error);
  // The library makes up a text for codes it does not know, such as "Unknown error 12345"; that
  // becomes empty.
  if (text.rfind("Unknown error", 0) == 0) text.clear();
  return text;
}

bool IsOutOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// On Linux EWOULDBLOCK is the same number, so one comparison covers both.
bool IsWouldBlock(int error) { return error == EAGAIN; }

Socket OpenSocket(int family, int type, int protocol) {
  return AboveStandardStreams(::socket(family, type | SOCK_CLOEXEC, protocol));
}

std::optional<std::array<Socket, 2>> OpenSocketPair() {
  std::array<Socket, 2> pair;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair.data()) != 0) {
    return std::nullopt;
  }
  // Both ends are moved before either is checked. If one move fails, the loop below closes the
  // other end, and CloseSocket passes over the invalid one.
  for (Socket& end : pair) end = AboveStandardStreams(end);
  if (pair[0] != kInvalidSocket && pair[1] != kInvalidSocket) return pair;
  for (const Socket end : pair) CloseSocket(end);
  return std::nullopt;
}

void CloseSocket(Socket socket) {
  if (socket == kInvalidSocket) return;
  // Lets an error path close its socket first and still report the error that led there.
  const int error = errno;
  close(socket);  // never repeated: the descriptor is gone even when the call is interrupted
  errno = error;
}

bool SetBlocking(Socket socket, bool block) {
  // The flags are read first so that the other status flags are kept.
  const int flags = fcntl(socket, F_GETFL);
  return flags >= 0 &&
         fcntl(socket, F_SETFL, block ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

bool SetReuseAddress(Socket socket) { return SetOption(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

// Has to come before Bind; the system refuses the change on a bound socket.
bool SetDualStack(Socket socket) { return SetOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 0); }

bool SetNoDelay(Socket socket) { return SetOption(socket, IPPROTO_TCP, TCP_NODELAY, 1); }

bool SetResetOnClose(Socket socket) {
  // Lingering on, with a time of zero. A longer time would make close wait for delivery instead of
  // dropping the data.
  const linger reset{1, 0};
  return setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
}

bool SetReceiveBufferSize(Socket socket, int bytes) {
  return SetOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool SetSendBufferSize(Socket socket, int bytes) {
  return SetOption(socket, SOL_SOCKET, SO_SNDBUF, bytes);
}

bool SetMulticastInterface(Socket socket, const SocketAddress& local) {
  return SetOption(socket, IPPROTO_IP, IP_MULTICAST_IF, in_addr{local.Ipv4()});
}

bool JoinMulticastGroup(Socket socket, const SocketAddress& local, const SocketAddress& group) {
  // Or the socket would also hear every group that another socket has joined on its port.
  SetOption(socket, IPPROTO_IP, IP_MULTICAST_ALL, 0);
  return SetMembership(socket, IP_ADD_MEMBERSHIP, local, group);
}

bool LeaveMulticastGroup(Socket socket, const SocketAddress& local, const SocketAddress& group) {
  return SetMembership(socket, IP_DROP_MEMBERSHIP, local, group);
}

bool SetMulticastLoop(Socket socket, bool enable) {
  return SetOption(socket, IPPROTO_IP, IP_MULTICAST_LOOP, uint8_t{enable});
}

bool Bind(Socket socket, const SocketAddress& local) {
  return bind(socket, local.get(), local.length()) == 0;
}

bool Listen(Socket socket, int backlog) { return listen(socket, backlog) == 0; }

Socket Accept(Socket listener, SocketAddress* peer) {
  return AboveStandardStreams(WithAddress(peer, [&](sockaddr* out, socklen_t* length) {
    // Both flags are set by the accepting call itself, which leaves no gap in which a child
    // process could inherit the socket. On Linux the listener's own non-blocking mode is not
    // passed on.
    return accept4(listener, out, length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  }));
}

// kInProgress arises on a non-blocking socket. A connect that a signal interrupts is waited for
// here without a time limit, so that case ends in kConnected or kFailed.
ConnectResult Connect(Socket socket, const SocketAddress& peer) {
  if (connect(socket, peer.get(), peer.length()) == 0) return ConnectResult::kConnected;
  if (errno == EINPROGRESS) return ConnectResult::kInProgress;
  if (errno != EINTR) return ConnectResult::kFailed;

  // An interrupted connect goes on by itself, and is waited for rather than repeated.
  if (WaitFor(socket, kWritable, kWaitForever) < 0) return ConnectResult::kFailed;
  // Writable says only that the attempt has ended. Storing the socket's error in errno lets
  // LastError() report a refusal just as it does after a direct failure.
  errno = TakePendingError(socket);
  return errno == 0 ? ConnectResult::kConnected : ConnectResult::kFailed;
}

int TakePendingError(Socket socket) {
  int error = 0;
  socklen_t length = sizeof error;
  // When the query itself fails, its own error is returned, so a result other than 0 always means
  // trouble.
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

bool ShutdownSending(Socket socket) { return shutdown(socket, SHUT_WR) == 0; }

bool ShutdownBoth(Socket socket) { return shutdown(socket, SHUT_RDWR) == 0; }

std::optional<SocketAddress> LocalAddress(Socket socket) { return AddressOf(socket, getsockname); }

std::optional<SocketAddress> PeerAddress(Socket socket) { return AddressOf(socket, getpeername); }

bool HasUnreadBytes(Socket socket) { return QueueHoldsBytes(socket, SIOCINQ); }

bool HasUndeliveredBytes(Socket socket) { return QueueHoldsBytes(socket, SIOCOUTQ); }

int Send(Socket socket, const void* data, size_t size) {
  // Without MSG_NOSIGNAL, writing to a stream whose peer has gone would raise SIGPIPE, which ends
  // the process by default.
  return TransferResult(Resumed([&] { return send(socket, data, Countable(size), MSG_NOSIGNAL); }));
}

// The flag holds for this one call and leaves the socket's mode alone; a full buffer gives
// kIoWouldBlock.
int SendWithoutWaiting(Socket socket, const void* data, size_t size) {
  return TransferResult(
      Resumed([&] { return send(socket, data, Countable(size), MSG_NOSIGNAL | MSG_DONTWAIT); }));
}

// A request for 0 bytes also returns 0, so pass a size above 0 wherever 0 is taken as the end of
// the stream.
int Receive(Socket socket, void* buffer, size_t size) {
  return TransferResult(Resumed([&] { return recv(socket, buffer, Countable(size), 0); }));
}

int SendTo(Socket socket, const void* data, size_t size, const SocketAddress& peer) {
  return TransferResult(Resumed([&] {
    return sendto(socket, data, Countable(size), MSG_NOSIGNAL, peer.get(), peer.length());
  }));
}

int ReceiveFrom(Socket socket, void* buffer, size_t size, SocketAddress* sender) {
  // With MSG_TRUNC the result is the datagram's real length.
  const ssize_t result = WithAddress(sender, [&](sockaddr* out, socklen_t* length) {
    return recvfrom(socket, buffer, size, MSG_TRUNC, out, length);
  });
  // A datagram of 1500 bytes read into 1200 returns 1500 and is refused. The system call
  // succeeded, so errno has to be set by hand; the buffer and the sender have been written by
  // then.
  if (result > 0 && static_cast<size_t>(result) > size) {
    errno = EMSGSIZE;
    return kIoFailed;
  }
  return TransferResult(result);
}

}  // namespace platform

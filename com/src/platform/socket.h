#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/socket_address.h"
#include "platform/socket_types.h"

// The system's sockets. Any thread. Descriptors are close-on-exec and never 0 (which the event
// loop reads as "no socket"), no call raises a signal, and interrupted calls are resumed. After a
// failure LastError() tells the reason.
namespace platform {

// The calling thread's latest error code. CloseSocket leaves it as it is.
int LastError();
void ClearLastError();
// The system's text for an error code; empty when it has none.
std::string ErrorText(int error);
// Whether the error means that the process or the system has run out of descriptors or memory.
bool IsOutOfResources(int error);
// Whether the error means no more than "not now".
bool IsWouldBlock(int error);

// A blocking socket, or kInvalidSocket.
Socket OpenSocket(int family, int type, int protocol = 0);
// Two non-blocking stream sockets joined to each other, which no other process can reach.
std::optional<std::array<Socket, 2>> OpenSocketPair();
// Ignores kInvalidSocket.
void CloseSocket(Socket socket);

bool SetBlocking(Socket socket, bool block);
bool SetReuseAddress(Socket socket);
// Lets an IPv6 socket serve IPv4 as well.
bool SetDualStack(Socket socket);
// Sends small writes at once, without waiting to gather more.
bool SetNoDelay(Socket socket);
// The system may grant less.
bool SetReceiveBufferSize(Socket socket, int bytes);
bool SetSendBufferSize(Socket socket, int bytes);

// IPv4 multicast; `local` is the address of the interface.
bool SetMulticastInterface(Socket socket, const SocketAddress& local);
bool JoinMulticastGroup(Socket socket, const SocketAddress& local, const SocketAddress& group);
bool LeaveMulticastGroup(Socket socket, const SocketAddress& local, const SocketAddress& group);
bool SetMulticastLoop(Socket socket, bool enable);

bool Bind(Socket socket, const SocketAddress& local);
bool Listen(Socket socket, int backlog);
// A non-blocking socket for the next connection, or kInvalidSocket.
Socket Accept(Socket listener, SocketAddress* peer = nullptr);

enum class ConnectResult { kConnected, kInProgress, kFailed };
// A connect in progress has ended when the socket turns writable; TakePendingError tells how.
ConnectResult Connect(Socket socket, const SocketAddress& peer);
// The error that the socket holds, which this clears; 0 when there is none.
int TakePendingError(Socket socket);

// Makes the socket's close a reset, which drops what it has not yet delivered: for a stream that
// was cut, which must not look as if it had ended.
bool SetResetOnClose(Socket socket);
// Ends the outgoing stream behind the bytes already written.
bool ShutdownSending(Socket socket);
bool ShutdownBoth(Socket socket);

std::optional<SocketAddress> LocalAddress(Socket socket);
std::optional<SocketAddress> PeerAddress(Socket socket);

// Whether bytes of a stream have arrived that were not read yet.
bool HasUnreadBytes(Socket socket);
// Whether bytes were written that the peer's system has not confirmed yet.
bool HasUndeliveredBytes(Socket socket);

// The transfers return a count of bytes, or one of these.
inline constexpr int kIoFailed = -1;
inline constexpr int kIoWouldBlock = -2;

int Send(Socket socket, const void* data, size_t size);
// Takes only what fits now, even on a blocking socket.
int SendWithoutWaiting(Socket socket, const void* data, size_t size);
// 0 when a stream's peer has closed.
int Receive(Socket socket, void* buffer, size_t size);
int SendTo(Socket socket, const void* data, size_t size, const SocketAddress& peer);
// A datagram longer than the buffer is used up and gives kIoFailed.
int ReceiveFrom(Socket socket, void* buffer, size_t size, SocketAddress* sender);

}  // namespace platform

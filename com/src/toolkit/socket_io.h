#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/socket.h"
#include "toolkit/kysocketaddress.h"

// What the socket classes share, here and in the network layer.
namespace zolcloud {

inline platform::SocketAddress ToPlatform(const CKYSocketAddress& address) {
  return {address.GetAddress(), static_cast<size_t>(address.GetLength())};
}

// Turn a result of the platform's transfers into the socket classes' terms: the count, 0 for "not
// now", -1 for an error. A receive of nothing is the peer's close, and so an error.
int32_t SendResult(int result);
int32_t ReceiveResult(int result);

// One try, with a result like platform::Send's. When it would block it may change `wait_for`, which
// comes as platform::kWritable.
using SendAttempt = std::function<int(const void* data, size_t size, int& wait_for)>;
using ReceiveCall = int (*)(platform::Socket socket, void* buffer, size_t size);

// The timed CKYSocket::Send and Recv. Without an attempt, bytes go straight to the socket.
int32_t TimedSend(platform::Socket socket, const void* data, int32_t length, uint32_t timeout_ms,
                  const SendAttempt& attempt = nullptr);
int32_t TimedRecv(platform::Socket socket, void* buffer, int32_t size, uint32_t timeout_ms,
                  ReceiveCall receive = platform::Receive);

}  // namespace zolcloud

#include "toolkit/socket_io.h"

#include "platform/clock.h"
#include "platform/readiness.h"
#include "platform/socket.h"
#include "toolkit/kysocket.h"

namespace zolcloud {
namespace {

constexpr int64_t kSendWaitMs = 1000;

}  // namespace

int32_t SendResult(int result) { return result == platform::kIoWouldBlock ? 0 : result; }

int32_t ReceiveResult(int result) { return result == 0 ? zolbase::kFailed : SendResult(result); }

int32_t TimedSend(platform::Socket socket, const void* data, int32_t length, uint32_t timeout_ms,
                  const SendAttempt& attempt) {
  if (socket == platform::kInvalidSocket) return zolbase::kFailed;
  if (!data || length < 1) return 0;

  const uint64_t start = platform::MonotonicMillis();
  int32_t sent = 0;
  int wait_for;
  const auto send_rest = [&] {
    const void* rest = static_cast<const uint8_t*>(data) + sent;
    wait_for = platform::kWritable;
    return attempt ? attempt(rest, length - sent, wait_for)
                   : platform::SendWithoutWaiting(socket, rest, length - sent);
  };
  do {
    // Each pass also tries before it waits. The system calls a socket writable only when much of
    // its buffer is free, which a slow but steady reader would not bring about in time.
    int result = send_rest();
    if (result == platform::kIoWouldBlock) {
      if (platform::WaitFor(socket, wait_for, kSendWaitMs) < 0) return sent;
      result = send_rest();
    }
    if (result == platform::kIoFailed) return kSendFailed;
    if (result == platform::kIoWouldBlock) continue;
    sent += result;
    if (result == 0 || sent == length) return sent;
  } while (platform::MonotonicMillis() - start <= timeout_ms);
  return zolbase::kTimedOut;
}

int32_t TimedRecv(platform::Socket socket, void* buffer, int32_t size, uint32_t timeout_ms,
                  ReceiveCall receive) {
  if (socket == platform::kInvalidSocket) return zolbase::kFailed;
  if (!buffer || size < 1) return 0;
  const int ready = platform::WaitFor(socket, platform::kReadable, timeout_ms);
  return ready <= 0 ? ready : ReceiveResult(receive(socket, buffer, size));
}

}  // namespace zolcloud

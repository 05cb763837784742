#pragma once

#include <cstdint>
#include <vector>

#include "platform/socket_types.h"

// Waiting for sockets, of any number and any descriptor value. Any thread.
namespace platform {

// A socket counts as readable or writable whenever that call would not block: also when the peer
// has hung up, or when the call would only report an error.
inline constexpr int kReadable = 1;
inline constexpr int kWritable = 2;
// Reported unasked: the socket holds an error (a refused connect, a reset) or is not open. Bytes
// that arrived before a reset can still be read.
inline constexpr int kInError = 4;

inline constexpr int64_t kWaitForever = -1;

struct PollEntry {
  Socket socket = kInvalidSocket;
  int wanted = 0;  // kReadable, kWritable or both; a socket may have several entries
  int ready = 0;   // written by Poll
};

// Waits until an entry is ready or the milliseconds have passed in real time. Returns the number
// of ready entries, 0 after the time-out, or -1.
int Poll(std::vector<PollEntry>& entries, int64_t timeout_ms);

// The same for one socket: its ready bits, 0 after the time-out, or -1.
int WaitFor(Socket socket, int wanted, int64_t timeout_ms);

}  // namespace platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/socket_address.h"
#include "platform/socket_types.h"

// Many datagrams for each system call, on a non-blocking socket. Any thread.
namespace platform {

// The most that one system call moves.
inline constexpr size_t kMaxDatagramBatch = 64;

// Room for one datagram.
struct DatagramSlot {
  void* buffer = nullptr;
  size_t capacity = 0;

  size_t size = 0;
  bool truncated = false;  // the datagram was longer than the capacity, and its rest is lost
  SocketAddress sender;
};

// Fills the first slots with waiting datagrams and returns their number: 0 when there is none, or
// on an error.
size_t ReceiveDatagrams(Socket socket, std::vector<DatagramSlot>& slots);

// Sends datagrams of the given sizes, which lie end to end at `data`, to one peer. Stops at the
// first that the system refuses, and returns how many it took.
size_t SendDatagrams(Socket socket, const uint8_t* data, const std::vector<size_t>& sizes,
                     const SocketAddress& peer);

}  // namespace platform

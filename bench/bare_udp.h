#pragma once

#include <cstddef>

#include "traffic.h"

namespace bench {

// How a sender hands over each batch: as so many datagrams, or as one buffer that the system cuts
// up (segmentation offload).
enum class UdpSending { kDatagrams, kOffloaded };

// Bytes per second that arrive on loopback when one thread does nothing but send datagrams of that
// size and another nothing but receive them, each some 60 to a system call.
double BareUdpRate(size_t datagram_size, UdpSending sending, Span span);

}  // namespace bench

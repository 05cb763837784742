#pragma once

#include <cstdint>

#include "netcom/event_loop.h"
#include "platform/socket_types.h"

namespace zolcloud {

// Closes a connected, non-blocking stream socket without destroying what was written to it. The
// system resets a closed socket that has or gets unread input, and drops its unsent bytes with it.
// So while bytes are undelivered the socket is only half closed, and its input is thrown away:
// until they have arrived, the peer closes, 30 s pass or the loop stops.
//
// On the loop's thread. Takes the socket over, and watches it under the port id.
void LingeringClose(EventLoop& loop, platform::Socket socket, uint32_t port_id);

// Throws away the input that has arrived, up to a bound. False when the stream has ended.
bool DiscardInput(platform::Socket socket);

}  // namespace zolcloud

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/connection.h"

namespace support {

// SeededBytes as a string.
std::string SeededText(size_t size, uint32_t seed);

// A server's script: sends back whatever it receives.
void Echo(Connection& connection);

// Writes the bytes while it reads as many back. Returns fewer when the stream ends first.
std::string RoundTrip(Connection& connection, const std::string& bytes);

// Reads and drops whatever comes. Whether the peer then closed, as opposed to falling silent.
bool DrainsToItsEnd(Connection& connection);

}  // namespace support

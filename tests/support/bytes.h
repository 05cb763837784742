#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace support {

// Bytes written out by hand: Hex("c1efabff 00 01"). White space is skipped.
std::vector<uint8_t> Hex(std::string_view digits);

// The same bytes for the same seed, with no short period, so a gap or a swap shows.
std::vector<uint8_t> SeededBytes(size_t size, uint32_t seed);

}  // namespace support

/*
 * Makes byte strings for tests, either from hex text or from a seeded generator.
 */
#include "support/bytes.h"

#include <cctype>
#include <random>
#include <stdexcept>
#include <string>

namespace support {

std::vector<uint8_t> Hex(std::string_view digits) {
  std::vector<uint8_t> bytes;
  std::string pair;
  for (const unsigned char digit : digits) {
    if (std::isspace(digit)) continue;
    if (!std::isxdigit(digit)) throw std::invalid_argument("not a hex digit");
    pair += static_cast<char>(digit);
    // White space may even split a pair: "c 1" gives 0xC1.
    if (pair.size() < 2) continue;
    bytes.push_back(static_cast<uint8_t>(std::stoi(pair, nullptr, 16)));
    pair.clear();
  }
  if (!pair.empty()) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

std::vector<uint8_t> SeededBytes(size_t size, uint32_t seed) {
  // The generator turns a seed of 0 into 1, so without the + 1 seeds 0 and 1 would give the same
  // bytes.
  std::minstd_rand generator(seed + 1);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator() >> 16);
  return bytes;
}

}  // namespace support

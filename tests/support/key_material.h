#pragma once

#include <cstdint>
#include <string>

namespace support {

// The content of a made-up key-material file: three tables, the IV and the default id.
inline std::string KeyMaterial() {
  std::string material;
  for (uint32_t x = 2; material.size() < 3 * 4096;) {
    x = x * 1103515245 + 12345;
    material += static_cast<char>(x >> 16);
  }
  return material + "0123456789abcdefDEFAULT8";
}

// "alice" and "a password of exactly 32 letters", encrypted for the id "dev42". They were made
// apart from the library: the key by a Python script over the same tables, the encryption by
// `openssl enc -aes-256-cbc -nopad`.
inline constexpr char kEncryptedUser[] = "nRvXMuk0WgjDFtTcAK/g4Q==";
inline constexpr char kEncryptedPassword[] = "Z5cWYiN8HON5Xuz547U8AmmHMuYP8z21hJ/i6x7Wzzk=";

}  // namespace support

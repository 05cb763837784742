#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Decrypts the user name and password that a server puts into an MQTT URL: base64, then
// AES-256-CBC under a key that is derived from secret tables and a device id. No state is shared,
// so any thread may call.
namespace zolcloud {

using CipherKey = std::array<uint8_t, 32>;
using CipherIv = std::array<uint8_t, 16>;

// The secret that we share with whoever encrypts. Its file is these fields, in this order.
struct KeyMaterial {
  using Table = std::array<uint8_t, 4096>;

  Table table1;
  Table table2;
  Table table3;
  CipherIv iv;
  std::array<char, 8> default_device_id;
};

// Null, with a log line that says why, unless the file is exactly the 12,312 bytes.
std::unique_ptr<KeyMaterial> LoadKeyMaterial(const std::string& path);

// The id, filled up with '0' to 32 characters.
std::string PadCloudId(std::string device_id);

// An empty device id stands for the material's default one.
CipherKey BuildCredentialKey(const KeyMaterial& material, const std::string& device_id);

// The plain text up to its first zero. Empty unless the text decodes to one or more whole blocks.
std::optional<std::string> DecryptCredential(const std::string& base64, const CipherKey& key,
                                             const CipherIv& iv);

}  // namespace zolcloud

#include "netcom/mqtt/credential_cipher.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/console.h"
#include "platform/file.h"
#include "toolkit/bytes.h"
#include "toolkit/format.h"
#include "toolkit/kybase64.h"
#include "toolkit/kylog.h"
#include "toolkit/log_tags.h"

namespace zolcloud {
namespace {

constexpr size_t kKeyMaterialSize = 12312;
constexpr size_t kBlockSize = 16;
constexpr int kKeyType = 1;  // the only way of building a key that there is
constexpr size_t kKeyOffsetInSchedule = 8;

using SubstitutionBox = std::array<uint8_t, 256>;
using Word = std::array<uint8_t, 4>;
using KeySchedule = std::array<uint8_t, 240>;

struct SeedKeyAndBox {
  CipherKey key;
  SubstitutionBox box;
};

// Fills `out` with a walk through the table, in which each byte picks the next.
template <size_t N>
void WalkTable(const KeyMaterial::Table& table, size_t index, std::array<uint8_t, N>& out) {
  for (uint8_t& byte : out) {
    byte = table[index];
    index = static_cast<size_t>(byte % 16) * byte;
  }
}

SeedKeyAndBox GenerateSeedKeyAndBox(const KeyMaterial& material, std::string device_id) {
  if (device_id.empty()) {
    platform::WriteStandardOutput(zolbase::Format(
        "GenerateSeedKeyAndBox : type is %d\nError ...... PCloud is NULL!\n", kKeyType));
    device_id.assign(material.default_device_id.begin(), material.default_device_id.end());
  } else {
    platform::WriteStandardOutput(zolbase::Format(
        "GenerateSeedKeyAndBox : type is %d and pCloud is %s\n", kKeyType, device_id.c_str()));
  }
  device_id = PadCloudId(std::move(device_id));

  SeedKeyAndBox seed;
  WalkTable(material.table3, material.table1[1], seed.key);
  for (size_t i = 0; i < seed.key.size(); ++i) seed.key[i] += static_cast<uint8_t>(device_id[i]);
  WalkTable(material.table2, seed.key[0], seed.box);
  platform::WriteStandardOutput("\n");
  return seed;
}

void AesRotWord(Word& word) { std::rotate(word.begin(), word.begin() + 1, word.end()); }

// The AES-256 key schedule of FIPS 197, with our own box in place of the S-box.
KeySchedule AesKeyExpansion(const SeedKeyAndBox& seed) {
  const size_t key_size = seed.key.size();
  KeySchedule schedule;
  std::copy(seed.key.begin(), seed.key.end(), schedule.begin());
  Word word;
  for (size_t at = key_size; at < schedule.size(); at += word.size()) {
    std::copy_n(&schedule[at - word.size()], word.size(), word.begin());
    if (at % (key_size / 2) == 0) {
      for (uint8_t& byte : word) byte = seed.box[byte];
    }
    if (at % key_size == 0) {
      AesRotWord(word);
      word[0] ^= 1 << (at / key_size - 1);  // seven round constants: too few to need reducing
    }
    for (size_t i = 0; i < word.size(); ++i) {
      schedule[at + i] = schedule[at + i - key_size] ^ word[i];
    }
  }
  return schedule;
}

}  // namespace

std::unique_ptr<KeyMaterial> LoadKeyMaterial(const std::string& path) {
  if (path.empty()) {
    zolbase::KYLogPrintf(kNetComTag, "LoadKeyMaterial fail : no key-material file is named.");
    return nullptr;
  }
  const auto content = platform::ReadWholeFile(path);
  if (!content || content->size() != kKeyMaterialSize) {
    zolbase::KYLogPrintf(
        kNetComTag, "LoadKeyMaterial fail : key-material file [%s] %s; it must hold %zu bytes.",
        path.c_str(), content ? "has the wrong size" : "cannot be read", kKeyMaterialSize);
    return nullptr;
  }
  auto material = std::make_unique<KeyMaterial>();
  auto read = [next = content->data()](auto& field) mutable {
    std::copy_n(next, field.size(), field.begin());
    next += field.size();
  };
  read(material->table1);
  read(material->table2);
  read(material->table3);
  read(material->iv);
  read(material->default_device_id);
  return material;
}

std::string PadCloudId(std::string device_id) {
  device_id.resize(std::max(device_id.size(), CipherKey().size()), '0');
  return device_id;
}

CipherKey BuildCredentialKey(const KeyMaterial& material, const std::string& device_id) {
  const KeySchedule schedule = AesKeyExpansion(GenerateSeedKeyAndBox(material, device_id));
  CipherKey key;
  std::copy_n(&schedule[kKeyOffsetInSchedule], key.size(), key.begin());
  return key;
}

std::optional<std::string> DecryptCredential(const std::string& base64, const CipherKey& key,
                                             const CipherIv& iv) {
  Bytes data(base64.size() + 1);
  const int size = zolbase::Base64DecodeBinary(data.data(), base64.c_str());
  if (size <= 0 || size % kBlockSize != 0) return std::nullopt;

  const std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> cipher(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  int decrypted = 0;
  if (!cipher ||
      !EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) ||
      !EVP_CIPHER_CTX_set_padding(cipher.get(), 0) ||
      !EVP_DecryptUpdate(cipher.get(), data.data(), &decrypted, data.data(), size)) {
    return std::nullopt;
  }
  return std::string(ByteView(data).TextField(0, decrypted));
}

}  // namespace zolcloud

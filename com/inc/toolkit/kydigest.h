#pragma once

#include <cstdint>

#include "platform/export.h"

// Message digests. Null data, or a negative size, stands for the empty message. Any thread.
namespace zolbase {

inline constexpr uint32_t kMd5TextSize = 33;
inline constexpr uint32_t kSha1Size = 20;

// Writes the MD5 digest (RFC 1321) as 32 lower-case hexadecimal digits and a zero, and returns
// `text`. For a null `text` it returns a new block, which the caller releases with ZOLFree, or null
// when there is no memory.
ZOL_API char* KYMD5Data(const void* data, uint32_t size, char* text = nullptr);

// Writes the kSha1Size bytes of SHA-1 (FIPS 180). False for a null digest.
ZOL_API bool KYSHA1(const void* data, int32_t size, uint8_t* digest);

// Writes the kSha1Size bytes of HMAC-SHA1 (RFC 2104). False for a null key or digest.
ZOL_API bool KYHMAC_SHA1(const void* data, int32_t size, const void* key, int32_t key_size,
                         uint8_t* digest);

}  // namespace zolbase

#pragma once

#include <cstdint>

#include "platform/export.h"

// Base64 with the standard alphabet and no line breaks (RFC 4648). Any thread.
namespace zolbase {

// Stores a new, terminated text, which the caller releases with ZOLFree, and its length if that is
// asked for. False for no data, or when there is no memory for it.
ZOL_API bool KYBASE64Encode(char** text, uint32_t* length, const void* data, uint32_t size);

// The lenient decoders read whole groups of four characters up to the first padded group, and count
// a foreign character as "A". With `trim` they drop trailing zero bytes.

// Stores a new block, which the caller releases with ZOLFree; a zero follows the bytes. False for a
// null pointer, or when there is no memory for it.
ZOL_API bool KYBASE64Decode(char** data, uint32_t* size, const char* text, bool trim = false);
// Writes the bytes and a zero into a buffer of strlen(text) / 4 * 3 + 1 bytes, which may be the
// text's own. Returns their number, or -1 for a null pointer.
ZOL_API int32_t KYBASE64DecodeExt(void* buffer, const char* text, bool trim = false);
// Writes at most `size` bytes and no zero. Returns their number, or -1 as KYBASE64Decode fails.
ZOL_API int32_t KYBASE64DecodeExt2(void* buffer, uint32_t size, const char* text,
                                   bool trim = false);

// Decodes up to the first character outside the alphabet, so padding is optional. Writes the bytes
// and a zero into a buffer of strlen(text) * 3 / 4 + 1 bytes. Returns their number, or -1 for a
// null pointer.
ZOL_API int32_t Base64DecodeBinary(void* buffer, const char* text);

}  // namespace zolbase

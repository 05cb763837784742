#pragma once

#include <cstdint>

#include "platform/export.h"

// PackBits run-length coding of a row of bytes. Null pointers give 0. Any thread.
namespace zolbase {

// Returns the number of bytes written. The destination holds size + ceil(size / 128) bytes.
ZOL_API int32_t KYPackbits(const uint8_t* source, uint8_t* destination, int32_t size);

// Returns the number of bytes produced. A block that passes the end of the row is written as far as
// it fits, but not counted. That, and a source that ends early, is reported on standard output.
ZOL_API uint32_t KYUnpackbits(const uint8_t* source, uint32_t source_size, uint8_t* row,
                              uint32_t row_size);

}  // namespace zolbase

#pragma once

#include "toolkit/bytes.h"

// Byte buffers that grow to the exact size needed. Each function gives 1, or 0 with the buffer
// unchanged when there is nothing to do its work on or memory has run out.
namespace zolcloud {

int ZOL_F_MEM_MG_AddDataToBuf(Bytes& buffer, ByteView data);

// Replaces the content.
int ZOL_F_MEM_MG_SetDataToBuf(Bytes& buffer, ByteView data);

// Drops up to `count` bytes from the front.
int ZOL_F_MEM_MG_BufInsideCopy(Bytes& buffer, size_t count);

}  // namespace zolcloud

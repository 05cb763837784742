#include "rbudp/mem_mg.h"

#include <new>

namespace zolcloud {
namespace {

// Puts the data behind the first `keep` bytes of the buffer.
int StoreAfter(Bytes& buffer, size_t keep, ByteView data) {
  if (!data.data() || data.empty()) return 0;
  try {
    buffer.reserve(keep + data.size());
  } catch (const std::bad_alloc&) {
    return 0;
  }
  buffer.resize(keep);
  buffer.insert(buffer.end(), data.begin(), data.end());
  return 1;
}

}  // namespace

int ZOL_F_MEM_MG_AddDataToBuf(Bytes& buffer, ByteView data) {
  return StoreAfter(buffer, buffer.size(), data);
}

int ZOL_F_MEM_MG_SetDataToBuf(Bytes& buffer, ByteView data) { return StoreAfter(buffer, 0, data); }

int ZOL_F_MEM_MG_BufInsideCopy(Bytes& buffer, size_t count) {
  if (buffer.empty() || count == 0) return 0;
  buffer.erase(buffer.begin(), buffer.begin() + std::min(count, buffer.size()));
  return 1;
}

}  // namespace zolcloud

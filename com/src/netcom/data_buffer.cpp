/*
 * Keeps the content as an offset and a length within one block. Consuming only advances the
 * offset, and MoveToNewBlock serves every operation that needs a larger or fresh block, changing
 * the fields only once the allocation has succeeded.
 */
#include "netcom/data_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zolcloud {
namespace {

constexpr uint32_t kRequestTextSize = 32768;

}  // namespace

int32_t CountedBuffer::Release() {
  const int32_t count = IKYRef::Release();
  // The count is held in a local because no member may be read after the delete.
  if (count == 0) delete this;
  return count;
}

CZOLDataBuffer::CZOLDataBuffer(int32_t capacity) : capacity_(std::max(capacity, 0)) {
  if (capacity_ > 0) block_.reset(new uint8_t[capacity_]);
}

CZOLDataBuffer::CZOLDataBuffer(ByteView bytes)
    : CZOLDataBuffer(static_cast<int32_t>(bytes.size())) {
  AppendData(bytes.data(), capacity_);
}

void CZOLDataBuffer::Consume(int32_t size) {
  size = std::clamp(size, 0, length_);
  // free_size() stays the same, as the offset gains what the length loses; Compact reclaims the
  // space in front.
  read_offset_ += size;
  length_ -= size;
}

void CZOLDataBuffer::Commit(int32_t size) { length_ += std::clamp(size, 0, free_size()); }

bool CZOLDataBuffer::SetData(const void* data, int32_t size) {
  if (data && size > capacity_ && !MoveToNewBlock(size, 0)) return false;
  read_offset_ = length_ = 0;
  return AppendData(data, size);
}

bool CZOLDataBuffer::AppendData(const void* data, int32_t size) {
  if (!data || size < 1) return true;
  if (size > free_size()) {
    // The first test keeps the sum within int32_t. With capacity 100, offset 20 and length 70,
    // appending 30 gives capacity 130 and leaves 10 free.
    if (size > INT32_MAX - capacity_ || !MoveToNewBlock(capacity_ + size, read_offset_))
      return false;
  }
  std::memcpy(WriteBegin(), data, size);
  length_ += size;
  return true;
}

bool CZOLDataBuffer::Resize(int32_t size) {
  // The length never exceeds capacity_ - read_offset_, so this test guarantees that the content
  // fits the new block.
  return size >= capacity_ - read_offset_ && MoveToNewBlock(size, 0);
}

void CZOLDataBuffer::Compact() {
  if (read_offset_ == 0) return;
  std::memmove(block_.get(), block_.get() + read_offset_, length_);
  read_offset_ = 0;
}

std::unique_ptr<uint8_t[]> CZOLDataBuffer::TakeBlock() {
  capacity_ = read_offset_ = length_ = 0;
  return std::move(block_);
}

bool CZOLDataBuffer::MoveToNewBlock(int32_t capacity, int32_t read_offset) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[capacity]);
  if (!block) return false;
  std::copy_n(Readable().data(), length_, block.get() + read_offset);
  block_ = std::move(block);
  capacity_ = capacity;
  read_offset_ = read_offset;
  return true;
}

CZOLDataBufEx::CZOLDataBufEx() { text_.Init(kRequestTextSize); }

}  // namespace zolcloud

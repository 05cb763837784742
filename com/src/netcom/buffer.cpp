/*
 * Moves two indices over one heap block, so consuming, unreading and committing cost no copy; only
 * EnsureWritable shifts the content. Throughout, kReservedPrepend <= read index <= write index <=
 * capacity, and Unread stops at the prepend.
 */
#include "netcom/buffer.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstring>

namespace zolcloud {

// capacity_ is declared before data_, so it already has its value when the block is sized.
Buffer::Buffer(size_t size) : capacity_(size + kReservedPrepend), data_(new uint8_t[capacity_]) {}

BufferPtr Buffer::Create(size_t size) { return boost::make_shared<Buffer>(size); }

BufferPtr Buffer::Adopt(std::unique_ptr<uint8_t[]> block, size_t capacity, size_t read_index,
                        size_t write_index) {
  if (!block || read_index < kReservedPrepend || read_index > write_index ||
      write_index > capacity) {
    return nullptr;
  }
  const BufferPtr buffer = Create(0);
  buffer->data_ = std::move(block);
  buffer->capacity_ = capacity;
  buffer->read_index_ = read_index;
  buffer->write_index_ = write_index;
  return buffer;
}

void Buffer::Consume(size_t size) { read_index_ += std::min(size, ReadableBytes()); }

bool Buffer::Unread(size_t size) {
  if (read_index_ - kReservedPrepend < size) return false;
  read_index_ -= size;
  return true;
}

void Buffer::EnsureWritable(size_t size) {
  if (WritableBytes() >= size) return;
  const size_t readable = ReadableBytes();
  // Consumed space counts as room here. With capacity 108, read index 38 and write index 98, a
  // request for 40 slides the 60 readable bytes down, while 41 allocates 41 + 216 = 257 bytes.
  if (capacity_ - readable - kReservedPrepend < size) {
    const size_t capacity = size + 2 * capacity_;
    std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity]);
    std::memcpy(grown.get() + kReservedPrepend, ReadBegin(), readable);
    data_ = std::move(grown);
    capacity_ = capacity;
  } else {
    std::memmove(data_.get() + kReservedPrepend, ReadBegin(), readable);
  }
  read_index_ = kReservedPrepend;
  write_index_ = kReservedPrepend + readable;
}

void Buffer::Commit(size_t size) { write_index_ += std::min(size, WritableBytes()); }

void Buffer::Append(ByteView bytes) {
  // Must come before WriteBegin is taken, since it may replace the block.
  EnsureWritable(bytes.size());
  std::copy(bytes.begin(), bytes.end(), WriteBegin());
  write_index_ += bytes.size();
}

}  // namespace zolcloud

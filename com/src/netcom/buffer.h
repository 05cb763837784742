#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/bytes.h"

namespace zolcloud {

// The growable byte buffer of the UDP transports. One thread at a time.
//
//   | 8 reserved | consumed | readable | writable |
//   0            8     read_index  write_index  capacity
//
// Writable bytes are not cleared.
class Buffer {
 public:
  static constexpr size_t kReservedPrepend = 8;

  // An empty buffer with room for `size` bytes.
  explicit Buffer(size_t size);
  static boost::shared_ptr<Buffer> Create(size_t size);
  // Takes over a block of `capacity` bytes whose readable bytes lie from `read_index` up to
  // `write_index`. Null when the read index leaves less than the reserved prepend in front.
  static boost::shared_ptr<Buffer> Adopt(std::unique_ptr<uint8_t[]> block, size_t capacity,
                                         size_t read_index, size_t write_index);

  size_t capacity() const { return capacity_; }
  size_t read_index() const { return read_index_; }
  size_t write_index() const { return write_index_; }

  // Names the link that a message belongs to; 0 at first.
  uint32_t id() const { return id_; }
  void set_id(uint32_t id) { id_ = id; }

  size_t ReadableBytes() const { return write_index_ - read_index_; }
  // Valid until room is made.
  ByteView Readable() const { return {data_.get() + read_index_, ReadableBytes()}; }
  uint8_t* ReadBegin() { return data_.get() + read_index_; }
  // Takes up to `size` bytes off the front. They stay where they are, for Unread.
  void Consume(size_t size);
  // Makes the last `size` consumed bytes readable again, which is how a head is put in front of a
  // payload without a copy. False, with nothing changed, when fewer lie there.
  bool Unread(size_t size);
  void Clear() { read_index_ = write_index_ = kReservedPrepend; }

  size_t WritableBytes() const { return capacity_ - write_index_; }
  // Makes room by dropping the consumed bytes or, when that is not enough, by growing.
  void EnsureWritable(size_t size);
  uint8_t* WriteBegin() { return data_.get() + write_index_; }
  // Counts up to `size` bytes at WriteBegin as readable.
  void Commit(size_t size);
  // The bytes must lie outside this buffer.
  void Append(ByteView bytes);

 private:
  size_t capacity_;
  std::unique_ptr<uint8_t[]> data_;
  size_t read_index_ = kReservedPrepend;
  size_t write_index_ = kReservedPrepend;
  uint32_t id_ = 0;
};

using BufferPtr = boost::shared_ptr<Buffer>;

}  // namespace zolcloud

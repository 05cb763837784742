#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <memory>
#include <utility>

#include "toolkit/bytes.h"
#include "toolkit/kyobject.h"
#include "toolkit/kystring.h"

namespace zolcloud {

// A heap object that its last Release deletes. The count, 1 at creation, is safe on any thread;
// the content belongs to one thread at a time.
class CountedBuffer : public zolbase::CKYObject, public zolbase::IKYRef {
 public:
  int32_t Release() override;

  // An intrusive_ptr made from a plain pointer takes a reference of its own.
  friend void intrusive_ptr_add_ref(CountedBuffer* buffer) { buffer->AddRef(); }
  friend void intrusive_ptr_release(CountedBuffer* buffer) { buffer->Release(); }
};

// A new buffer whose one reference the result owns: MakeCounted<CNETCOMBuffer>(bytes).
template <typename T, typename... Args>
boost::intrusive_ptr<T> MakeCounted(Args&&... args) {
  return boost::intrusive_ptr<T>(new T(std::forward<Args>(args)...), /*add_ref=*/false);
}

// The unit of queued sends and of framed receives.
//
//   | consumed | length | free |
//   0     read_offset       capacity
//
// Free bytes are not cleared, and no zero follows the content. An operation that returns false has
// changed nothing.
class CZOLDataBuffer : public CountedBuffer {
 public:
  explicit CZOLDataBuffer(int32_t capacity);
  // A copy of the bytes, exactly sized.
  explicit CZOLDataBuffer(ByteView bytes);

  int32_t length() const { return length_; }
  int32_t read_offset() const { return read_offset_; }
  int32_t capacity() const { return capacity_; }
  int32_t free_size() const { return capacity_ - read_offset_ - length_; }

  // Valid until the content is changed.
  ByteView Readable() const { return {block_.get() + read_offset_, static_cast<size_t>(length_)}; }
  // Takes up to `size` bytes off the front.
  void Consume(int32_t size);

  uint8_t* WriteBegin() { return block_.get() + read_offset_ + length_; }
  // Counts up to `size` bytes at WriteBegin as content.
  void Commit(int32_t size);

  // Both grow the block when they must, and take null or a size below 1 for no bytes. The bytes
  // must lie outside this buffer. False when there is no memory.
  bool SetData(const void* data, int32_t size);
  bool AppendData(const void* data, int32_t size);

  // Moves the content to the front of a new block. Refused when more than `size` bytes already lie
  // behind the read offset.
  bool Resize(int32_t size);
  // Moves the content to the front of the block that it is in.
  void Compact();
  // Hands over the block, and leaves this buffer empty and without one.
  std::unique_ptr<uint8_t[]> TakeBlock();

 private:
  bool MoveToNewBlock(int32_t capacity, int32_t read_offset);

  std::unique_ptr<uint8_t[]> block_;
  int32_t capacity_ = 0;
  int32_t read_offset_ = 0;
  int32_t length_ = 0;
};

// The buffer in which received data reaches a listener, who takes a reference to keep it beyond
// the callback. An MQTT message is the topic, with the payload as the next buffer.
class CNETCOMBuffer : public CZOLDataBuffer {
 public:
  using CZOLDataBuffer::CZOLDataBuffer;

  CNETCOMBuffer* next() const { return next_.get(); }
  void set_next(boost::intrusive_ptr<CNETCOMBuffer> next) { next_ = std::move(next); }

 private:
  boost::intrusive_ptr<CNETCOMBuffer> next_;
};

// The text in which an HTTP request is composed.
class CZOLDataBufEx : public CountedBuffer {
 public:
  CZOLDataBufEx();

  zolbase::CKYString& text() { return text_; }

 private:
  zolbase::CKYString text_;
};

using DataBufferPtr = boost::intrusive_ptr<CZOLDataBuffer>;
using NetComBufferPtr = boost::intrusive_ptr<CNETCOMBuffer>;

}  // namespace zolcloud

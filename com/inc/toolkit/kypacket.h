#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "toolkit/kyobject.h"
#include "toolkit/kyspacepool.h"
#include "toolkit/kytime.h"

namespace zolbase {

class CPacketPool;

// A reference-counted media packet: a buffer that can hold a 20-byte frame header and the frame's
// payload. The count and the static operations are safe on any thread; the content belongs to one
// thread at a time. A new buffer is not cleared.
class ZOL_API CPacket : public CKYObject {
 public:
  static constexpr uint32_t kFrameHeadSize = 20;

  // From now on buffers come from a pool of that many pages of 2^page_shift bytes. kWrongState when
  // there is one, kOutOfRange for a kind other than 0, else as IKYMemPoolFix::Create.
  static int32_t CreatePool(uint32_t pages, uint32_t page_shift, int32_t kind = 0);
  // From now on buffers come from the heap. The pool's memory lives until its last packet goes.
  static int32_t DeletePool();
  // Appends the pool's figures to the text, or logs them when it is null. Nothing without a pool.
  static void DumpPackets(CKYString* text = nullptr);

  // A packet with one reference, or null when there is no room. The size is rounded up to whole
  // pages, which on the heap are 1024 bytes; a size of 0 gives a packet without a buffer.
  static CPacket* Acquire(uint32_t size, uint32_t tag = 0);

  CPacket(const CPacket&) = delete;
  CPacket& operator=(const CPacket&) = delete;

  // Logs the frame header and the first bytes of the payload.
  virtual void Dump() const;

  // Both return the new count. The last Release destroys the packet.
  uint32_t AddRef();
  uint32_t Release();

  // The capacity, and the bytes in use, which never exceed it.
  uint32_t GetSize() const { return size_; }
  uint32_t GetLength() const { return length_; }
  void SetLength(uint32_t length);
  // Appends as much as fits, and returns how much that was.
  uint32_t PutBuffer(const void* data, uint32_t size);

  // Four words for the owner. Other indexes read as 0 and are not written.
  uint32_t SetUserData(uint32_t value) { return user_data_[0] = value; }
  void SetUserData(uint32_t index, uint32_t value);
  uint32_t GetUserData(uint32_t index = 0) const;
  void SetMagic(uint64_t magic) { magic_ = magic; }
  uint64_t GetMagic() const { return magic_; }

  // The bytes of user word 0, from the lowest: record type, event, source 0, any other source.
  uint8_t FrameGetRecType() const { return UserByte(0); }
  void FrameSetRecType(uint8_t type) { SetUserByte(0, type); }
  uint8_t FrameGetEvent() const { return UserByte(1); }
  void FrameSetEvent(uint8_t event) { SetUserByte(1, event); }
  uint8_t FrameGetEventSource(uint32_t index) const { return UserByte(index == 0 ? 2 : 3); }
  void FrameSetEventSource(uint32_t index, uint8_t source) {
    SetUserByte(index == 0 ? 2 : 3, source);
  }

  // The buffer, or null.
  uint8_t* FrameGetBuffer() const { return buffer_; }

  // The frame header. When the buffer is too small for one, nothing below writes anything, and
  // every answer is 0, false or null, except that the type is 0xFF.
  void FrameInit();
  uint8_t* FrameGetHead() const { return size_ >= kFrameHeadSize ? buffer_ : nullptr; }
  uint8_t* FrameGetData() const;

  void FrameSetType(uint8_t type);
  uint8_t FrameGetType() const;
  // The length of the payload; the frame's size includes the header.
  void FrameSetLength(uint32_t length);
  uint32_t FrameGetLength() const;
  uint32_t FrameGetSize() const;

  // Nothing for a null time.
  void FrameSetTime(const XrTIME* time, uint16_t ms);
  void FrameSetTime(const CKYTime& time);
  // The instant in UTC; null means now.
  void FrameSetTime(const timeval* time);
  // Writes those that are not null.
  void FrameGetTime(XrTIME* time, uint16_t* ms) const;
  void FrameGetTime(CKYTime& time) const;
  // Points into the header.
  XrTIME* FrameGetTime() const;
  uint16_t FrameGetMS() const;
  // Milliseconds since 1970, with the fields read as local time.
  int64_t FrameGetTimeStamp() const;

  void FrameSetCodec(uint8_t codec);
  uint8_t FrameGetCodec() const;
  // The channel, the object type and the frame rate (0 to 63, in quarters) share one byte.
  void FrameSetChannum(uint8_t channel);
  uint8_t FrameGetChnNum() const;
  void FrameSetObjType(uint8_t type) { FrameSetChannum(type); }
  uint8_t FrameGetObjType() const { return FrameGetChnNum(); }
  void FrameSetFPS(float fps);
  float FrameGetFPS() const;
  // The frequency and the width share one field.
  void FrameSetFreq(uint16_t frequency) { FrameSetWidth(frequency); }
  uint16_t FrameGetFreq() const { return FrameGetWidth(); }
  void FrameSetWidth(uint16_t width);
  uint16_t FrameGetWidth() const;
  void FrameSetHeight(uint16_t height);
  uint16_t FrameGetHeight() const;

  bool FrameIsKey() const;      // type 1 or 4
  bool FrameIsVideo() const;    // type 0, 1, 9 or 10, in H.264 or H.265
  bool FrameIsAudio() const;    // codec 4 to 9, unless type 7 or 8
  bool FrameIsPicture() const;  // codec 3
  bool FrameIsSmart() const;    // codec 10, or type 7 or 8
  bool FrameIsCurrC() const;    // codec 11
  bool FrameIsH264() const;     // codec 1, or 16 to 31
  bool FrameIsH265() const;     // codec 2, or 32 to 47
  // These three concern the codecs 16 to 47, whose low bits are flags.
  bool FrameIsVI() const;         // type 9
  bool FrameHasVI() const;        // bit 2
  uint8_t FrameGetPBNum() const;  // bits 0 and 1

 private:
  CPacket() = default;
  ~CPacket() override;

  bool TakeBuffer(uint32_t size);
  bool TakeHeapBuffer(uint32_t size);
  uint8_t UserByte(uint32_t index) const {
    return static_cast<uint8_t>(user_data_[0] >> 8 * index);
  }
  void SetUserByte(uint32_t index, uint8_t value);
  uint32_t LoadField(uint32_t offset, uint32_t width) const;
  void StoreField(uint32_t offset, uint32_t width, uint32_t value);
  bool CodecHasFlags() const;

  std::atomic<uint32_t> references_{1};
  uint8_t* buffer_ = nullptr;
  uint32_t size_ = 0;
  uint32_t length_ = 0;
  std::array<uint32_t, 4> user_data_{};
  uint64_t magic_ = 0;
  uint32_t tag_ = 0;
  std::shared_ptr<CPacketPool> pool_;  // where the buffer came from; null for the heap
  KYPageHandle pages_ = 0;
};

}  // namespace zolbase

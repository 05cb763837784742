#pragma once

#include <cstdint>

#include "toolkit/kylistt.h"
#include "toolkit/kypacket.h"

namespace zolbase {

// A list that holds one reference to each of its packets, and knows when it has reached a number
// of frames or of bytes. Video, pictures, smart frames and CurrC frames count as frames. A packet's
// header must not change while it is listed. One thread at a time.
class ZOL_API CKYPacketList : public CKYListT<CPacket*> {
 public:
  static constexpr uint32_t kDefaultMaxFrames = 32;
  static constexpr uint32_t kDefaultMaxDataSize = 0x200000;

  CKYPacketList() : CKYPacketList(kDefaultMaxFrames, kDefaultMaxDataSize) {}
  // 0 frames means the default, and 0 bytes no limit.
  CKYPacketList(uint32_t max_frames, uint32_t max_data_size);
  ~CKYPacketList() override;

  // Takes over the caller's reference, whether the list is full or not. kInvalidArgument, and the
  // caller keeps it, for a packet that is null or has no frame time.
  virtual int32_t PutPacket(CPacket* packet, bool at_tail = true);
  // Hands the reference to the caller. Null when the list is empty.
  virtual CPacket* GetPacket(bool from_tail = false);

  // Releases every packet.
  void Clear();
  // Puts the packets, from the head, at the tail of the other list; those that it refuses stay
  // here. Returns how many moved, or kFailed for a null list.
  int32_t MoveTo(CKYPacketList* other);

  bool IsFull() const;
  // 0 means no limit.
  void SetMaxVideoFrameNum(uint32_t frames) { max_frames_ = frames; }
  void SetMaxDataSize(uint32_t size) { max_data_size_ = size; }
  // The sum of the packets' frame sizes.
  uint32_t GetSize() const { return data_size_; }
  uint32_t GetVideoFrameNum() const { return frames_; }

 protected:
  // Releases the packet.
  void OnDataFree(CPacket*& packet) override;

 private:
  virtual bool CountsAsFrame(const CPacket& packet) const;
  void Count(const CPacket& packet);
  void Uncount(const CPacket& packet);

  uint32_t data_size_ = 0;
  uint32_t frames_ = 0;
  uint32_t max_frames_;
  uint32_t max_data_size_;
};

// The same, but only video and pictures count as frames.
class ZOL_API CKYPacketListEx : public CKYPacketList {
 public:
  using CKYPacketList::CKYPacketList;
  ~CKYPacketListEx() override;

 private:
  bool CountsAsFrame(const CPacket& packet) const override;
};

}  // namespace zolbase

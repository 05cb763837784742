#pragma once

#include <cstdint>

#include "toolkit/kylist.h"
#include "toolkit/kymutex.h"
#include "toolkit/kypacket.h"
#include "toolkit/kytime.h"

namespace zolbase {

// One group of pictures of a CKYNetStreamQueue: a key frame (video of type 1 or 9), the video of
// types 0 and 10 that follows it, and every other packet in between. One thread at a time.
class ZOL_API INETPacketQueue : private CKYList {
 public:
  INETPacketQueue() = default;
  ~INETPacketQueue() override;

  // Takes a reference of its own. kOk also for a frame that a limit drops; kFailed for null, and
  // for video before the key frame.
  int32_t Put(CPacket* packet);
  // Hands the reference to the caller. kFailed, and null, when the queue is empty.
  int32_t Get(CPacket*& packet);
  // Releases every packet and starts a new group, under the same limits.
  void Reset();

  // Limits this group to a little more than the consumer managed to take of that one.
  void DeriveLimits(const INETPacketQueue& finished);
  // Extends the group's span of time to this frame.
  void NoteTime(const CPacket& frame);
  bool HadFrames() const { return frames_.put > 0; }

 private:
  static constexpr int64_t kNoLimit = -1;
  static constexpr uint8_t kNoKeyFrame = 255;

  struct Counts {
    int64_t put = 0;
    int64_t taken = 0;
    int64_t dropped = 0;
  };

  void OnDataFree(void* item) override;
  bool Admit(uint8_t type);

  uint8_t key_codec_ = 0;
  uint8_t first_type_ = kNoKeyFrame;
  Counts frames_;      // all video
  Counts delta_;       // type 0
  Counts disposable_;  // type 10
  int64_t delta_limit_ = kNoLimit;
  int64_t disposable_limit_ = kNoLimit;
  CKYTime first_time_;
  CKYTime last_time_;
};

// A queue of a live stream that keeps a slow consumer near the present. It holds the group of
// pictures being filled and the one before; each key frame discards what is left of the older.
// While the consumer lags, later groups lose their type-10 frames first, then their last type-0
// frames. Any thread.
class ZOL_API CKYNetStreamQueue : public CKYObject {
 public:
  CKYNetStreamQueue() = default;
  CKYNetStreamQueue(const CKYNetStreamQueue&) = delete;
  CKYNetStreamQueue& operator=(const CKYNetStreamQueue&) = delete;
  ~CKYNetStreamQueue() override;

  // Releases every packet; video starts again with the next key frame.
  virtual int32_t Reset();
  // Enabled at first. A change resets the queue.
  virtual int32_t Enable(bool enable);
  // The caller keeps its reference. kOk also for a frame that is dropped; kFailed for null, while
  // disabled, and for video before the first key frame.
  virtual int32_t Put(CPacket* packet);
  // The caller releases the packet. kFailed, and null, when nothing is queued.
  virtual int32_t Get(CPacket*& packet);
  virtual void OnDump() {}

 private:
  void ResetGroups();

  CKYMutex mutex_;  // guards the rest; taken before the packet pool's lock
  bool enabled_ = true;
  INETPacketQueue groups_[2];
  INETPacketQueue* filling_ = &groups_[0];
  INETPacketQueue* draining_ = &groups_[1];
};

}  // namespace zolbase

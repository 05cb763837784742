#include "toolkit/kystreamqueue.h"

#include <utility>

#include "toolkit/media_frame.h"

namespace zolbase {
namespace {

// How many more frames than the consumer took a thinned group may hold, so that it can catch up.
constexpr int64_t kDeltaHeadroom = 5;
constexpr int64_t kDisposableHeadroom = 3;

bool StartsGroup(const CPacket& packet) {
  const uint8_t type = packet.FrameGetType();
  return packet.FrameIsVideo() && (type == media::kKeyFrame || type == media::kViFrame);
}

}  // namespace

INETPacketQueue::~INETPacketQueue() { RemoveAll(); }

void INETPacketQueue::OnDataFree(void* item) {
  if (item) static_cast<CPacket*>(item)->Release();
}

int32_t INETPacketQueue::Put(CPacket* packet) {
  if (!packet) return kFailed;
  if (packet->FrameIsVideo()) {
    if (StartsGroup(*packet)) {
      key_codec_ = packet->FrameGetCodec();
      if (first_type_ == kNoKeyFrame) first_type_ = packet->FrameGetType();
    }
    if (first_type_ == kNoKeyFrame) return kFailed;
    NoteTime(*packet);
    ++frames_.put;
    if (!Admit(packet->FrameGetType())) return kOk;
  }
  if (!AddTail(packet)) return kFailed;
  packet->AddRef();
  return kOk;
}

bool INETPacketQueue::Admit(uint8_t type) {
  const auto count = [](Counts& counts, int64_t limit) {
    const bool dropped = ++counts.put > limit && limit != kNoLimit;
    counts.dropped += dropped;
    return !dropped;
  };
  if (type == media::kDeltaFrame) return count(delta_, delta_limit_);
  // These cannot be decoded once a frame that they refer to is missing.
  if (type == media::kDisposableFrame)
    return count(disposable_, delta_.dropped ? 0 : disposable_limit_);
  return true;
}

int32_t INETPacketQueue::Get(CPacket*& packet) {
  packet = static_cast<CPacket*>(RemoveHead());
  if (!packet) return kFailed;
  if (packet->FrameIsVideo()) {
    ++frames_.taken;
    delta_.taken += packet->FrameGetType() == media::kDeltaFrame;
    disposable_.taken += packet->FrameGetType() == media::kDisposableFrame;
  }
  return kOk;
}

void INETPacketQueue::Reset() {
  first_type_ = kNoKeyFrame;
  frames_ = delta_ = disposable_ = Counts();
  first_time_.Empty();
  last_time_.Empty();
  RemoveAll();
}

void INETPacketQueue::DeriveLimits(const INETPacketQueue& finished) {
  delta_limit_ = disposable_limit_ = kNoLimit;
  if (finished.frames_.taken == finished.frames_.put) return;
  if (finished.delta_.taken != finished.delta_.put) {
    disposable_limit_ = 0;
    delta_limit_ = finished.delta_.taken + kDeltaHeadroom;
  } else if (finished.disposable_.put > 0) {
    disposable_limit_ = finished.disposable_.taken + kDisposableHeadroom;
  }
}

void INETPacketQueue::NoteTime(const CPacket& frame) {
  frame.FrameGetTime(last_time_);
  if (!HadFrames()) first_time_ = last_time_;
}

CKYNetStreamQueue::~CKYNetStreamQueue() = default;

int32_t CKYNetStreamQueue::Reset() {
  CKYGuard guard(mutex_);
  ResetGroups();
  return kOk;
}

int32_t CKYNetStreamQueue::Enable(bool enable) {
  CKYGuard guard(mutex_);
  if (std::exchange(enabled_, enable) != enable) ResetGroups();
  return kOk;
}

void CKYNetStreamQueue::ResetGroups() {
  for (INETPacketQueue& group : groups_) group.Reset();
}

int32_t CKYNetStreamQueue::Put(CPacket* packet) {
  CKYGuard guard(mutex_);
  if (!packet || !enabled_) return kFailed;
  if (StartsGroup(*packet)) {
    filling_->NoteTime(*packet);
    draining_->DeriveLimits(*draining_);
    draining_->Reset();
    std::swap(filling_, draining_);
  }
  return filling_->Put(packet);
}

int32_t CKYNetStreamQueue::Get(CPacket*& packet) {
  CKYGuard guard(mutex_);
  if (draining_->Get(packet) == kOk) return kOk;
  if (draining_->HadFrames()) filling_->DeriveLimits(*draining_);
  return filling_->Get(packet);
}

}  // namespace zolbase

#include "toolkit/kypacketlist.h"

#include <utility>

namespace zolbase {

CKYPacketList::CKYPacketList(uint32_t max_frames, uint32_t max_data_size)
    : max_frames_(max_frames ? max_frames : kDefaultMaxFrames), max_data_size_(max_data_size) {
  SetAutoDel(true);
}

CKYPacketList::~CKYPacketList() { RemoveAll(); }

int32_t CKYPacketList::PutPacket(CPacket* packet, bool at_tail) {
  XrTIME time = 0;
  if (packet) packet->FrameGetTime(&time, nullptr);
  if (CKYTime::IsNull(time)) return kInvalidArgument;
  if (!(at_tail ? AddTail(packet) : AddHead(packet))) return kOutOfMemory;
  Count(*packet);
  return kOk;
}

CPacket* CKYPacketList::GetPacket(bool from_tail) {
  CPacket* packet = nullptr;
  RemoveAt(from_tail ? GetTail() : GetHead(), packet);
  if (packet) Uncount(*packet);
  return packet;
}

void CKYPacketList::Clear() {
  RemoveAll();
  data_size_ = frames_ = 0;
}

int32_t CKYPacketList::MoveTo(CKYPacketList* other) {
  if (!other) return kFailed;
  if (other == this) return 0;
  int32_t moved = 0;
  for (KYPosition next = GetHead(); next;) {
    const KYPosition pos = std::exchange(next, GetNext(next));
    CPacket* packet = nullptr;
    GetAt(pos, packet);
    if (!packet) continue;
    Uncount(*packet);  // first: once it is taken, the packet is no longer ours to read
    if (other->PutPacket(packet, /*at_tail=*/true) == kOk) {
      RemoveAt(pos, packet);
      ++moved;
    } else {
      Count(*packet);
    }
  }
  return moved;
}

bool CKYPacketList::IsFull() const {
  return (max_frames_ && frames_ >= max_frames_) ||
         (max_data_size_ && data_size_ >= max_data_size_);
}

void CKYPacketList::OnDataFree(CPacket*& packet) {
  if (!packet) return;
  Uncount(*packet);
  std::exchange(packet, nullptr)->Release();
}

bool CKYPacketList::CountsAsFrame(const CPacket& packet) const {
  return packet.FrameIsVideo() || packet.FrameIsPicture() || packet.FrameIsSmart() ||
         packet.FrameIsCurrC();
}

void CKYPacketList::Count(const CPacket& packet) {
  data_size_ += packet.FrameGetSize();
  frames_ += CountsAsFrame(packet);
}

void CKYPacketList::Uncount(const CPacket& packet) {
  data_size_ -= packet.FrameGetSize();
  frames_ -= CountsAsFrame(packet);
}

CKYPacketListEx::~CKYPacketListEx() { RemoveAll(); }

bool CKYPacketListEx::CountsAsFrame(const CPacket& packet) const {
  return packet.FrameIsVideo() || packet.FrameIsPicture();
}

}  // namespace zolbase

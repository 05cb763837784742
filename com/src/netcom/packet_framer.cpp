#include "netcom/packet_framer.h"

#include <utility>

namespace zolcloud {

CZOLDataBuffer& PacketFramer::Room() {
  if (!buffer_) buffer_ = MakeCounted<CNETCOMBuffer>(kInitialSize);
  return *buffer_;
}

NetComBufferPtr PacketFramer::Next(ZolPacketMode& mode) {
  if (!buffer_ || failed_) return nullptr;
  const int32_t held = buffer_->length();
  if (!mode.IsHeadComplete(buffer_.get())) {
    failed_ = held == buffer_->capacity();
    if (!failed_) MakeRoomFor(held + 1);
    return nullptr;
  }

  const uint32_t announced = mode.GetPacketLen(buffer_.get());
  failed_ = announced == 0 || announced > kMaxPacketSize;
  if (failed_) return nullptr;
  const auto size = static_cast<int32_t>(announced);
  if (size > held) {
    MakeRoomFor(size);
    return nullptr;
  }
  // The last packet of a read needs no copy.
  if (size == held) return std::exchange(buffer_, nullptr);
  NetComBufferPtr packet = MakeCounted<CNETCOMBuffer>(buffer_->Readable().Sub(0, announced));
  buffer_->Consume(size);
  return packet;
}

void PacketFramer::MakeRoomFor(int32_t size) {
  if (size > buffer_->capacity()) {
    failed_ = !buffer_->Resize(size);
  } else if (size > buffer_->capacity() - buffer_->read_offset()) {
    buffer_->Compact();
  }
}

}  // namespace zolcloud

#pragma once

#include <cstdint>

#include "netcom/data_buffer.h"
#include "netcom/net_com_session.h"

namespace zolcloud {

// Cuts a stream into the packets that a ZolPacketMode describes. Write into Room, then take packets
// with Next until there is none. One thread at a time.
class PacketFramer {
 public:
  static constexpr int32_t kInitialSize = 512000;
  static constexpr uint32_t kMaxPacketSize = 16 << 20;

  // The buffer behind whose content the next bytes go. Unless failed, it has free space.
  CZOLDataBuffer& Room();

  // The next whole packet; null when more bytes are needed, or the stream has failed.
  NetComBufferPtr Next(ZolPacketMode& mode);

  // The stream cannot go on: a packet is empty or cannot be held, or a head never ends.
  bool failed() const { return failed_; }

 private:
  void MakeRoomFor(int32_t size);

  NetComBufferPtr buffer_;
  bool failed_ = false;
};

}  // namespace zolcloud

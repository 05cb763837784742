#pragma once

#include <array>
#include <memory>

#include "platform/socket_types.h"
#include "rbudp/tools_queue.h"
#include "toolkit/bytes.h"

namespace zolcloud {

// The process-wide sockets of the procedural modules, with their buffers. The protocol claims
// none of them, since it sends through its owner; that is also why, unlike our other process-wide
// objects, this one can be torn down at exit while threads still run.
struct SocketSlotContext {
  static constexpr size_t kSlotCount = 60;

  struct Slot {
    bool in_use = false;
    platform::Socket socket = platform::kInvalidSocket;
    Bytes send_buffer;
    Bytes receive_buffer;
  };

  std::unique_ptr<zolbase::CKYMutex> lock;  // for whoever claims a slot
  std::array<Slot, kSlotCount> slots;
  platform::Socket extra_socket = platform::kInvalidSocket;
  std::unique_ptr<ToolsQueue> queue;
};

// Run on the one instance when the library is loaded, and at exit.
void InitSocketSlotContext(SocketSlotContext& context);
void DestroySocketSlotContext(SocketSlotContext& context);

// Closes every socket and frees its slot.
void CloseSocketSlots(SocketSlotContext& context);

}  // namespace zolcloud

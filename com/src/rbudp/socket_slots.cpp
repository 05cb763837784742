#include "rbudp/socket_slots.h"

#include <utility>

#include "platform/socket.h"

namespace zolcloud {
namespace {

struct ProcessContext {
  ProcessContext() { InitSocketSlotContext(context); }
  ~ProcessContext() { DestroySocketSlotContext(context); }

  SocketSlotContext context;
} process_context;

}  // namespace

void InitSocketSlotContext(SocketSlotContext& context) {
  context = {};
  context.lock = ZOL_F_THREAD_Mutex_Create();
}

void DestroySocketSlotContext(SocketSlotContext& context) {
  CloseSocketSlots(context);
  context.lock.reset();
  ZOL_F_TOOLS_QUEUE_DestroyQueue(context.queue);
}

void CloseSocketSlots(SocketSlotContext& context) {
  for (auto& slot : context.slots) {
    if (!slot.in_use) continue;
    platform::CloseSocket(slot.socket);
    slot = {};
  }
  platform::CloseSocket(std::exchange(context.extra_socket, platform::kInvalidSocket));
}

}  // namespace zolcloud

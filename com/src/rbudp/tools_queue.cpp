#include "rbudp/tools_queue.h"

#include <new>

namespace zolcloud {

int ZOL_F_TOOLS_QUEUE_InitQueue(std::unique_ptr<ToolsQueue>& queue) {
  queue.reset();
  std::unique_ptr<ToolsQueue> made;
  try {
    made = std::make_unique<ToolsQueue>();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  made->lock = ZOL_F_THREAD_Mutex_Create();
  made->filled_slots = ZOL_F_THREAD_Sem_Create(0, ToolsQueue::kCapacity);
  made->free_slots = ZOL_F_THREAD_Sem_Create(ToolsQueue::kCapacity, ToolsQueue::kCapacity);
  made->not_empty = ZOL_F_THREAD_Event_Create();
  made->not_full = ZOL_F_THREAD_Event_Create();
  if (!made->lock || !made->filled_slots || !made->free_slots || !made->not_empty ||
      !made->not_full) {
    return 0;
  }
  queue = std::move(made);
  return 1;
}

void ZOL_F_TOOLS_QUEUE_DestroyQueue(std::unique_ptr<ToolsQueue>& queue) { queue.reset(); }

int ZOL_F_TOOLS_QUEUE_PutData(ToolsQueue& queue, const RbUdpEvent& item) {
  const zolbase::CKYGuard guard(*queue.lock);
  if (queue.drop_oldest_limit > 0 && queue.items.size() >= queue.drop_oldest_limit) {
    ZOL_F_TOOLS_QUEUE_Reset(queue);
  }
  try {
    queue.items.push_back(item);
  } catch (const std::bad_alloc&) {
    queue.free_slots->Release();
    return 0;
  }
  queue.filled_slots->Release();
  queue.not_empty->Set();
  if (queue.items.size() >= ToolsQueue::kCapacity) queue.not_full->Reset();
  return 1;
}

int ZOL_F_TOOLS_QUEUE_GetData(ToolsQueue& queue, RbUdpEvent& item) {
  if (!queue.filled_slots->TryAcquire()) return 0;
  const zolbase::CKYGuard guard(*queue.lock);
  item = queue.items.front();
  queue.items.pop_front();
  queue.free_slots->Release();
  queue.not_full->Set();
  if (queue.items.empty()) queue.not_empty->Reset();
  return 1;
}

int ZOL_F_TOOLS_QUEUE_Reset(ToolsQueue& queue) {
  RbUdpEvent discarded;
  ZOL_F_TOOLS_QUEUE_GetData(queue, discarded);
  return 1;
}

}  // namespace zolcloud

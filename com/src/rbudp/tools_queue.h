#pragma once

#include <deque>
#include <memory>

#include "rbudp/rb_udp_event.h"
#include "rbudp/thread_objects.h"

namespace zolcloud {

// A bounded queue of events that never blocks. Any thread.
struct ToolsQueue {
  static constexpr int kCapacity = 100000;

  std::unique_ptr<zolbase::CKYMutex> lock;  // guards items; only the events' locks come after it
  std::deque<RbUdpEvent> items;
  std::unique_ptr<Semaphore> filled_slots;
  std::unique_ptr<Semaphore> free_slots;
  std::unique_ptr<zolbase::CKYEvent> not_empty;
  std::unique_ptr<zolbase::CKYEvent> not_full;
  size_t drop_oldest_limit = 0;  // with this many items a new one pushes the oldest out; 0: never
};

// 1, or 0 with `queue` left null.
int ZOL_F_TOOLS_QUEUE_InitQueue(std::unique_ptr<ToolsQueue>& queue);
void ZOL_F_TOOLS_QUEUE_DestroyQueue(std::unique_ptr<ToolsQueue>& queue);

// The caller has taken one count of free_slots, and drops its item when it gets none. 1 when the
// item is queued; 0, with that count given back, when memory has run out.
int ZOL_F_TOOLS_QUEUE_PutData(ToolsQueue& queue, const RbUdpEvent& item);

// 1 with the oldest item; 0 at once when there is none.
int ZOL_F_TOOLS_QUEUE_GetData(ToolsQueue& queue, RbUdpEvent& item);

// Discards the oldest item, if there is one. Always 1.
int ZOL_F_TOOLS_QUEUE_Reset(ToolsQueue& queue);

}  // namespace zolcloud

#include "netcom/event_driven_select.h"

#include <utility>

#include "netcom/contained_call.h"

namespace zolcloud {

using zolbase::CKYGuard;

int EventDrivenSelect::SetEvents(const NetioEventPtr& event) {
  NetioEventPtr replaced;
  CKYGuard guard(mutex_);
  if (closed_) return 0;
  const uint32_t mask = event->GetMask();
  if (mask & kReadEvent) readers_.try_emplace(event->GetPortId(), event);
  if (mask & kWriteEvent) replaced = std::exchange(writers_[event->GetPortId()], event);
  return 0;
}

int EventDrivenSelect::DelEvents(const NetioEventPtr& event) {
  InterestMap::node_type reader, writer;
  CKYGuard guard(mutex_);
  reader = readers_.extract(event->GetPortId());
  writer = writers_.extract(event->GetPortId());
  return 0;
}

void EventDrivenSelect::Close() {
  IEventDriven::Close();
  InterestMap readers, writers;
  CKYGuard guard(mutex_);
  readers.swap(readers_);
  writers.swap(writers_);
}

int EventDrivenSelect::Dispatch() {
  entries_.clear();
  {
    CKYGuard guard(mutex_);
    Collect(readers_, platform::kReadable);
    Collect(writers_, platform::kWritable);
  }
  withdrawn_.clear();

  const bool any_ready = platform::Poll(entries_, WaitMillis()) > 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].ready) Report(watched_[i], entries_[i]);
  }
  RunExpiredTimers();
  watched_.clear();
  return any_ready ? 0 : -1;
}

void EventDrivenSelect::Collect(InterestMap& interests, int wanted) {
  for (auto it = interests.begin(); it != interests.end();) {
    const int fd = it->second->WatchedSocket();
    if (fd == INetioEvent::kNoSocket) {
      withdrawn_.push_back(std::move(it->second));
      it = interests.erase(it);
    } else {
      watched_.push_back({it->first, it->second});
      entries_.push_back({fd, wanted});
      ++it;
    }
  }
}

void EventDrivenSelect::Report(const Watched& watched, const platform::PollEntry& entry) {
  const bool reading = entry.wanted == platform::kReadable;
  {
    CKYGuard guard(mutex_);
    // Since the wait began the event may have lost interest, or moved to another socket.
    if (watched.event->WatchedSocket() != entry.socket) return;
    InterestMap& interests = reading ? readers_ : writers_;
    const auto it = interests.find(watched.port_id);
    if (it != interests.end() && it->second == watched.event) interests.erase(it);
  }
  // An error that the read or the write will name is left to it, behind the bytes that came first.
  uint32_t events = kErrorEvent;
  if (entry.ready & entry.wanted) events = reading ? kReadEvent : kWriteEvent;
  if (const auto handler = watched.event->GetHandler()) {
    ContainedCall(*handler, entry.socket, events);
  }
}

}  // namespace zolcloud

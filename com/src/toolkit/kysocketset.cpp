#include "toolkit/kysocketset.h"

#include <vector>

#include "platform/readiness.h"

namespace zolcloud {

void SocketSet::Add(platform::Socket socket) {
  if (sockets_.size() < kCapacity) sockets_.insert(socket);
}

int32_t SocketSet::Wait(SocketSet* read, SocketSet* write, SocketSet* error, uint32_t timeout_ms) {
  const struct {
    SocketSet* set;
    int bit;
  } roles[] = {
      {read, platform::kReadable}, {write, platform::kWritable}, {error, platform::kInError}};

  std::vector<platform::PollEntry> entries;
  for (const auto& [set, bit] : roles) {
    if (!set) continue;
    for (const platform::Socket socket : set->sockets_) {
      entries.push_back({socket, bit & ~platform::kInError});
    }
  }
  if (platform::Poll(entries, timeout_ms) < 0) return zolbase::kFailed;

  size_t count = 0;
  auto entry = entries.begin();
  for (const auto& [set, bit] : roles) {
    if (!set) continue;
    for (size_t left = set->size(); left > 0; --left, ++entry) {
      if (!(entry->ready & bit)) set->sockets_.erase(entry->socket);
    }
    count += set->size();
  }
  return static_cast<int32_t>(count);
}

int32_t CKYSocketSET::Clear() {
  *this = CKYSocketSET();
  return zolbase::kOk;
}

int32_t CKYSocketSET::Select(platform::Socket socket, bool read, bool write) {
  if (socket == platform::kInvalidSocket) return zolbase::kInvalidHandle;
  if (count_ >= SocketSet::kCapacity) return zolbase::kLimitReached;
  error_.Add(socket);
  if (write) write_.Add(socket);
  if (read) read_.Add(socket);
  ++count_;
  return zolbase::kOk;
}

int32_t CKYSocketSET::Wait(uint32_t timeout_ms) {
  return count_ == 0 ? zolbase::kWrongState : SocketSet::Wait(&read_, &write_, &error_, timeout_ms);
}

}  // namespace zolcloud

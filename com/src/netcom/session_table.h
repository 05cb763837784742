#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "netcom/port_id.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// A manager's sessions of one kind, by port id. Any thread.
template <typename Session>
class SessionTable {
 public:
  using Pointer = boost::shared_ptr<Session>;
  using Map = std::unordered_map<uint32_t, Pointer>;

  explicit SessionTable(PortKind kind) : kind_(kind) {}

  // Returns the session's new port id. After the count has wrapped, ids still in use are skipped.
  uint32_t Add(const Pointer& session) {
    const zolbase::CKYGuard guard(mutex_);
    for (;;) {
      const uint32_t port_id = ids_.Next(kind_);
      if (sessions_.emplace(port_id, session).second) return port_id;
    }
  }

  // Null for an unknown id, like Take.
  Pointer Find(uint32_t port_id) {
    const zolbase::CKYGuard guard(mutex_);
    const auto found = sessions_.find(port_id);
    return found == sessions_.end() ? nullptr : found->second;
  }

  Pointer Take(uint32_t port_id) {
    const zolbase::CKYGuard guard(mutex_);
    auto entry = sessions_.extract(port_id);
    return entry ? std::move(entry.mapped()) : nullptr;
  }

  Map TakeAll() {
    const zolbase::CKYGuard guard(mutex_);
    return std::exchange(sessions_, {});
  }

 private:
  const PortKind kind_;
  zolbase::CKYMutex mutex_;  // guards the rest; a leaf
  PortIdCounter ids_;
  Map sessions_;
};

}  // namespace zolcloud

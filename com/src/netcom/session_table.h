#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "netcom/port_id.h"
#include "toolkit/kymutex.h"

namespace zolcloud {

// A manager's sessions, or listening ports, of one kind, by port id. Any thread.
template <typename Session>
class SessionTable {
 public:
  using Pointer = boost::shared_ptr<Session>;
  using Map = std::unordered_map<uint32_t, Pointer>;

  // Tables that share a counter count their ids together.
  SessionTable(PortKind kind, PortIdCounter* ids) : kind_(kind), ids_(ids) {}

  // Enters and returns what `make(port_id)` gives, which runs under the table's lock. After the
  // count has wrapped, ids still in use are skipped.
  template <typename Make>
  Pointer Add(const Make& make) {
    const zolbase::CKYGuard guard(mutex_);
    uint32_t port_id = ids_->Next(kind_);
    while (sessions_.count(port_id) != 0) port_id = ids_->Next(kind_);
    return sessions_.emplace(port_id, make(port_id)).first->second;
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
  PortIdCounter* const ids_;
  zolbase::CKYMutex mutex_;  // guards sessions_; a leaf
  Map sessions_;
};

}  // namespace zolcloud

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <optional>

#include "rbudp/index_table.h"
#include "rbudp/rb_udp_event.h"
#include "rbudp/udp_datagram_head.h"

namespace zolcloud {

// A connection that ended on an acknowledgement after our FIN. A peer answers a FIN with the same
// acknowledgement as the one before it, so that may have been a copy of an earlier one, the FIN
// lost, and the peer may still hold the connection. What is needed to send the FIN again is kept
// while that can be so.
struct ClosedConn {
  uint32_t id = 0;  // still held, so that no connection of the process takes it meanwhile
  uint32_t peer_id = 0;
  RbUdpPeer peer;
  UdpDatagramHead fin;        // as last sent
  uint32_t fin_sequence = 0;  // what the peer's answer acknowledges
  uint64_t fin_sent = 0;
  // The least round trip that the connection measured; none when it measured none.
  std::optional<uint64_t> least_round_trip;
  bool fin_sent_again = false;
  // Until an acknowledgement has come that may answer the FIN, it is repeated, as it would have
  // been by the connection, until the connection would have given up. Where the answers to data
  // sent again may come as late as the FIN's, only the answer to a FIN sent again counts.
  bool answer_seen = false;
  bool answer_doubtful = false;
  uint64_t repeats_end = 0;
  uint64_t heard = 0;                            // when the peer last sent anything for it
  IndexTableGenerations* generations = nullptr;  // where the id is held
};

// The closed connections of one module, oldest first, each holding its id until it goes. There are
// at most kMax: at the bound the oldest goes, and its peer, if it still holds the connection, ends
// it only by its own time-out. One thread at a time.
class ClosedConns {
 public:
  static constexpr size_t kMax = 256;

  ClosedConns() = default;
  ClosedConns(const ClosedConns&) = delete;
  ClosedConns& operator=(const ClosedConns&) = delete;
  ~ClosedConns() { Clear(); }

  bool empty() const { return conns_.empty(); }
  size_t size() const { return conns_.size(); }

  // Takes over the id, also when memory has run out and the connection cannot be kept.
  void Add(const ClosedConn& conn) {
    if (conns_.size() == kMax) Release(conns_.begin());
    try {
      conns_.push_back(conn);
    } catch (const std::bad_alloc&) {
      conn.generations->Release(conn.id);
    }
  }

  // Null when none has the id. Valid until the next change.
  ClosedConn* Find(uint32_t id) {
    const auto found = std::find_if(conns_.begin(), conns_.end(),
                                    [id](const ClosedConn& conn) { return conn.id == id; });
    return found != conns_.end() ? &*found : nullptr;
  }
  bool Holds(uint32_t id) const {
    return std::any_of(conns_.begin(), conns_.end(),
                       [id](const ClosedConn& conn) { return conn.id == id; });
  }

  void Remove(uint32_t id) {
    RemoveIf([id](const ClosedConn& conn) { return conn.id == id; });
  }
  template <class Predicate>
  void RemoveIf(Predicate remove) {
    for (auto conn = conns_.begin(); conn != conns_.end();) {
      conn = remove(*conn) ? Release(conn) : std::next(conn);
    }
  }
  template <class Visitor>
  void ForEach(Visitor visit) {
    for (ClosedConn& conn : conns_) visit(conn);
  }
  void Clear() {
    while (!conns_.empty()) Release(conns_.begin());
  }

 private:
  std::deque<ClosedConn>::iterator Release(std::deque<ClosedConn>::iterator conn) {
    conn->generations->Release(conn->id);
    return conns_.erase(conn);
  }

  std::deque<ClosedConn> conns_;
};

}  // namespace zolcloud

#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "platform/export.h"
#include "platform/socket_types.h"
#include "toolkit/kyobject.h"

namespace zolcloud {

// A set of sockets to wait for. Unlike an fd_set it holds descriptors of any value.
class ZOL_API SocketSet {
 public:
  static constexpr size_t kCapacity = 4024;

  // A full set takes no more.
  void Add(platform::Socket socket);
  bool Contains(platform::Socket socket) const { return sockets_.count(socket) != 0; }
  size_t size() const { return sockets_.size(); }
  void Clear() { sockets_.clear(); }

  // Waits until a socket is readable, writable or in error, as its set asks, and leaves only those
  // in the sets. A set may be null. Returns how many entries are left: 0 after the time-out; or -1.
  static int32_t Wait(SocketSet* read, SocketSet* write, SocketSet* error, uint32_t timeout_ms);

 private:
  std::set<platform::Socket> sockets_;
};

// The three sets of one wait: Select each socket, Wait, Check each socket, Clear. One thread at a
// time.
class ZOL_API CKYSocketSET : public zolbase::CKYObject {
 public:
  int32_t Clear();
  // The socket is always watched for errors. -5 for the invalid handle, -8 after 4024 calls.
  int32_t Select(platform::Socket socket, bool read, bool write);
  // As SocketSet::Wait; -7 at once when nothing was selected.
  int32_t Wait(uint32_t timeout_ms);

  bool CheckRecv(platform::Socket socket) const { return read_.Contains(socket); }
  bool CheckSend(platform::Socket socket) const { return write_.Contains(socket); }
  bool CheckError(platform::Socket socket) const { return error_.Contains(socket); }

 private:
  uint32_t count_ = 0;
  SocketSet read_;
  SocketSet write_;
  SocketSet error_;
};

}  // namespace zolcloud

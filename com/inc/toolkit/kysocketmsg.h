#pragma once

#include <cstdint>

#include "platform/export.h"
#include "toolkit/kysocketaddress.h"
#include "toolkit/kystring.h"

namespace zolcloud {

// One datagram: the string is its payload. A value: copies are deep. One thread at a time.
class ZOL_API CKYSocketMSG : public zolbase::CKYString {
 public:
  // Each gives -1 for null. A host that cannot be parsed still gives 0, and leaves no peer.
  int32_t SetLocal(const CKYSocketAddress* address);
  int32_t SetPeer(const CKYSocketAddress* address);
  int32_t SetPeer(const char* host, uint16_t port);

  CKYSocketAddress& GetLocal() { return local_; }
  CKYSocketAddress& GetPeer() { return peer_; }

  int32_t Clone(const CKYSocketMSG& other);
  // The caller owns the copy.
  CKYSocketMSG* Clone() const;

  // The room behind the payload, less the terminating zero's byte; -1 without a buffer.
  int32_t GetFreeSize() const;
  // Null when there is no room.
  char* GetFreeBuffer();
  // Counts bytes written into the free buffer. The new length, or -1 when they cannot be there.
  int32_t AddLength(int32_t count);

  // Logs both addresses.
  void Dump() const override;

 private:
  CKYSocketAddress local_;
  CKYSocketAddress peer_;
};

}  // namespace zolcloud

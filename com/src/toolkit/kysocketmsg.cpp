#include "toolkit/kysocketmsg.h"

#include "toolkit/kylog.h"

namespace zolcloud {
namespace {

int32_t CopyAddress(CKYSocketAddress& to, const CKYSocketAddress* from) {
  if (!from) return zolbase::kFailed;
  to = *from;
  return zolbase::kOk;
}

}  // namespace

int32_t CKYSocketMSG::SetLocal(const CKYSocketAddress* address) {
  return CopyAddress(local_, address);
}

int32_t CKYSocketMSG::SetPeer(const CKYSocketAddress* address) {
  return CopyAddress(peer_, address);
}

int32_t CKYSocketMSG::SetPeer(const char* host, uint16_t port) {
  if (!host) return zolbase::kFailed;
  peer_.FromString(host);
  peer_.SetPort(port);
  return zolbase::kOk;
}

int32_t CKYSocketMSG::Clone(const CKYSocketMSG& other) {
  *this = other;
  return zolbase::kOk;
}

CKYSocketMSG* CKYSocketMSG::Clone() const { return new CKYSocketMSG(*this); }

int32_t CKYSocketMSG::GetFreeSize() const {
  return GetBuffer() ? static_cast<int32_t>(GetSpace()) : zolbase::kFailed;
}

char* CKYSocketMSG::GetFreeBuffer() { return GetSpace() > 0 ? GetBuffer() + Length() : nullptr; }

int32_t CKYSocketMSG::AddLength(int32_t count) {
  if (count < 0 || count > GetFreeSize()) return zolbase::kFailed;
  Add(count);
  return static_cast<int32_t>(Length());
}

void CKYSocketMSG::Dump() const {
  zolbase::CKYString line("CKYSocketMSG: Local = ");
  local_.ToString(line, true);
  line += " Remote = ";
  peer_.ToString(line, true);
  zolbase::KYPrintf("%s\n", line.GetBuffer());
}

}  // namespace zolcloud

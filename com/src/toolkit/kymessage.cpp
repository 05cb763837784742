#include "toolkit/kymessage.h"

#include <iterator>

#include "toolkit/kytime.h"

namespace zolbase {

CKYMessageT::CKYMessageT(uint32_t command, void* param0, void* param1, uint32_t stamp)
    : command_(command),
      param0_(param0),
      param1_(param1),
      stamp_(stamp ? stamp : static_cast<uint32_t>(CKYTime::GetTimeMS())) {}

int32_t IKYMessage::Release() {
  const int32_t count = IKYRef::Release();
  if (count > 0) return count;
  delete this;
  return 0;
}

int32_t IKYMessage::Setup(uint32_t command, CKYObject* object, void* param0, void* param1) {
  command_ = command;
  object_ = object;
  params_[0] = param0;
  params_[1] = param1;
  return kOk;
}

void* IKYMessage::GetParam(uint32_t index) const {
  return index < std::size(params_) ? params_[index] : nullptr;
}

int32_t IKYMessage::SetParam(uint32_t index, void* value) {
  if (index >= std::size(params_)) return kOutOfRange;
  params_[index] = value;
  return kOk;
}

}  // namespace zolbase

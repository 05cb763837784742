#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/kyobject.h"

namespace zolbase {

// A member function of any class derived from CKYObject, made implicitly from `&Class::Member`. It
// may be called only on an object of that class.
template <typename... Arguments>
class KYMember {
 public:
  KYMember(std::nullptr_t = nullptr) {}
  template <typename T>
  KYMember(int32_t (T::*member)(Arguments...)) : member_(static_cast<Pointer>(member)) {}

  explicit operator bool() const { return member_ != nullptr; }
  bool operator==(const KYMember& other) const { return member_ == other.member_; }

  int32_t Call(CKYObject* object, Arguments... arguments) const {
    return (object->*member_)(arguments...);
  }

 private:
  using Pointer = int32_t (CKYObject::*)(Arguments...);

  Pointer member_ = nullptr;
};

// Where a signal or a worker keeps what is attached to it.
template <typename Member>
class HandlerTable;

}  // namespace zolbase

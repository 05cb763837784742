#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/export.h"
#include "toolkit/kyresult.h"

namespace zolbase {

// Time-outs are milliseconds; this one means no limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// The base of nearly every toolkit class, so that containers can delete what they hold.
class ZOL_API CKYObject {
 public:
  CKYObject() = default;
  CKYObject(const CKYObject&) = default;
  CKYObject& operator=(const CKYObject&) = default;
  virtual ~CKYObject() = default;
};

// A reference count that starts at 1. Any thread.
class ZOL_API IKYRef {
 public:
  IKYRef() = default;
  IKYRef(const IKYRef&) = delete;
  IKYRef& operator=(const IKYRef&) = delete;
  virtual ~IKYRef();

  // Both return the new count. Release never deletes the object: the owner does so when it returns
  // 0, unless a subclass overrides it to delete itself.
  virtual int32_t AddRef();
  virtual int32_t Release();
  virtual int32_t GetRef() const;

 private:
  std::atomic<int32_t> references_{1};
};

// An error code and 32 flag bits, all 0 at first. Bit numbers are taken modulo 32, and every change
// returns the new value. Any thread.
class ZOL_API IKYState {
 public:
  IKYState() = default;
  IKYState(const IKYState&) = delete;
  IKYState& operator=(const IKYState&) = delete;
  virtual ~IKYState();

  virtual int32_t SetError(int32_t code);
  virtual int32_t GetError() const;
  virtual uint32_t GetState() const;
  virtual bool CheckState(uint32_t bit) const;
  virtual uint32_t SetState(uint32_t bit);
  virtual uint32_t ClearState(uint32_t bit);
  virtual uint32_t ResetState(uint32_t word);

 private:
  std::atomic<uint32_t> state_{0};
  std::atomic<int32_t> error_{0};
};

// The C allocator. Memory that the toolkit hands to its caller is released with ZOLFree.
ZOL_API void* ZOLMalloc(size_t size);
ZOL_API void* ZOLCalloc(size_t count, size_t size);
ZOL_API void* ZOLRealloc(void* block, size_t size);
ZOL_API void ZOLFree(void* block);

// The number of logical processors.
ZOL_API uint32_t KYGetProcessorNum();

}  // namespace zolbase

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "toolkit/kyobject.h"
#include "toolkit/kyspacepool.h"

namespace zolbase {

// The base of pools that hand out memory in whole pages. One thread at a time.
class ZOL_API IKYMemPool : public CKYObject {
 public:
  explicit IKYMemPool(const char* name = nullptr) : name_(name ? name : "") {}
  IKYMemPool(const IKYMemPool&) = delete;
  IKYMemPool& operator=(const IKYMemPool&) = delete;
  ~IKYMemPool() override;

  // A page is 2^page_shift bytes. kInvalidArgument when either is 0, or the shift is above 31.
  // Here it only stores the values.
  virtual int32_t Create(uint32_t pages, uint32_t page_shift);
  virtual int32_t Delete() = 0;
  // Rounds `size` up to whole pages. The handle is what DeleteBuffer needs.
  virtual int32_t CreateBuffer(KYPageHandle& handle, uint8_t*& buffer, uint32_t& size) = 0;
  // Clears both arguments.
  virtual int32_t DeleteBuffer(KYPageHandle& handle, uint8_t*& buffer) = 0;
  // Appends to the text, or logs when it is null.
  virtual void Dump(CKYString*) const {}

 protected:
  const std::string name_;
  uint32_t page_count_ = 0;
  uint32_t page_shift_ = 0;
  uint32_t page_size_ = 0;
};

// A pool in one block of memory, whose buffers are aligned to the page size. Before Create, and
// after Delete, the buffer operations give kWrongState.
class ZOL_API IKYMemPoolFix : public IKYMemPool {
 public:
  using IKYMemPool::IKYMemPool;
  ~IKYMemPoolFix() override;

  // Also kWrongState when it has been created, or kOutOfMemory.
  int32_t Create(uint32_t pages, uint32_t page_shift) override;
  // Ends the life of every buffer.
  int32_t Delete() override;
  // kInvalidArgument for a size of 0 or one that rounds up past 32 bits; kOutOfMemory when no free
  // block is large enough.
  int32_t CreateBuffer(KYPageHandle& handle, uint8_t*& buffer, uint32_t& size) override;
  int32_t DeleteBuffer(KYPageHandle& handle, uint8_t*& buffer) override;
  void Dump(CKYString* text) const override;

 private:
  std::unique_ptr<IKYSpacePool> space_;
  std::unique_ptr<uint8_t[]> block_;
  uint8_t* base_ = nullptr;  // the first page boundary after the block's start
};

}  // namespace zolbase

/*
 * Hands out buffers of whole pages from one block allocated in advance. IKYMemPoolFix leaves the
 * bookkeeping to an IKYSpacePool and turns the first page of a handle into an address above the
 * aligned base_. Create must succeed before buffers can be made, and Delete frees the block, which
 * ends the life of every buffer in it.
 */
#include "toolkit/kymempool.h"

#include <new>

namespace zolbase {
namespace {

constexpr uint32_t kMaxPageShift = 31;

}  // namespace

IKYMemPool::~IKYMemPool() = default;

int32_t IKYMemPool::Create(uint32_t pages, uint32_t page_shift) {
  if (pages == 0 || page_shift == 0 || page_shift > kMaxPageShift) return kInvalidArgument;
  page_count_ = pages;
  page_shift_ = page_shift;
  page_size_ = 1u << page_shift;
  return kOk;
}

IKYMemPoolFix::~IKYMemPoolFix() = default;

int32_t IKYMemPoolFix::Create(uint32_t pages, uint32_t page_shift) {
  if (space_) return kWrongState;
  if (const int32_t result = IKYMemPool::Create(pages, page_shift); result != kOk) return result;

  // One page more, for the alignment.
  block_.reset(new (std::nothrow) uint8_t[(size_t{pages} + 1) << page_shift]);
  // Without a block space_ stays null, so the next test catches the failure of either allocation.
  if (block_) space_.reset(new (std::nothrow) IKYSpacePool(name_.c_str()));
  if (!space_ || space_->Create(pages) != kOk) {
    Delete();
    return kOutOfMemory;
  }
  // The base moves up by 1 to page_size_ bytes, a whole page when the block is already aligned.
  // With 4096-byte pages and a remainder of 16 it moves by 4080.
  base_ = block_.get() + (page_size_ - reinterpret_cast<uintptr_t>(block_.get()) % page_size_);
  return kOk;
}

int32_t IKYMemPoolFix::Delete() {
  space_.reset();
  block_.reset();
  base_ = nullptr;
  return kOk;
}

int32_t IKYMemPoolFix::CreateBuffer(KYPageHandle& handle, uint8_t*& buffer, uint32_t& size) {
  if (!space_) return kWrongState;
  if (size == 0) return kInvalidArgument;
  // Rounds up without the overflow that adding to size first could cause. With a shift of 12, 4097
  // bytes take (4096 >> 12) + 1 = 2 pages, and size comes back as 8192.
  const uint32_t pages = ((size - 1) >> page_shift_) + 1;
  if (uint64_t{pages} << page_shift_ > UINT32_MAX) return kInvalidArgument;

  handle = space_->PageAlloc(pages);
  if (handle == 0) return kOutOfMemory;
  buffer = base_ + (size_t{FirstPage(handle)} << page_shift_);
  size = pages << page_shift_;
  return kOk;
}

int32_t IKYMemPoolFix::DeleteBuffer(KYPageHandle& handle, uint8_t*& buffer) {
  if (!space_) return kWrongState;
  space_->PageFree(handle);
  handle = 0;
  buffer = nullptr;
  return kOk;
}

void IKYMemPoolFix::Dump(CKYString* text) const {
  if (space_) space_->Dump(text);
}

}  // namespace zolbase

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/kyobject.h"

namespace zolbase {

class CKYString;

// Names allocated pages: the first in the high 32 bits, their number in the low 32. 0 names none.
using KYPageHandle = uint64_t;

constexpr uint32_t FirstPage(KYPageHandle handle) { return static_cast<uint32_t>(handle >> 32); }
constexpr uint32_t PageCount(KYPageHandle handle) { return static_cast<uint32_t>(handle); }

// A binary-buddy allocator of page numbers; it manages no memory. An allocation takes exactly the
// pages asked for, from the start of a free power-of-two block. One thread at a time.
class ZOL_API IKYSpacePool : public CKYObject {
 public:
  // Without a name it is named after its address.
  explicit IKYSpacePool(const char* name = nullptr);
  IKYSpacePool(const IKYSpacePool&) = delete;
  IKYSpacePool& operator=(const IKYSpacePool&) = delete;
  ~IKYSpacePool() override;

  // Starts afresh with that many free pages. kInvalidArgument for none, or kOutOfMemory.
  virtual int32_t Create(uint32_t pages);
  virtual int32_t Delete();

  // Append to the text, or log when it is null. The first gives the free lists of one level, or of
  // all for a level that does not exist; the second puts the totals before them.
  virtual void Dump(CKYString* text, int32_t level) const;
  virtual void Dump(CKYString* text) const;

  // Contiguous pages; 0 when none are asked for, or when no free block is large enough.
  KYPageHandle PageAlloc(uint32_t count);
  // Always kOk. Pages that are not all in use log the trace line and change nothing.
  int32_t PageFree(KYPageHandle handle);

  const char* GetName() const { return name_.c_str(); }
  uint32_t GetPageNum() const { return static_cast<uint32_t>(page_in_use_.size()); }
  uint32_t GetPageUse() const { return pages_used_; }

  // The logarithm, rounded down; 0 for 0.
  static uint32_t Log2X(uint32_t x);

 protected:
  // kOk, kInvalidArgument for no pages, or kOutOfMemory.
  int32_t AcquirePages(uint32_t& first, uint32_t count);
  // As PageFree. One end of the range must be a multiple of 2^Log2X(count).
  int32_t ReleasePages(uint32_t first, uint32_t count);

  // At level L, block b is the 2^L pages from b << L, and node i stands for the buddies 2i and
  // 2i + 1. It is listed exactly when one of them is free: two free buddies are merged at once.
  struct tag_PBN {
    tag_PBN* next = nullptr;  // null while not listed
    tag_PBN* prev = nullptr;
    uint32_t free_block = 0;
  };
  struct tag_PBA {
    std::vector<tag_PBN> nodes;
    tag_PBN* head = nullptr;  // of a circular list, most recently freed first
    uint32_t free_count = 0;
  };

  // Takes the pages from the smallest free block at or above the level, which must have room for
  // them. kOk or kOutOfMemory.
  int32_t AcquireH(uint32_t& first, uint32_t count, uint32_t level);

  // The steps of a release. They check nothing, and change only the free lists.
  // Cut a range into blocks from its low or its high end, the largest at the level, and merge each.
  void ReleaseL(uint32_t first, uint32_t count, uint32_t level);
  void ReleaseH(uint32_t end, uint32_t count, uint32_t level);
  // Frees the block that starts at that page, joining it with every free buddy.
  void MergeNode(uint32_t first, uint32_t level);
  void InsertNode(uint32_t block, uint32_t level);
  static void RemoveNode(tag_PBA& level, tag_PBN& node);

 private:
  bool AllInUse(uint32_t first, uint32_t count) const;

  const std::string name_;
  std::vector<tag_PBA> levels_;
  std::vector<bool> page_in_use_;  // so that a second release cannot hand a page out twice
  uint32_t pages_used_ = 0;
  uint32_t peak_ = 0;
};

}  // namespace zolbase

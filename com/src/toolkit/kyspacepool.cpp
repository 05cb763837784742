#include "toolkit/kyspacepool.h"

#include <algorithm>
#include <new>

#include "toolkit/format.h"
#include "toolkit/kylog.h"
#include "toolkit/kystring.h"

namespace zolbase {
namespace {

void TraceRelease(int line) { KYTrace("kyspacepool", "zolbase::IKYSpacePool::ReleasePages", line); }

bool HasBit(uint32_t word, uint32_t bit) { return word >> bit & 1; }

}  // namespace

IKYSpacePool::IKYSpacePool(const char* name)
    : name_(CKYString::IsEmpty(name) ? Format("IKYSpacePool-%p", static_cast<void*>(this)) : name) {
}

IKYSpacePool::~IKYSpacePool() = default;

uint32_t IKYSpacePool::Log2X(uint32_t x) {
  uint32_t log = 0;
  while (x >>= 1) ++log;
  return log;
}

int32_t IKYSpacePool::Create(uint32_t pages) {
  if (pages == 0) return kInvalidArgument;
  Delete();
  try {
    levels_.resize(Log2X(pages) + 1);
    uint32_t nodes = pages;
    for (tag_PBA& level : levels_) {
      nodes -= nodes / 2;
      level.nodes.resize(nodes);
    }
    page_in_use_.resize(pages);
  } catch (const std::bad_alloc&) {
    Delete();
    return kOutOfMemory;
  }
  for (uint32_t level = 0; level < levels_.size(); ++level) {
    if (HasBit(pages, level)) InsertNode((pages >> level) - 1, level);
  }
  return kOk;
}

int32_t IKYSpacePool::Delete() {
  levels_.clear();
  page_in_use_ = std::vector<bool>();
  pages_used_ = peak_ = 0;
  return kOk;
}

KYPageHandle IKYSpacePool::PageAlloc(uint32_t count) {
  uint32_t first = 0;
  return AcquirePages(first, count) == kOk ? KYPageHandle{first} << 32 | count : 0;
}

int32_t IKYSpacePool::PageFree(KYPageHandle handle) {
  return ReleasePages(FirstPage(handle), PageCount(handle));
}

int32_t IKYSpacePool::AcquirePages(uint32_t& first, uint32_t count) {
  if (count == 0) return kInvalidArgument;
  return AcquireH(first, count, count == 1 ? 0 : Log2X(count - 1) + 1);
}

int32_t IKYSpacePool::AcquireH(uint32_t& first, uint32_t count, uint32_t level) {
  while (level < levels_.size() && !levels_[level].head) ++level;
  if (level >= levels_.size()) return kOutOfMemory;
  tag_PBN& node = *levels_[level].head;
  first = node.free_block << level;
  RemoveNode(levels_[level], node);

  // The unused tail goes back smallest block first, which aligns each to its size.
  const uint32_t tail = (1u << level) - count;
  uint32_t page = first + count;
  for (uint32_t bit = 0; bit < level; ++bit) {
    if (!HasBit(tail, bit)) continue;
    InsertNode(page >> bit, bit);
    page += 1u << bit;
  }
  std::fill_n(page_in_use_.begin() + first, count, true);
  pages_used_ += count;
  peak_ = std::max(peak_, pages_used_);
  return kOk;
}

int32_t IKYSpacePool::ReleasePages(uint32_t first, uint32_t count) {
  if (count == 0) return kOk;
  if (!AllInUse(first, count)) {
    TraceRelease(__LINE__);
    return kOk;
  }
  const uint32_t level = Log2X(count);
  const uint32_t block_size = 1u << level;
  if (first % block_size == 0) {
    ReleaseL(first, count, level);
  } else if ((first + count) % block_size == 0) {
    ReleaseH(first + count, count, level);
  } else {
    TraceRelease(__LINE__);  // one line for each end
    TraceRelease(__LINE__);
    return kOk;
  }
  std::fill_n(page_in_use_.begin() + first, count, false);
  pages_used_ -= count;
  return kOk;
}

bool IKYSpacePool::AllInUse(uint32_t first, uint32_t count) const {
  if (uint64_t{first} + count > GetPageNum()) return false;
  const auto begin = page_in_use_.begin() + first;
  return std::find(begin, begin + count, false) == begin + count;
}

void IKYSpacePool::ReleaseL(uint32_t first, uint32_t count, uint32_t level) {
  for (uint32_t bit = level + 1; bit-- > 0;) {
    if (!HasBit(count, bit)) continue;
    MergeNode(first, bit);
    first += 1u << bit;
  }
}

void IKYSpacePool::ReleaseH(uint32_t end, uint32_t count, uint32_t level) {
  for (uint32_t bit = level + 1; bit-- > 0;) {
    if (!HasBit(count, bit)) continue;
    end -= 1u << bit;
    MergeNode(end, bit);
  }
}

// The top level's one block has no buddy, so the climb ends there at the latest.
void IKYSpacePool::MergeNode(uint32_t first, uint32_t level) {
  uint32_t block = first >> level;
  for (; levels_[level].nodes[block / 2].next; block /= 2, ++level) {
    RemoveNode(levels_[level], levels_[level].nodes[block / 2]);
  }
  InsertNode(block, level);
}

void IKYSpacePool::InsertNode(uint32_t block, uint32_t level) {
  tag_PBA& list = levels_[level];
  tag_PBN& node = list.nodes[block / 2];
  node.free_block = block;
  node.next = list.head ? list.head : &node;
  node.prev = list.head ? list.head->prev : &node;
  node.prev->next = node.next->prev = list.head = &node;
  ++list.free_count;
}

void IKYSpacePool::RemoveNode(tag_PBA& level, tag_PBN& node) {
  node.prev->next = node.next;
  node.next->prev = node.prev;
  if (level.head == &node) level.head = node.next == &node ? nullptr : node.next;
  node = tag_PBN();
  --level.free_count;
}

void IKYSpacePool::Dump(CKYString* text, int32_t level) const {
  CKYString logged;
  CKYString& out = text ? *text : logged;
  const auto append_row = [&](int width, size_t index) {
    const tag_PBA& row = levels_[index];
    out.Append("%*zu %10u %10zu    %p\n", width, index, row.free_count, row.nodes.size(),
               static_cast<void*>(row.head));
  };
  if (level >= 0 && static_cast<size_t>(level) < levels_.size()) {
    append_row(2, level);
  } else {
    for (size_t index = 0; index < levels_.size(); ++index) append_row(5, index);
  }
  if (!text) KYPrintf("%s\n", logged.View().data());
}

void IKYSpacePool::Dump(CKYString* text) const {
  CKYString logged;
  CKYString& out = text ? *text : logged;
  const auto percent = [this](uint32_t pages) {
    return pages ? 100.0 * pages / GetPageNum() : 0.0;
  };
  out.Append(
      "SPACE(%s)===>pagenum = %u, pageuse = %u, pagemax = %u, pagelvl = %zu, usage = %.3f%% / "
      "%.3f%%\n",
      GetName(), GetPageNum(), pages_used_, peak_, levels_.size(), percent(pages_used_),
      percent(peak_));
  out.Append("%5s %10s %10s    %s\n", "Level", "Number", "Count", "Head");
  Dump(&out, -1);
  if (!text) KYPrintf("%s\n", logged.View().data());
}

}  // namespace zolbase

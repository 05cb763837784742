/*
 * Removal unlinks a node and recycles it, which yields its item. RemoveAt hands the item to the
 * caller; the other removals give it to OnDataFree, which frees it when auto delete is on.
 */
#include "toolkit/kylist.h"

namespace zolbase {
namespace {

constexpr uint32_t kDefaultBlockSize = 10;

}  // namespace

CKYList::CKYList(uint32_t block_size)
    : CKYListBase(block_size ? block_size : kDefaultBlockSize, /*auto_delete=*/true) {}

CKYList::~CKYList() { RemoveAll(); }

void* CKYList::RemoveAt(KYPosition pos) { return pos ? Recycle(Unlink(pos)) : nullptr; }

uint32_t CKYList::RemoveFromTailNum(uint32_t count) {
  uint32_t removed = 0;
  for (; removed < count && !IsEmpty(); ++removed) FreeNode(Unlink(GetTail()));
  return removed;
}

void CKYList::RemoveAll() {
  while (!IsEmpty()) FreeNode(Unlink(GetHead()));
}

void CKYList::OnDataFree(void* item) {
  if (IsAutoDel()) ZOLFree(item);
}

void CKYList::FreeNode(Node* node) { OnDataFree(Recycle(node)); }

// The list must be emptied here: once ~CKYList runs, OnDataFree means that class's version, which
// would pass the objects to ZOLFree instead of deleting them.
CKYListOBJ::~CKYListOBJ() { RemoveAll(); }

void CKYListOBJ::OnDataFree(void* item) {
  if (IsAutoDel()) delete static_cast<CKYObject*>(item);
}

}  // namespace zolbase

#pragma once

#include <cstdint>

#include "toolkit/kylistbase.h"

namespace zolbase {

// A list of untyped pointers. It releases the items that it discards with ZOLFree until
// SetAutoDel(false). Where there is no item, the result is null. One thread at a time.
class ZOL_API CKYList : public CKYListBase<void*> {
 public:
  // The number of nodes allocated at a time; 0 means 10.
  explicit CKYList(uint32_t block_size = 0);
  ~CKYList() override;

  void* GetAt(KYPosition pos) const { return pos ? NodeAt(pos)->item : nullptr; }
  void* GetAtHead() const { return GetAt(GetHead()); }
  void* GetAtTail() const { return GetAt(GetTail()); }
  void* operator[](int32_t index) const { return GetAt(FindIndex(index)); }

  // These hand the item back to the caller.
  void* RemoveAt(KYPosition pos);
  void* RemoveHead() { return RemoveAt(GetHead()); }
  void* RemoveTail() { return RemoveAt(GetTail()); }

  // These discard items through OnDataFree. The first returns how many.
  uint32_t RemoveFromTailNum(uint32_t count);
  void RemoveAll();

 protected:
  // A subclass that overrides this calls RemoveAll in its own destructor.
  virtual void OnDataFree(void* item);
  // Gives up an unlinked node and discards its item.
  void FreeNode(Node* node);
};

// A list that deletes what it discards. Every item must have been a CKYObject* when it was added.
class ZOL_API CKYListOBJ : public CKYList {
 public:
  explicit CKYListOBJ(uint32_t block_size = 0) : CKYList(block_size) {}
  ~CKYListOBJ() override;

 protected:
  void OnDataFree(void* item) override;
};

}  // namespace zolbase

#pragma once

#include <cstdint>

#include "toolkit/kylistbase.h"
#include "toolkit/kylog.h"

namespace zolbase {

// A list of values. One thread at a time.
template <typename T>
class ZOL_API CKYListT : public CKYListBase<T> {
  using Base = CKYListBase<T>;

 public:
  static constexpr uint32_t kDefaultBlockSize = 16;

  // The number of nodes allocated at a time; 0 means the default.
  explicit CKYListT(uint32_t block_size = kDefaultBlockSize)
      : Base(block_size ? block_size : kDefaultBlockSize, /*auto_delete=*/false) {}

  // kInvalidArgument for a null position.
  int32_t GetAt(KYPosition pos, T& item) const {
    if (!pos) return kInvalidArgument;
    item = Base::NodeAt(pos)->item;
    return kOk;
  }
  int32_t GetAtHead(T& item) const {
    return this->IsEmpty() ? kListEmpty : GetAt(this->GetHead(), item);
  }
  int32_t GetAtTail(T& item) const {
    return this->IsEmpty() ? kListEmpty : GetAt(this->GetTail(), item);
  }

  // An index out of range logs the trace line and gives a blank item that is not in the list.
  T& operator[](int32_t index) {
    if (KYPosition pos = this->FindIndex(index)) return Base::NodeAt(pos)->item;
    KYTrace("kylistt", "zolbase::CKYListT::operator[]", __LINE__);
    return blank_ = T{};
  }

  // These hand the item back to the caller. kFailed for a null position.
  int32_t RemoveAt(KYPosition pos, T& item) {
    if (!pos) return kFailed;
    item = this->Recycle(this->Unlink(pos));
    return kOk;
  }
  int32_t RemoveHead(T& item) {
    return this->IsEmpty() ? kListEmpty : RemoveAt(this->GetHead(), item);
  }
  int32_t RemoveTail(T& item) {
    return this->IsEmpty() ? kListEmpty : RemoveAt(this->GetTail(), item);
  }
  // The first occurrence, which the caller keeps; or kNotFound.
  int32_t Remove(const T& item) {
    KYPosition pos = this->Find(item);
    if (!pos) return kNotFound;
    FreeNode(this->Unlink(pos), /*call_free=*/false);
    return kOk;
  }

  // These discard items through OnDataFree. kFailed for a null position.
  int32_t Remove(KYPosition pos) {
    if (!pos) return kFailed;
    FreeNode(this->Unlink(pos), /*call_free=*/true);
    return kOk;
  }
  virtual void RemoveAll() {
    while (KYPosition pos = this->GetHead()) FreeNode(this->Unlink(pos), /*call_free=*/true);
  }

 protected:
  // A subclass that overrides this calls RemoveAll in its own destructor.
  virtual void OnDataFree(T&) {}

  // Gives up an unlinked node.
  void FreeNode(typename Base::Node* node, bool call_free) {
    T item = this->Recycle(node);
    if (call_free) OnDataFree(item);
  }

 private:
  void OnOutOfMemory() override {
    KYTrace("kylistt", "zolbase::CKYListT::AllocFreeNode", __LINE__);
  }

  T blank_{};
};

// How a CKYListP frees its items. Any other value leaves them alone.
inline constexpr uint32_t kListKeepsItems = 0;
inline constexpr uint32_t kListDeletesItems = 1;
inline constexpr uint32_t kListFreesItems = 2;  // with ZOLFree

// A list of pointers that, after SetAutoDel(true), frees the items that it discards.
template <typename T>
class ZOL_API CKYListP : public CKYListT<T*> {
 public:
  explicit CKYListP(uint32_t block_size = CKYListT<T*>::kDefaultBlockSize,
                    uint32_t kind = kListKeepsItems)
      : CKYListT<T*>(block_size), kind_(kind) {}
  ~CKYListP() override { this->RemoveAll(); }

 protected:
  void OnDataFree(T*& item) override {
    if (!this->IsAutoDel()) return;
    if (kind_ == kListDeletesItems) delete std::exchange(item, nullptr);
    if (kind_ == kListFreesItems) ZOLFree(std::exchange(item, nullptr));
  }

 private:
  const uint32_t kind_;
};

}  // namespace zolbase

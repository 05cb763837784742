#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "toolkit/kyobject.h"

namespace zolbase {

// Names an item of a list until that item is removed. Null names none.
using KYPosition = void*;

// What CKYList and CKYListT share: a doubly linked list whose nodes are allocated in blocks. An
// empty list holds no memory. One thread at a time.
template <typename T>
class ZOL_API CKYListBase : public CKYObject {
 public:
  CKYListBase(const CKYListBase&) = delete;
  CKYListBase& operator=(const CKYListBase&) = delete;
  ~CKYListBase() override { ReleaseBlocks(); }

  // Return the new position, or null when memory has run out. After a null position means at the
  // tail, before it at the head.
  KYPosition AddHead(const T& item) { return Link(nullptr, head_, item); }
  KYPosition AddTail(const T& item) { return Link(tail_, nullptr, item); }
  KYPosition InsertNext(KYPosition pos, const T& item) {
    return pos ? Link(NodeAt(pos), NodeAt(pos)->next, item) : AddTail(item);
  }
  KYPosition InsertPrev(KYPosition pos, const T& item) {
    return pos ? Link(NodeAt(pos)->prev, NodeAt(pos), item) : AddHead(item);
  }

  KYPosition GetHead() const { return head_; }
  KYPosition GetTail() const { return tail_; }
  KYPosition GetNext(KYPosition pos) const { return pos ? NodeAt(pos)->next : nullptr; }
  KYPosition GetPrev(KYPosition pos) const { return pos ? NodeAt(pos)->prev : nullptr; }

  // The first position that holds the item.
  KYPosition Find(const T& item) const {
    Node* node = head_;
    while (node && !(node->item == item)) node = node->next;
    return node;
  }
  KYPosition FindIndex(int32_t index) const {
    Node* node = index < 0 ? nullptr : head_;
    for (; node && index > 0; --index) node = node->next;
    return node;
  }
  // The first index that holds the item, or -1.
  int32_t GetIDX(const T& item) const {
    int32_t index = 0;
    for (Node* node = head_; node; node = node->next, ++index) {
      if (node->item == item) return index;
    }
    return -1;
  }

  uint32_t GetCount() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }

  // Whether OnDataFree frees the items that the list discards.
  void SetAutoDel(bool auto_delete) { auto_delete_ = auto_delete; }
  bool IsAutoDel() const { return auto_delete_; }

 protected:
  struct Node {
    Node* next = nullptr;
    Node* prev = nullptr;
    T item{};
  };

  CKYListBase(uint32_t block_size, bool auto_delete)
      : block_size_(block_size), auto_delete_(auto_delete) {}

  static Node* NodeAt(KYPosition pos) { return static_cast<Node*>(pos); }

  // Makes sure that a free node is there: kOk or kOutOfMemory.
  int32_t AllocFreeNode() {
    if (free_) return kOk;
    std::unique_ptr<Block> block(new (std::nothrow) Block);
    if (block) block->nodes.reset(new (std::nothrow) Node[block_size_]);
    if (!block || !block->nodes) {
      OnOutOfMemory();
      return kOutOfMemory;
    }
    for (uint32_t i = block_size_; i-- > 0;) {
      block->nodes[i].next = std::exchange(free_, &block->nodes[i]);
    }
    block->next = blocks_;
    blocks_ = block.release();
    return kOk;
  }

  // A counted node with these links, which its neighbours do not know of yet; or null.
  Node* NewNode(Node* prev, Node* next) {
    if (AllocFreeNode() != kOk) return nullptr;
    Node* node = std::exchange(free_, free_->next);
    node->prev = prev;
    node->next = next;
    ++count_;
    return node;
  }

  // Takes the node out of the chain; it still counts until Recycle.
  Node* Unlink(KYPosition pos) {
    Node* node = NodeAt(pos);
    (node->prev ? node->prev->next : head_) = node->next;
    (node->next ? node->next->prev : tail_) = node->prev;
    return node;
  }

  // Gives up an unlinked node and returns the item that it held.
  T Recycle(Node* node) {
    T item = std::exchange(node->item, T{});
    node->next = std::exchange(free_, node);
    if (--count_ == 0) ReleaseBlocks();
    return item;
  }

  virtual void OnOutOfMemory() {}

 private:
  struct Block {
    Block* next = nullptr;
    std::unique_ptr<Node[]> nodes;
  };

  Node* Link(Node* prev, Node* next, const T& item) {
    Node* node = NewNode(prev, next);
    if (!node) return nullptr;
    node->item = item;
    (prev ? prev->next : head_) = node;
    (next ? next->prev : tail_) = node;
    return node;
  }

  void ReleaseBlocks() {
    while (blocks_) delete std::exchange(blocks_, blocks_->next);
    head_ = tail_ = free_ = nullptr;
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* free_ = nullptr;  // a stack, linked through next
  Block* blocks_ = nullptr;
  const uint32_t block_size_;
  uint32_t count_ = 0;
  bool auto_delete_;
};

}  // namespace zolbase

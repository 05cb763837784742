#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace zolcloud {

// Owns items and finds them by id in constant time. An id is a generation byte, never 0, above a
// 24-bit slot number, so 0 names nothing and a stale id misses the slot's next item. One thread
// at a time.
template <class Item>
struct IndexTable {
  static constexpr int kSlotBits = 24;
  static constexpr uint32_t kMaxSlots = 1u << kSlotBits;
  // The search for a free slot goes on where it stopped until more than this many were freed.
  static constexpr size_t kRemovalsBeforeRestart = 128;

  struct Leaf {
    uint32_t id = 0;
    std::unique_ptr<Item> item;
  };

  static uint32_t SlotOf(uint32_t id) { return id % kMaxSlots; }

  // The first item from the slot on, or null.
  Item* Scan(uint32_t slot, uint32_t& id) const {
    for (; slot < leaves.size(); ++slot) {
      if (!leaves[slot].item) continue;
      id = leaves[slot].id;
      return leaves[slot].item.get();
    }
    return nullptr;
  }

  std::vector<Leaf> leaves;  // by slot
  uint32_t last_slot = 0;
  size_t items_in_use = 0;
  size_t removals = 0;
  uint8_t generation = 0;  // of the latest id
};

// Null when memory has run out.
template <class Item>
std::unique_ptr<IndexTable<Item>> ZOL_F_MIT_CreateIndexTableModule() {
  return std::unique_ptr<IndexTable<Item>>(new (std::nothrow) IndexTable<Item>);
}

template <class Item>
void ZOL_F_MIT_DestroyIndexTableModule(std::unique_ptr<IndexTable<Item>>& table) {
  table.reset();
}

// The item's id; 0 when the table is full or memory has run out.
template <class Item>
uint32_t ZOL_F_MIT_AddDataItem(IndexTable<Item>& table, std::unique_ptr<Item> item) {
  if (table.removals > table.kRemovalsBeforeRestart) {
    table.removals = 0;
    table.last_slot = 0;
  }
  uint32_t slot = table.last_slot;
  while (slot < table.leaves.size() && table.leaves[slot].item) ++slot;
  if (slot == table.kMaxSlots) return 0;
  try {
    if (slot == table.leaves.size()) table.leaves.emplace_back();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (++table.generation == 0) table.generation = 1;
  const uint32_t id = uint32_t{table.generation} << table.kSlotBits | slot;
  table.leaves[slot] = {id, std::move(item)};
  table.last_slot = slot;
  ++table.items_in_use;
  return id;
}

// Null when no item has the id.
template <class Item>
Item* ZOL_F_MIT_QueryDataItemByDataId(const IndexTable<Item>& table, uint32_t id) {
  const uint32_t slot = table.SlotOf(id);
  if (slot >= table.leaves.size() || table.leaves[slot].id != id) return nullptr;
  return table.leaves[slot].item.get();
}

// Destroys the item with the id, if there is one.
template <class Item>
void ZOL_F_MIT_RemoveDataItem(IndexTable<Item>& table, uint32_t id) {
  if (!ZOL_F_MIT_QueryDataItemByDataId(table, id)) return;
  table.leaves[table.SlotOf(id)] = {};
  --table.items_in_use;
  ++table.removals;
}

// A walk in slot order, which ends with null. Items may be removed on the way.
template <class Item>
Item* ZOL_F_MIT_QueryFirstDataItem(const IndexTable<Item>& table, uint32_t& id) {
  return table.Scan(0, id);
}
template <class Item>
Item* ZOL_F_MIT_QueryNextDataItem(const IndexTable<Item>& table, uint32_t& id) {
  return table.Scan(table.SlotOf(id) + 1, id);
}

}  // namespace zolcloud

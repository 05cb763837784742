#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/random.h"

namespace zolcloud {

// Where tables draw the generation bytes of their ids from, and the ids that their items hold. An
// id that an item holds is not handed out again, by any of the tables that share these: the
// connections of several conversations can share one address, and are told apart by id alone.
struct IndexTableGenerations {
  explicit IndexTableGenerations(uint8_t latest_generation = 0) : latest(latest_generation) {}

  // A fresh id for the slot, or 0 when items hold the slot under every generation. Throws
  // std::bad_alloc.
  uint32_t Take(uint32_t slot, int slot_bits) {
    std::lock_guard<std::mutex> lock(mutex);
    for (int tries = 0; tries < kGenerations; ++tries) {
      if (++latest == 0) ++latest;
      const uint32_t id = uint32_t{latest} << slot_bits | slot;
      if (held.insert(id).second) return id;
    }
    return 0;
  }
  void Release(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    held.erase(id);
  }

  static constexpr int kGenerations = 255;  // 0 is none

  std::mutex mutex;  // guards latest and held
  uint8_t latest;
  std::unordered_set<uint32_t> held;
};

// Shared by every table that ZOL_F_MIT_CreateIndexTableModule makes. A peer keeps a connection for
// a while after we have forgotten it, and refuses a request that repeats its id, so the next table
// must not begin where the last one began; nor where one of an earlier process began. It is never
// destroyed, since a table may outlive the statics of the process.
inline IndexTableGenerations& ProcessWideGenerations() {
  static auto* const generations =
      new IndexTableGenerations(static_cast<uint8_t>(platform::SecureRandom32()));
  return *generations;
}

// Owns items and finds them by id in constant time. An id is a generation byte, never 0, above a
// 24-bit slot number, so 0 names nothing and a stale id misses the slot's next item. One thread
// at a time, though the generations may be shared with other tables.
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

  IndexTable() = default;
  IndexTable(const IndexTable&) = delete;
  IndexTable& operator=(const IndexTable&) = delete;
  ~IndexTable() {
    for (const Leaf& leaf : leaves) {
      if (leaf.item) generations->Release(leaf.id);
    }
  }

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
  IndexTableGenerations own_generations;
  IndexTableGenerations* generations = &own_generations;
};

// Null when memory has run out.
template <class Item>
std::unique_ptr<IndexTable<Item>> ZOL_F_MIT_CreateIndexTableModule() {
  std::unique_ptr<IndexTable<Item>> table(new (std::nothrow) IndexTable<Item>);
  if (table) table->generations = &ProcessWideGenerations();
  return table;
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
  uint32_t id = 0;
  try {
    while (true) {
      while (slot < table.leaves.size() && table.leaves[slot].item) ++slot;
      if (slot == table.kMaxSlots) return 0;
      if (slot == table.leaves.size()) table.leaves.emplace_back();
      id = table.generations->Take(slot, table.kSlotBits);
      if (id != 0) break;
      ++slot;  // other tables hold it under every generation
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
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

// Destroys the item with the id, if there is one, and leaves the id held: no table hands it out
// until the caller releases it through table.generations. False when there was no such item.
template <class Item>
bool ZOL_F_MIT_RemoveDataItemKeepingId(IndexTable<Item>& table, uint32_t id) {
  if (!ZOL_F_MIT_QueryDataItemByDataId(table, id)) return false;
  table.leaves[table.SlotOf(id)] = {};
  --table.items_in_use;
  ++table.removals;
  return true;
}

// Destroys the item with the id, if there is one.
template <class Item>
void ZOL_F_MIT_RemoveDataItem(IndexTable<Item>& table, uint32_t id) {
  if (ZOL_F_MIT_RemoveDataItemKeepingId(table, id)) table.generations->Release(id);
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

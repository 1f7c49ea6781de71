// Entries by tensor id in one array (open addressing, at most half full):
// a lookup reads one place of contiguous memory, not a hash node of its
// own, and ids from one counter, made one after another, lie side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ume::cpu {

// `Entry`: default-constructible, with the members `uint32_t id` and
// `bool used` (false in a default one).
template <typename Entry>
class IdTable {
public:
  // Room for that many entries, so that adding them allocates nothing.
  void reserve(size_t count) {
    if (count == 0 || 2 * count <= m_slots.size()) return;
    size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    std::vector<Entry> previous(slots);
    previous.swap(m_slots);
    for (const Entry& entry : previous) {
      if (entry.used) m_slots[freeSlotFor(entry.id)] = entry;
    }
  }
  Entry* find(uint32_t id) {
    if (m_slots.empty()) return nullptr;
    for (size_t slot = slotOf(id);; slot = next(slot)) {
      Entry& entry = m_slots[slot];
      if (!entry.used) return nullptr;
      if (entry.id == id) return &entry;
    }
  }
  const Entry* find(uint32_t id) const { return const_cast<IdTable*>(this)->find(id); }
  // The entry of an id not in the table yet, its other members as a default
  // entry has them; after reserve(size() + 1), never throws.
  Entry& add(uint32_t id) {
    reserve(m_used + 1);
    Entry& entry = m_slots[freeSlotFor(id)];
    entry = Entry{};
    entry.id = id;
    entry.used = true;
    ++m_used;
    return entry;
  }
  size_t size() const { return m_used; }
  void clear() {
    m_slots.clear();
    m_used = 0;
  }

private:
  size_t slotOf(uint32_t id) const { return static_cast<size_t>(id) & (m_slots.size() - 1); }
  size_t next(size_t slot) const { return (slot + 1) & (m_slots.size() - 1); }
  size_t freeSlotFor(uint32_t id) const {
    size_t slot = slotOf(id);
    while (m_slots[slot].used) slot = next(slot);
    return slot;
  }

  std::vector<Entry> m_slots;  // a power of two of them, or none
  size_t m_used = 0;
};

}  // namespace ume::cpu

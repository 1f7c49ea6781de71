/*
 * Keeps tensor pointers by id in an open-addressed table whose size is a power of two, probed
 * linearly and kept at most half full, so a search always reaches an unused slot and stops.
 */
#include "CPU/src/TensorIndex.hpp"

namespace ume::cpu {

void TensorIndex::reserve(size_t count) {
  // Example: count 9 needs 18 slots, so the size goes 16 to 32, and every used entry of the old
  // array is added again.
  if (count == 0 || 2 * count <= m_slots.size()) return;
  size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  std::vector<Entry> previous(slots);
  previous.swap(m_slots);
  m_used = 0;
  for (const Entry& entry : previous) {
    if (entry.used) add(entry.id, entry.tensor);
  }
}

size_t TensorIndex::slotOf(uint32_t id) const {
  // Tensor ids come from one counter: neighbours in id are neighbours here.
  return static_cast<size_t>(id) & (m_slots.size() - 1);
}

void TensorIndex::add(uint32_t id, CpuTensor* tensor) {
  reserve(m_used + 1);
  size_t slot = slotOf(id);
  while (m_slots[slot].used) slot = (slot + 1) & (m_slots.size() - 1);
  m_slots[slot] = Entry{id, true, tensor};
  ++m_used;
}

CpuTensor* TensorIndex::find(uint32_t id) const {
  if (m_slots.empty()) return nullptr;
  for (size_t slot = slotOf(id);; slot = (slot + 1) & (m_slots.size() - 1)) {
    const Entry& entry = m_slots[slot];
    // No entry is ever removed, so an unused slot ends every probe chain.
    if (!entry.used) return nullptr;
    if (entry.id == id) return entry.tensor;
  }
}

void TensorIndex::clear() {
  m_slots.clear();
  m_used = 0;
}

}  // namespace ume::cpu

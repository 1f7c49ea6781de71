// A graph's tensors by id (IdTable): finalize finds each operand of a large
// graph in contiguous memory, not in a hash node of its own. Holds no
// reference: the graph's map keeps each tensor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CPU/src/IdTable.hpp"

namespace ume::cpu {

class CpuTensor;

class TensorIndex {
public:
  // Room for that many tensors, so that adding them allocates nothing.
  void reserve(size_t count) { m_table.reserve(count); }
  // An id not in the index yet; after reserve(size() + 1), never throws.
  void add(uint32_t id, CpuTensor* tensor) { m_table.add(id).tensor = tensor; }
  // The tensor of the id, or null.
  CpuTensor* find(uint32_t id) const {
    const Entry* entry = m_table.find(id);
    return entry != nullptr ? entry->tensor : nullptr;
  }
  size_t size() const { return m_table.size(); }
  void clear() { m_table.clear(); }

private:
  struct Entry {
    uint32_t id = 0;
    bool used = false;
    CpuTensor* tensor = nullptr;
  };
  IdTable<Entry> m_table;
};

}  // namespace ume::cpu

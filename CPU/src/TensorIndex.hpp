// A graph's tensors by id in one array (open addressing, at most half
// full): finalize finds each operand of a large graph in contiguous memory,
// where tensors made one after another lie side by side, not in a hash node
// of its own. Holds no reference: the graph's map keeps each tensor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ume::cpu {

class CpuTensor;

class TensorIndex {
public:
  // Room for that many tensors, so that adding them allocates nothing.
  void reserve(size_t count);
  // An id not in the index yet; after reserve(size() + 1), never throws.
  void add(uint32_t id, CpuTensor* tensor);
  // The tensor of the id, or null.
  CpuTensor* find(uint32_t id) const;
  size_t size() const { return m_used; }
  void clear();

private:
  struct Entry {
    uint32_t id = 0;
    bool used = false;
    CpuTensor* tensor = nullptr;
  };
  size_t slotOf(uint32_t id) const;

  std::vector<Entry> m_slots;  // a power of two of them, or none
  size_t m_used = 0;
};

}  // namespace ume::cpu

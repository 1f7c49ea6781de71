// The free blocks of a memory pool, by size: a request takes the smallest
// free block that holds it. Blocks are named by their slot in the pool's
// table, so listing and taking them touches no block and no reference
// count; a run of thousands of tensors stays within a few cache lines here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ume::cpu {

class FreeBlockList {
public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Lists the block in `slot` as free, of `size` bytes.
  void push(uint64_t size, uint32_t slot);
  // The slot of the smallest free block of at least `size` bytes, taken off
  // the list; kNone when none holds that many.
  uint32_t takeBestFit(uint64_t size);
  // The slot the next request of the size last taken would get from the
  // same bucket; kNone when that bucket is empty now.
  uint32_t nextOfLastTaken() const;
  // Lists nothing; the sizes seen stay, so listing them again allocates
  // nothing.
  void clear();
  // Drops the sizes seen too.
  void forget();
  size_t count() const { return m_count; }
  bool empty() const { return m_count == 0; }

private:
  struct Bucket {
    uint64_t size;
    std::vector<uint32_t> slots;
  };
  size_t bucketFor(uint64_t size);
  void markNonEmpty(size_t bucket, bool nonEmpty);

  // Ascending sizes; a bit per bucket says whether it lists a block, so a
  // request skips the empty ones a word at a time.
  std::vector<Bucket> m_buckets;
  std::vector<uint64_t> m_nonEmpty;
  size_t m_count = 0;
  size_t m_lastTakenBucket = SIZE_MAX;
};

}  // namespace ume::cpu

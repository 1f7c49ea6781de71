/*
 * Indexes a pool's free blocks by exact size in ascending buckets of slot numbers, with a bitmap
 * marking the buckets that hold any. takeBestFit finds the smallest bucket big enough and pops a
 * slot from it. push creates buckets as new sizes appear.
 */
#include "CPU/src/FreeBlockList.hpp"

#include <algorithm>

namespace ume::cpu {

namespace {

constexpr size_t kBitsPerWord = 64;

}  // namespace

size_t FreeBlockList::bucketFor(uint64_t size) {
  auto it = std::lower_bound(m_buckets.begin(), m_buckets.end(), size,
                             [](const Bucket& bucket, uint64_t wanted) { return bucket.size < wanted; });
  const auto index = static_cast<size_t>(it - m_buckets.begin());
  if (it != m_buckets.end() && it->size == size) return index;
  // A size not seen before: rare once the pool is planned. Both vectors
  // grow before either changes, so running out of memory changes nothing.
  std::vector<uint64_t> nonEmpty((m_buckets.size() + kBitsPerWord) / kBitsPerWord, 0);
  m_buckets.insert(it, Bucket{size, {}});
  m_nonEmpty.swap(nonEmpty);
  // Inserting a bucket shifts the indices after it, so the remembered bucket and every bit are
  // rebuilt.
  m_lastTakenBucket = SIZE_MAX;
  for (size_t i = 0; i < m_buckets.size(); ++i) markNonEmpty(i, !m_buckets[i].slots.empty());
  return index;
}

void FreeBlockList::markNonEmpty(size_t bucket, bool nonEmpty) {
  const uint64_t bit = uint64_t{1} << (bucket % kBitsPerWord);
  uint64_t& word = m_nonEmpty[bucket / kBitsPerWord];
  word = nonEmpty ? (word | bit) : (word & ~bit);
}

void FreeBlockList::push(uint64_t size, uint32_t slot) {
  const size_t bucket = bucketFor(size);
  // Reserved before the count changes: a failed allocation lists nothing.
  m_buckets[bucket].slots.push_back(slot);
  markNonEmpty(bucket, true);
  ++m_count;
}

uint32_t FreeBlockList::takeBestFit(uint64_t size) {
  auto it = std::lower_bound(m_buckets.begin(), m_buckets.end(), size,
                             [](const Bucket& bucket, uint64_t wanted) { return bucket.size < wanted; });
  size_t bucket = static_cast<size_t>(it - m_buckets.begin());
  if (bucket >= m_buckets.size()) return kNone;
  // The first non-empty bucket at or above it.
  size_t word = bucket / kBitsPerWord;
  // Bits for buckets below the request are masked off, so every bucket that remains holds at least
  // the requested size.
  uint64_t bits = m_nonEmpty[word] & (~uint64_t{0} << (bucket % kBitsPerWord));
  while (bits == 0) {
    if (++word >= m_nonEmpty.size()) return kNone;
    bits = m_nonEmpty[word];
  }
  // The lowest set bit marks the smallest size big enough. Bit 2 of word 1 means bucket 66.
  bucket = word * kBitsPerWord + static_cast<size_t>(__builtin_ctzll(bits));
  m_lastTakenBucket = bucket;
  std::vector<uint32_t>& slots = m_buckets[bucket].slots;
  // Slots come off the end of a bucket, so the block listed last is taken first.
  const uint32_t slot = slots.back();
  slots.pop_back();
  if (slots.empty()) markNonEmpty(bucket, false);
  --m_count;
  return slot;
}

uint32_t FreeBlockList::nextOfLastTaken() const {
  if (m_lastTakenBucket >= m_buckets.size() || m_buckets[m_lastTakenBucket].slots.empty()) return kNone;
  return m_buckets[m_lastTakenBucket].slots.back();
}

// Bucket sizes are kept, so later pushes of the same sizes create no new buckets.
void FreeBlockList::clear() {
  for (Bucket& bucket : m_buckets) bucket.slots.clear();
  std::fill(m_nonEmpty.begin(), m_nonEmpty.end(), 0);
  m_count = 0;
}

void FreeBlockList::forget() {
  m_lastTakenBucket = SIZE_MAX;
  m_buckets.clear();
  m_nonEmpty.clear();
  m_count = 0;
}

}  // namespace ume::cpu

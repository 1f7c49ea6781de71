/*
 * Records tensor lifetimes as start and end events and turns them into a pool of block sizes.
 * blockSizes gives each lifetime the class of its distinct size, plays the events through
 * FreeClasses for three candidate pools, settles each, and keeps the one with the fewest bytes.
 * FreeClasses keeps a free count per class and levels of 64-bit words whose set bits lead to the
 * classes with a free block; play searches them from the request's own class upward.
 */
#include "CPU/src/BestFitPlan.hpp"

#include <algorithm>

namespace ume::cpu {

namespace {

// The width of each bitmap word, matching the 64-bit __builtin_ctzll used to find a set bit.
constexpr size_t kBitsPerWord = 64;
// Plays of random graphs of a few hundred tensors settle within two; a pool
// that has not settled by then is left for the next candidate.
constexpr int kSettlePlays = 4;

}  // namespace

uint32_t BestFitPlan::begin(uint64_t size) {
  const auto lifetime = static_cast<uint32_t>(m_sizes.size());
  m_sizes.push_back(size);
  // A start is the lifetime shifted up one with the low bit clear: lifetime 5 starts as 10 and
  // ends as 11.
  m_events.push_back(lifetime << 1);
  // Saturates: an addition that wraps comes out below the old total, so the total sticks at
  // UINT64_MAX.
  m_perTensorBytes = m_perTensorBytes + size < m_perTensorBytes ? UINT64_MAX : m_perTensorBytes + size;
  return lifetime;
}

void BestFitPlan::end(uint32_t lifetime) { m_events.push_back((lifetime << 1) | 1u); }

void BestFitPlan::clear() {
  m_sizes.clear();
  m_events.clear();
  m_perTensorBytes = 0;
}

BestFitPlan::FreeClasses::FreeClasses(const std::vector<uint32_t>& blocks) : m_free(blocks) {
  size_t bits = m_free.size();
  // Builds levels until one word covers the level below: 130 classes give 3 words, then 1.
  do {
    const size_t words = (bits + kBitsPerWord - 1) / kBitsPerWord;
    m_levels.emplace_back(words, 0);
    bits = words;
  } while (bits > 1);
  for (size_t sizeClass = 0; sizeClass < m_free.size(); ++sizeClass) {
    if (m_free[sizeClass] > 0) mark(sizeClass, true);
  }
}

void BestFitPlan::FreeClasses::mark(size_t sizeClass, bool hasFree) {
  size_t position = sizeClass;
  for (std::vector<uint64_t>& words : m_levels) {
    uint64_t& word = words[position / kBitsPerWord];
    const bool wasSet = word != 0;
    const uint64_t bit = uint64_t{1} << (position % kBitsPerWord);
    word = hasFree ? (word | bit) : (word & ~bit);
    // The level above only changes where this word turned empty or not.
    if ((word != 0) == wasSet) return;
    position /= kBitsPerWord;
  }
}

bool BestFitPlan::FreeClasses::take(size_t sizeClass) {
  if (m_free[sizeClass] == 0) return false;
  if (--m_free[sizeClass] == 0) mark(sizeClass, false);
  return true;
}

void BestFitPlan::FreeClasses::give(size_t sizeClass) {
  if (m_free[sizeClass]++ == 0) mark(sizeClass, true);
}

size_t BestFitPlan::FreeClasses::firstSetFrom(size_t level, size_t position) const {
  const std::vector<uint64_t>& words = m_levels[level];
  const size_t word = position / kBitsPerWord;
  if (word >= words.size()) return SIZE_MAX;
  // Masks off bits below the position: position 70 looks at word 1 from bit 6 up.
  const uint64_t bits = words[word] & (~uint64_t{0} << (position % kBitsPerWord));
  if (bits != 0) return word * kBitsPerWord + static_cast<size_t>(__builtin_ctzll(bits));
  if (level + 1 == m_levels.size()) return SIZE_MAX;
  // The next word with a bit set, found one level up.
  const size_t next = firstSetFrom(level + 1, word + 1);
  if (next == SIZE_MAX) return SIZE_MAX;
  // The parent bit was set, so words[next] is nonzero and its lowest bit is the class.
  return next * kBitsPerWord + static_cast<size_t>(__builtin_ctzll(words[next]));
}

size_t BestFitPlan::FreeClasses::firstFrom(size_t sizeClass) const { return firstSetFrom(0, sizeClass); }

size_t BestFitPlan::play(const Classes& classes, const std::vector<uint32_t>& blocks, Fit fit,
                         std::vector<uint32_t>& held) const {
  FreeClasses free(blocks);
  std::vector<uint32_t> inUse(classes.sizes.size(), 0);
  std::vector<uint32_t> holding(m_sizes.size(), 0);
  held.assign(classes.sizes.size(), 0);
  size_t misses = 0;
  for (const uint32_t event : m_events) {
    const uint32_t lifetime = event >> 1;
    if ((event & 1u) != 0) {
      // An end hands the block back to the class it was taken from, which holding remembers per
      // lifetime.
      --inUse[holding[lifetime]];
      free.give(holding[lifetime]);
      continue;
    }
    const uint32_t wanted = classes.ofLifetime[lifetime];
    size_t sizeClass = free.firstFrom(wanted);
    // Sizes ascend, so the subtraction cannot wrap: for a 100-byte request a 250-byte block is a
    // miss (150 > 100), a 200-byte one is taken.
    if (sizeClass != SIZE_MAX && fit == Fit::Close &&
        classes.sizes[sizeClass] - classes.sizes[wanted] > classes.sizes[wanted]) {
      sizeClass = SIZE_MAX;
    }
    if (sizeClass == SIZE_MAX) {
      // A block of the request's size joins the pool.
      ++misses;
      // The new block is in use, not free; its end gives it to the free counts, so later requests
      // in the same play can take it.
      sizeClass = wanted;
    } else {
      free.take(sizeClass);
    }
    holding[lifetime] = static_cast<uint32_t>(sizeClass);
    // held keeps the peak number of blocks of each class in use at once.
    held[sizeClass] = std::max(held[sizeClass], ++inUse[sizeClass]);
  }
  return misses;
}

bool BestFitPlan::settle(const Classes& classes, std::vector<uint32_t>& blocks) const {
  // A play without a miss never took more of a class than it held at once:
  // the blocks beyond that were never the smallest free one that fit, and
  // without them every choice stays the same.
  std::vector<uint32_t> held;
  for (int round = 0; round < kSettlePlays; ++round) {
    const size_t misses = play(classes, blocks, Fit::Best, held);
    // The next play starts from this play's peaks; on failure the caller discards what is left.
    blocks.swap(held);
    if (misses == 0) return true;
  }
  return false;
}

uint64_t BestFitPlan::bytesOf(const Classes& classes, const std::vector<uint32_t>& blocks) {
  uint64_t total = 0;
  for (size_t sizeClass = 0; sizeClass < blocks.size(); ++sizeClass) {
    const uint64_t size = classes.sizes[sizeClass];
    // Returns UINT64_MAX instead of letting size times count overflow the total.
    if (blocks[sizeClass] != 0 && size > (UINT64_MAX - total) / blocks[sizeClass]) return UINT64_MAX;
    total += size * blocks[sizeClass];
  }
  return total;
}

std::vector<uint64_t> BestFitPlan::blockSizes() const {
  if (m_sizes.empty()) return {};
  Classes classes;
  classes.sizes = m_sizes;
  std::sort(classes.sizes.begin(), classes.sizes.end());
  classes.sizes.erase(std::unique(classes.sizes.begin(), classes.sizes.end()), classes.sizes.end());
  classes.ofLifetime.reserve(m_sizes.size());
  std::vector<uint32_t> perTensor(classes.sizes.size(), 0);
  for (const uint64_t size : m_sizes) {
    const auto sizeClass = static_cast<uint32_t>(std::lower_bound(classes.sizes.begin(), classes.sizes.end(), size) -
                                                 classes.sizes.begin());
    classes.ofLifetime.push_back(sizeClass);
    ++perTensor[sizeClass];
  }
  std::vector<uint32_t> best = perTensor;
  // An unsettled trim falls back to one block per tensor, which is always served.
  if (!settle(classes, best)) best = perTensor;
  uint64_t bestBytes = bytesOf(classes, best);
  for (const Fit fit : {Fit::Close, Fit::Best}) {
    std::vector<uint32_t> grown;
    (void)play(classes, std::vector<uint32_t>(classes.sizes.size(), 0), fit, grown);
    if (!settle(classes, grown)) continue;
    const uint64_t bytes = bytesOf(classes, grown);
    // Only a strictly smaller pool replaces the best, so ties keep the earlier one.
    if (bytes < bestBytes) {
      best.swap(grown);
      bestBytes = bytes;
    }
  }
  std::vector<uint64_t> sizes;
  // Walks classes largest first, repeating each size by its count: counts {2,0,1} over
  // {64,128,256} give 256, 64, 64.
  for (size_t sizeClass = classes.sizes.size(); sizeClass-- > 0;) {
    sizes.insert(sizes.end(), best[sizeClass], classes.sizes[sizeClass]);
  }
  return sizes;
}

}  // namespace ume::cpu

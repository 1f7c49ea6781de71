#include "CPU/src/BlockSizePlan.hpp"

#include <algorithm>
#include <iterator>

namespace ume::cpu {

void BlockSizePlan::CountedSizes::insert(uint64_t size) {
  ++m_entries[size];
  ++m_count;
}

bool BlockSizePlan::CountedSizes::eraseOne(uint64_t size) {
  auto entry = m_entries.find(size);
  if (entry == m_entries.end()) return false;
  if (--entry->second == 0) m_entries.erase(entry);
  --m_count;
  return true;
}

BlockSizePlan::CountedSizes::Cursor BlockSizePlan::CountedSizes::fromLargest(size_t n) const {
  auto entry = std::prev(m_entries.end());
  while (n >= entry->second) {
    n -= entry->second;
    --entry;
  }
  return {entry, entry->second - 1 - n};
}

void BlockSizePlan::CountedSizes::stepDown(Cursor& cursor) const {
  if (cursor.copy > 0) {
    --cursor.copy;
    return;
  }
  --cursor.entry;
  cursor.copy = cursor.entry->second - 1;
}

void BlockSizePlan::CountedSizes::stepUp(Cursor& cursor) const {
  if (cursor.copy + 1 < cursor.entry->second) {
    ++cursor.copy;
    return;
  }
  ++cursor.entry;
  cursor.copy = 0;
}

void BlockSizePlan::CountedSizes::appendAscending(std::vector<uint64_t>& out) const {
  for (const auto& [size, copies] : m_entries) out.insert(out.end(), copies, size);
}

void BlockSizePlan::addLive(uint64_t size) {
  m_live.insert(size);
  const size_t live = m_live.count();
  const size_t blocks = blockCount();
  // The k-th largest block meets the k-th smallest live size for k below
  // min(live, blocks): both walks start at that index and go down, where the
  // live sizes fall and the blocks rise; a block grows while its live size
  // is larger, and once one is not, none further down is.
  if (live <= blocks) {
    const uint64_t moved = m_low.largest();
    m_low.eraseOne(moved);
    m_high.insert(moved);
  }
  const size_t paired = std::min(live, blocks);
  std::vector<uint64_t> grown;
  m_lastGrown.clear();
  if (paired > 0) {
    CountedSizes::Cursor liveSize = m_live.fromLargest(live <= blocks ? 0 : 1);
    CountedSizes::Cursor block = m_high.smallestCopy();
    for (size_t k = paired; k > 0; --k) {
      if (liveSize.entry->first <= block.entry->first) break;
      grown.push_back(block.entry->first);
      m_lastGrown.push_back(liveSize.entry->first);
      if (k > 1) {
        m_live.stepDown(liveSize);
        m_high.stepUp(block);
      }
    }
  }
  for (uint64_t blockSize : grown) m_high.eraseOne(blockSize);
  // Each grown size exceeds the block it replaces, so stays among the largest.
  for (uint64_t grownSize : m_lastGrown) m_high.insert(grownSize);
  std::reverse(m_lastGrown.begin(), m_lastGrown.end());
  m_lastAdded.clear();
  if (live > blocks) {
    m_lastAdded.push_back(m_live.largest());
    m_high.insert(m_lastAdded.back());
  }
  m_lastBeyondLive = m_low.count();
  m_sizesStale = true;
}

void BlockSizePlan::removeLive(uint64_t size) {
  if (!m_live.eraseOne(size)) return;
  if (m_high.count() > m_live.count()) {
    const uint64_t moved = m_high.smallest();
    m_high.eraseOne(moved);
    m_low.insert(moved);
  }
}

const std::vector<uint64_t>& BlockSizePlan::sizes() const {
  if (!m_sizesStale) return m_sizes;
  std::vector<uint64_t> ascending;
  ascending.reserve(blockCount());
  m_low.appendAscending(ascending);
  m_high.appendAscending(ascending);
  // Blocks only grow at a pairing, so those beyond the live count then are
  // still the smallest; the kept ones are what the grown and added leave.
  const auto beyond = ascending.begin() + static_cast<std::ptrdiff_t>(m_lastBeyondLive);
  std::vector<uint64_t> changed = m_lastGrown;
  changed.insert(changed.end(), m_lastAdded.begin(), m_lastAdded.end());
  std::sort(changed.begin(), changed.end());
  std::vector<uint64_t> kept;
  kept.reserve(static_cast<size_t>(ascending.end() - beyond));
  std::set_difference(beyond, ascending.end(), changed.begin(), changed.end(), std::back_inserter(kept));
  m_sizes.clear();
  m_sizes.reserve(ascending.size());
  m_sizes.assign(kept.rbegin(), kept.rend());
  m_sizes.insert(m_sizes.end(), m_lastGrown.begin(), m_lastGrown.end());
  m_sizes.insert(m_sizes.end(), std::make_reverse_iterator(beyond), ascending.rend());
  m_sizes.insert(m_sizes.end(), m_lastAdded.begin(), m_lastAdded.end());
  m_sizesStale = false;
  return m_sizes;
}

}  // namespace ume::cpu

#include "CPU/src/BlockSizePlan.hpp"

#include <algorithm>
#include <iterator>

namespace ume::cpu {

void BlockSizePlan::addLive(uint64_t size) {
  m_live.insert(size);
  const size_t live = m_live.size();
  const size_t blocks = blockCount();
  // The k-th largest block meets the k-th smallest live size for k below
  // min(live, blocks): both walks start at that index and go down, where the
  // live sizes fall and the blocks rise; a block grows while its live size
  // is larger, and once one is not, none further down is.
  if (live <= blocks) {
    m_high.insert(m_low.extract(std::prev(m_low.end())));
  }
  const size_t paired = std::min(live, blocks);
  std::vector<std::multiset<uint64_t>::iterator> grown;
  m_lastGrown.clear();
  if (paired > 0) {
    auto liveSize = std::prev(m_live.end(), live <= blocks ? 1 : 2);
    auto block = m_high.begin();
    for (size_t k = paired; k > 0; --k) {
      if (*liveSize <= *block) break;
      grown.push_back(block);
      m_lastGrown.push_back(*liveSize);
      if (k > 1) {
        --liveSize;
        ++block;
      }
    }
  }
  for (auto block : grown) m_high.erase(block);
  // Each grown size exceeds the block it replaces, so stays among the largest.
  for (uint64_t grownSize : m_lastGrown) m_high.insert(grownSize);
  std::reverse(m_lastGrown.begin(), m_lastGrown.end());
  m_lastAdded.clear();
  if (live > blocks) {
    m_lastAdded.push_back(*std::prev(m_live.end()));
    m_high.insert(m_lastAdded.back());
  }
  m_lastBeyondLive = m_low.size();
  m_sizesStale = true;
}

void BlockSizePlan::removeLive(uint64_t size) {
  auto live = m_live.find(size);
  if (live == m_live.end()) return;
  m_live.erase(live);
  if (m_high.size() > m_live.size()) m_low.insert(m_high.extract(m_high.begin()));
}

const std::vector<uint64_t>& BlockSizePlan::sizes() const {
  if (!m_sizesStale) return m_sizes;
  m_sizes.clear();
  m_sizes.reserve(blockCount());
  std::vector<uint64_t> ascending(m_low.begin(), m_low.end());
  ascending.insert(ascending.end(), m_high.begin(), m_high.end());
  // Blocks only grow at a pairing, so those beyond the live count then are
  // still the smallest; the kept ones are what the grown and added leave.
  const auto beyond = ascending.begin() + static_cast<std::ptrdiff_t>(m_lastBeyondLive);
  std::multiset<uint64_t> kept(beyond, ascending.end());
  for (uint64_t size : m_lastGrown) kept.erase(kept.find(size));
  for (uint64_t size : m_lastAdded) kept.erase(kept.find(size));
  m_sizes.assign(kept.rbegin(), kept.rend());
  m_sizes.insert(m_sizes.end(), m_lastGrown.begin(), m_lastGrown.end());
  m_sizes.insert(m_sizes.end(), std::make_reverse_iterator(beyond), ascending.rend());
  m_sizes.insert(m_sizes.end(), m_lastAdded.begin(), m_lastAdded.end());
  m_sizesStale = false;
  return m_sizes;
}

}  // namespace ume::cpu

#include "CPU/ThreadPool/ItemPool.hpp"

#include <linux/futex.h>
#include <pthreadpool.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace ume::threadpool {

namespace {

// How long an idle worker polls for the next run before it sleeps: longer
// than the gap between two operators of a graph, short beside a time slice,
// so that a pool left idle gives its processors back at once.
constexpr int64_t kPollNanos = 200000;
// How often a polling thread reads the clock, in pause instructions.
constexpr unsigned kPausesPerClockRead = 64;
// How long the caller spins for a joined worker before it yields its
// processor to it, in pause instructions.
constexpr unsigned kJoinedSpins = 4096;

constexpr uint64_t kOpen = uint64_t{1} << 31;
constexpr uint64_t kJoinedMask = kOpen - 1;

uint32_t generationOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

int64_t nowNanos() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<uint32_t>& word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Flushes denormals to zero on this thread for as long as it lives, when the
// run asks for it.
class DenormalsScope {
public:
  explicit DenormalsScope(uint32_t flags) : m_active((flags & PTHREADPOOL_FLAG_DISABLE_DENORMALS) != 0) {
    if (!m_active) return;
#if defined(__SSE__)
    m_saved = _mm_getcsr();
    // Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    _mm_setcsr(m_saved | 0x8040u);
#elif defined(__aarch64__)
    uint64_t fpcr = 0;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    m_saved = fpcr;
    // FZ, bit 24.
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (uint64_t{1} << 24)));
#endif
  }
  ~DenormalsScope() {
    if (!m_active) return;
#if defined(__SSE__)
    _mm_setcsr(static_cast<unsigned>(m_saved));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"(m_saved));
#endif
  }
  DenormalsScope(const DenormalsScope&) = delete;
  DenormalsScope& operator=(const DenormalsScope&) = delete;

private:
  bool m_active;
  uint64_t m_saved = 0;
};

}  // namespace

size_t RunGrid::items() const {
  size_t total = 1;
  for (size_t c : count) total *= c;
  return total;
}

void RunGrid::decode(size_t item, size_t* index) const {
  for (size_t d = kMaxDims; d-- > 0;) {
    index[d] = item % count[d];
    item /= count[d];
  }
}

void runOnCaller(const RunGrid& grid, uint32_t flags) {
  const size_t items = grid.items();
  if (items == 0) return;
  const DenormalsScope denormals(flags);
  size_t index[kMaxDims] = {};
  for (size_t item = 0; item < items; ++item) {
    grid.invoke(grid, index);
    grid.step(index);
  }
}

ItemPool* ItemPool::create(size_t threads, WorkerStart workerStart) noexcept {
  // A thread count whose bookkeeping cannot be allocated answers null, as a
  // pool whose workers cannot start does: the C entry lets nothing out.
  std::unique_ptr<ItemPool> pool(new (std::nothrow) ItemPool(threads == 0 ? 1 : threads, std::move(workerStart)));
  if (pool == nullptr || !pool->startWorkers()) return nullptr;
  return pool.release();
}

ItemPool::ItemPool(size_t threads, WorkerStart workerStart) noexcept
    : m_threads(threads), m_workerStart(std::move(workerStart)) {}

bool ItemPool::startWorkers() noexcept {
  try {
    // The non-throwing forms: the largest counts fail here, and a sanitizer's
    // throwing allocator would end the process instead of throwing. A count
    // whose array size cannot even be computed (2^57 shares and more) throws
    // std::bad_array_new_length in either form, before any allocator runs.
    m_shares.reset(new (std::nothrow) Share[m_threads]);
    m_workers.reset(new (std::nothrow) std::thread[m_threads - 1]);
    if (m_shares == nullptr || m_workers == nullptr) return false;
    for (; m_started + 1 < m_threads; ++m_started) {
      const size_t self = m_started + 1;
      m_workers[m_started] = std::thread([this, self] { workerMain(self); });
    }
  } catch (...) {
    return false;
  }
  return true;
}

ItemPool::~ItemPool() {
  m_stop.store(true, std::memory_order_seq_cst);
  m_wakeWord.fetch_add(1, std::memory_order_seq_cst);
  futexWake(m_wakeWord, INT_MAX);
  for (size_t worker = 0; worker < m_started; ++worker) m_workers[worker].join();
}

bool ItemPool::runOpen(uint64_t state, uint32_t seen) const {
  return (state & kOpen) != 0 && generationOf(state) != seen;
}

void ItemPool::run(const RunGrid& grid, uint32_t flags) {
  const size_t items = grid.items();
  if (items == 0) return;
  if (m_started == 0 || items == 1) {
    runOnCaller(grid, flags);
    return;
  }
  const std::lock_guard<std::mutex> lock(m_runLock);
  m_grid = grid;
  m_flags = flags;
  const size_t threads = m_threads;
  const size_t base = items / threads;
  const size_t extra = items % threads;
  size_t begin = 0;
  for (size_t t = 0; t < threads; ++t) {
    const size_t length = base + (t < extra ? 1 : 0);
    Share& share = m_shares[t];
    share.next = begin;
    share.end.store(begin + length, std::memory_order_relaxed);
    share.left.store(length, std::memory_order_relaxed);
    begin += length;
  }
  m_lastFlags.store(flags, std::memory_order_relaxed);
  ++m_generation;
  if (m_generation == 0) ++m_generation;  // 0 is "no run seen yet"
  // Sequentially consistent with the sleepers' count: a worker about to
  // sleep either sees this run or is counted here (awaitRun).
  m_state.store(uint64_t{m_generation} << 32 | kOpen, std::memory_order_seq_cst);
  if (m_sleepers.load(std::memory_order_seq_cst) != 0) {
    m_wakeWord.fetch_add(1, std::memory_order_seq_cst);
    futexWake(m_wakeWord, static_cast<int>(std::min<size_t>(items, threads) - 1));
  }
  try {
    const DenormalsScope denormals(flags);
    work(0);
  } catch (...) {
    // A task threw on this thread: nobody takes the items left, and the run
    // is closed and its workers waited for as below before the exception
    // goes on, so that no worker is still in this run when the next begins.
    for (size_t t = 0; t < m_threads; ++t) m_shares[t].left.store(0, std::memory_order_relaxed);
    closeRun();
    throw;
  }
  closeRun();
}

void ItemPool::closeRun() {
  // Every item is taken: close the run to latecomers, then wait for the
  // workers that joined, each finishing at most the item it holds.
  uint64_t state = m_state.load(std::memory_order_relaxed);
  while (!m_state.compare_exchange_weak(state, state & ~kOpen, std::memory_order_acq_rel)) {
  }
  unsigned spins = 0;
  while ((m_state.load(std::memory_order_acquire) & kJoinedMask) != 0) {
    if (++spins < kJoinedSpins) {
      pause();
    } else {
      sched_yield();
    }
  }
}

bool ItemPool::takeOwn(Share& share) {
  size_t left = share.left.load(std::memory_order_relaxed);
  while (left != 0) {
    if (share.left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

bool ItemPool::steal(Share& victim, size_t& item) {
  if (!takeOwn(victim)) return false;
  item = victim.end.fetch_sub(1, std::memory_order_relaxed) - 1;
  return true;
}

void ItemPool::work(size_t self) {
  const RunGrid& grid = m_grid;
  Share& own = m_shares[self];
  size_t index[kMaxDims];
  if (own.left.load(std::memory_order_relaxed) != 0) {
    grid.decode(own.next, index);
    while (takeOwn(own)) {
      ++own.next;
      grid.invoke(grid, index);
      grid.step(index);
    }
  }
  const size_t threads = m_threads;
  for (size_t offset = 1; offset < threads; ++offset) {
    Share& victim = m_shares[(self + offset) % threads];
    size_t item = 0;
    while (steal(victim, item)) {
      grid.decode(item, index);
      grid.invoke(grid, index);
    }
  }
}

uint64_t ItemPool::awaitRun(uint32_t& seen, bool& sleepNow) {
  for (;;) {
    if (!sleepNow) {
      const int64_t deadline = nowNanos() + kPollNanos;
      for (unsigned polls = 1;; ++polls) {
        if (m_stop.load(std::memory_order_relaxed)) return 0;
        const uint64_t state = m_state.load(std::memory_order_acquire);
        if (runOpen(state, seen)) return state;
        if (generationOf(state) != seen) {
          // A run came and went without this worker: sleep at once if it
          // asked the workers to.
          seen = generationOf(state);
          if ((m_lastFlags.load(std::memory_order_relaxed) & PTHREADPOOL_FLAG_YIELD_WORKERS) != 0) break;
        }
        pause();
        if (polls % kPausesPerClockRead == 0 && nowNanos() >= deadline) break;
      }
    }
    sleepNow = false;
    const uint32_t word = m_wakeWord.load(std::memory_order_seq_cst);
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    const uint64_t state = m_state.load(std::memory_order_seq_cst);
    if (!runOpen(state, seen) && !m_stop.load(std::memory_order_seq_cst)) futexWait(m_wakeWord, word);
    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
  }
}

void ItemPool::workerMain(size_t self) {
  if (m_workerStart) m_workerStart();
  uint32_t seen = 0;
  bool sleepNow = false;
  for (;;) {
    uint64_t state = awaitRun(seen, sleepNow);
    if (state == 0) return;
    seen = generationOf(state);
    bool joined = false;
    while ((state & kOpen) != 0 && generationOf(state) == seen) {
      if (m_state.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_acquire)) {
        joined = true;
        break;
      }
    }
    if (!joined) continue;
    const uint32_t flags = m_flags;
    {
      const DenormalsScope denormals(flags);
      work(self);
    }
    m_state.fetch_sub(1, std::memory_order_release);
    sleepNow = (flags & PTHREADPOOL_FLAG_YIELD_WORKERS) != 0;
  }
}

}  // namespace ume::threadpool

// Runs fn(i) for every i in [0, count) on the backend's worker threads and
// returns when all have run: the pattern every parallel kernel region uses
// (a performance-infrastructure object for the one call).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <type_traits>

namespace tflite::ops::custom {

// Raised by runParallel when its region did not complete: a call of fn
// threw, or no worker could be started for it. The output is then only
// partly written, so the kernel must not report success: the exception
// ends its invoke, and the node running it fails (the kernel adapter turns
// it into kTfLiteError). Raised inside another region's task, it fails that
// region in turn.
class ParallelRegionFailed : public std::runtime_error {
public:
  explicit ParallelRegionFailed(uint64_t status);
  // The performance infrastructure's status (ume::core::kPerfWorkFailed).
  uint64_t status() const { return m_status; }

private:
  uint64_t m_status;
};

void runParallel(int32_t count, const std::function<void(int32_t)>& fn);

// Any callable: the region's function refers to it instead of copying it,
// so a region allocates nothing whatever the callable captures (each task
// holds a copy of the function, and a copy of a capture larger than the
// function's own small buffer would come from the heap).
template <typename Fn, typename = std::enable_if_t<!std::is_same_v<std::decay_t<Fn>, std::function<void(int32_t)>>>>
void runParallel(int32_t count, const Fn& fn) {
  const Fn* callable = &fn;
  runParallel(count, std::function<void(int32_t)>([callable](int32_t i) { (*callable)(i); }));
}

// Runs fn(first, count) over [0, total) cut into runs of `chunk` elements
// (the last one shorter), the runs on the workers: an element-wise loop
// whose elements are independent, so the cut never changes a result.
template <typename Fn>
void runInChunks(int64_t total, int64_t chunk, const Fn& fn) {
  const auto chunks = static_cast<int32_t>((total + chunk - 1) / chunk);
  runParallel(chunks, [&](int32_t i) {
    const int64_t first = int64_t{i} * chunk;
    fn(first, total - first < chunk ? total - first : chunk);
  });
}

// How many threads a region of the calling thread spreads over: its
// manager's workers (one per core of its topology, all logical processors
// unless the thread was given fewer), so that work is cut for the threads
// that will run it.
int32_t parallelWorkerCount();

}  // namespace tflite::ops::custom

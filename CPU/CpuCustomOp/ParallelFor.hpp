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

// How many threads a region can keep busy at once: the logical processors.
int32_t parallelWorkerCount();

// How many threads a region of the calling thread runs on: its workers
// (the caller takes the share of one of them), which a thread given a
// smaller machine has fewer of than the processors; parallelWorkerCount()
// before its first region has set them up.
int32_t regionWorkerCount();

}  // namespace tflite::ops::custom

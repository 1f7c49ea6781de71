// Runs fn(i) for every i in [0, count) on the backend's worker threads and
// returns when all have run: the pattern every parallel kernel region uses
// (a performance-infrastructure object made for the one call).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>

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

// How many threads a region can keep busy at once: the logical processors.
int32_t parallelWorkerCount();

}  // namespace tflite::ops::custom

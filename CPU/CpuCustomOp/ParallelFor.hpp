// Runs fn(i) for every i in [0, count) on the backend's worker threads and
// returns when all have run: the pattern every parallel kernel region uses
// (a performance-infrastructure object made for the one call).
#pragma once

#include <cstdint>
#include <functional>

namespace tflite::ops::custom {

void runParallel(int32_t count, const std::function<void(int32_t)>& fn);

// How many threads a region can keep busy at once: the logical processors.
int32_t parallelWorkerCount();

}  // namespace tflite::ops::custom

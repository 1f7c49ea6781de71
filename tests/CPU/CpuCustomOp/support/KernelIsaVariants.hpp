// The hot-loop variants a kernel test runs in turn: every one this
// processor has, with the detected one selected again afterwards.
#pragma once

#include <vector>

#include "CPU/CpuCustomOp/KernelIsa.hpp"

namespace ume::test {

inline std::vector<tflite::ops::custom::KernelIsa> supportedKernelIsas() {
  using tflite::ops::custom::KernelIsa;
  std::vector<KernelIsa> variants;
  for (KernelIsa isa : {KernelIsa::kBaseline, KernelIsa::kAvx2Fma, KernelIsa::kAvx512, KernelIsa::kNeonFma}) {
    if (tflite::ops::custom::kernelIsaSupported(isa)) variants.push_back(isa);
  }
  return variants;
}

// Leaves the process on the fastest variant whatever a test selected.
struct DetectedKernelIsaAfterwards {
  ~DetectedKernelIsaAfterwards() { tflite::ops::custom::selectKernelIsa(tflite::ops::custom::detectedKernelIsa()); }
};

}  // namespace ume::test

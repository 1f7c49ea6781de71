// The per-variant tables behind hotLoops(); only KernelIsa.cpp reads them.
// A variant this build cannot produce (another architecture) has no table.
#pragma once

#include "CPU/CpuCustomOp/KernelIsa.hpp"

namespace tflite::ops::custom {

const HotLoops& hotLoopsBaseline();
#if defined(__x86_64__)
const HotLoops& hotLoopsAvx2Fma();
const HotLoops& hotLoopsAvx512();
#endif
#if defined(__aarch64__)
const HotLoops& hotLoopsNeonFma();
#endif

}  // namespace tflite::ops::custom

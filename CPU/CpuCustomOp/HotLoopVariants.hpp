// The per-variant tables behind hotLoops(); only KernelIsa.cpp reads them.
// A variant this build cannot produce (another architecture) has no table.
#pragma once

#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/QuantizedHotLoops.hpp"

namespace tflite::ops::custom {

const HotLoops& hotLoopsBaseline();
#if defined(__x86_64__)
const HotLoops& hotLoopsAvx2Fma();
const HotLoops& hotLoopsAvx512();
#endif
#if defined(__aarch64__)
const HotLoops& hotLoopsNeonFma();
#endif

// The 8-bit tables (QuantizedHotLoopBodies.hpp).
const QuantizedHotLoops& quantizedHotLoopsBaseline();
#if defined(__x86_64__)
const QuantizedHotLoops& quantizedHotLoopsAvx2();
const QuantizedHotLoops& quantizedHotLoopsAvx512();
// The AVX-512 table for processors with 16-bit dot products (VNNI).
const QuantizedHotLoops& quantizedHotLoopsAvx512Vnni();
#endif
#if defined(__aarch64__)
const QuantizedHotLoops& quantizedHotLoopsNeon();
#endif

}  // namespace tflite::ops::custom

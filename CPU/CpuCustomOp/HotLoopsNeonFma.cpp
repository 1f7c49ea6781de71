// The arm64 NEON variant of the hot loops, with fused multiply-adds (every
// arm64 processor has both).
#include "CPU/CpuCustomOp/HotLoopVariants.hpp"

#if defined(__aarch64__)
#define UME_HOT_LOOPS_NAMESPACE hot_loops_neon_fma
#define UME_HOT_LOOPS_FUSED 1
#include "CPU/CpuCustomOp/HotLoopBodies.hpp"

namespace tflite::ops::custom {

namespace {
constexpr HotLoops kTable = hot_loops_neon_fma::makeHotLoops(KernelIsa::kNeonFma, "neon_fma");
}  // namespace

const HotLoops& hotLoopsNeonFma() { return kTable; }

}  // namespace tflite::ops::custom
#endif

// The AVX2 + FMA variant of the hot loops; this source alone is built for
// that instruction set (CMakeLists.txt).
#include "CPU/CpuCustomOp/HotLoopVariants.hpp"

#if defined(__x86_64__)
#define UME_HOT_LOOPS_NAMESPACE hot_loops_avx2_fma
#define UME_HOT_LOOPS_FUSED 1
#include "CPU/CpuCustomOp/HotLoopBodies.hpp"

namespace tflite::ops::custom {

namespace {
constexpr HotLoops kTable = hot_loops_avx2_fma::makeHotLoops(KernelIsa::kAvx2Fma, "avx2_fma");
}  // namespace

const HotLoops& hotLoopsAvx2Fma() { return kTable; }

}  // namespace tflite::ops::custom
#endif

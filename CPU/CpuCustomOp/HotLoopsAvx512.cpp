// The AVX-512 variant of the hot loops; this source alone is built for that
// instruction set (CMakeLists.txt).
#include "CPU/CpuCustomOp/HotLoopVariants.hpp"

#if defined(__x86_64__)
#define UME_HOT_LOOPS_NAMESPACE hot_loops_avx512
#define UME_HOT_LOOPS_FUSED 1
#include "CPU/CpuCustomOp/HotLoopBodies.hpp"

namespace tflite::ops::custom {

namespace {
constexpr HotLoops kTable = hot_loops_avx512::makeHotLoops(KernelIsa::kAvx512, "avx512");
}  // namespace

const HotLoops& hotLoopsAvx512() { return kTable; }

}  // namespace tflite::ops::custom
#endif

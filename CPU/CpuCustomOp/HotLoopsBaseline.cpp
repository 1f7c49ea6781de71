// The baseline variant of the hot loops, built for the instruction set of
// the whole build: products and sums rounded one by one.
#include "CPU/CpuCustomOp/HotLoopVariants.hpp"

#define UME_HOT_LOOPS_NAMESPACE hot_loops_baseline
#define UME_HOT_LOOPS_FUSED 0
#include "CPU/CpuCustomOp/HotLoopBodies.hpp"

namespace tflite::ops::custom {

namespace {
constexpr HotLoops kTable = hot_loops_baseline::makeHotLoops(KernelIsa::kBaseline, "baseline");
}  // namespace

const HotLoops& hotLoopsBaseline() { return kTable; }

}  // namespace tflite::ops::custom

// The baseline variant of the hot loops, built for the instruction set of
// the whole build: products and sums rounded one by one.
#define UME_HOT_LOOPS_NAMESPACE hot_loops_baseline
#define UME_HOT_LOOPS_FUSED 0
#define UME_HOT_LOOPS_ISA kBaseline
#define UME_HOT_LOOPS_NAME "baseline"
#define UME_HOT_LOOPS_GETTER hotLoopsBaseline
#include "CPU/CpuCustomOp/HotLoopBodies.hpp"

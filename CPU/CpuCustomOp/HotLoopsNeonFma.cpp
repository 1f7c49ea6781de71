// The arm64 NEON variant of the hot loops, with fused multiply-adds (every
// arm64 processor has both).
#if defined(__aarch64__)
#define UME_HOT_LOOPS_NAMESPACE hot_loops_neon_fma
#define UME_HOT_LOOPS_FUSED 1
#define UME_HOT_LOOPS_ISA kNeonFma
#define UME_HOT_LOOPS_NAME "neon_fma"
#define UME_HOT_LOOPS_GETTER hotLoopsNeonFma
#include "CPU/CpuCustomOp/HotLoopBodies.hpp"
#endif

// The AVX2 + FMA variant of the hot loops; this source alone is built for
// that instruction set (CMakeLists.txt).
#if defined(__x86_64__)
#define UME_HOT_LOOPS_NAMESPACE hot_loops_avx2_fma
#define UME_HOT_LOOPS_FUSED 1
#define UME_HOT_LOOPS_ISA kAvx2Fma
#define UME_HOT_LOOPS_NAME "avx2_fma"
#define UME_HOT_LOOPS_GETTER hotLoopsAvx2Fma
#include "CPU/CpuCustomOp/HotLoopBodies.hpp"
#endif

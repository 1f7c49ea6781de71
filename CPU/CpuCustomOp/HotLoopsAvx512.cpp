// The AVX-512 variant of the hot loops; this source alone is built for that
// instruction set (CMakeLists.txt).
#if defined(__x86_64__)
#define UME_HOT_LOOPS_NAMESPACE hot_loops_avx512
#define UME_HOT_LOOPS_FUSED 1
#define UME_HOT_LOOPS_ISA kAvx512
#define UME_HOT_LOOPS_NAME "avx512"
#define UME_HOT_LOOPS_GETTER hotLoopsAvx512
#include "CPU/CpuCustomOp/HotLoopBodies.hpp"
#endif

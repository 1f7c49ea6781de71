// The arm64 NEON variant of the 8-bit hot loops: the portable loops, which
// the compiler turns into NEON vector code.
#if defined(__aarch64__)
#define UME_QUANTIZED_LOOPS_NAMESPACE quantized_loops_neon
#define UME_QUANTIZED_LOOPS_ISA kNeonFma
#define UME_QUANTIZED_LOOPS_NAME "neon"
#define UME_QUANTIZED_LOOPS_GETTER quantizedHotLoopsNeon
#include "CPU/CpuCustomOp/QuantizedHotLoopBodies.hpp"
#endif

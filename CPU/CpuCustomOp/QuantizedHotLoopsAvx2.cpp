// The AVX2 variant of the 8-bit hot loops; this source alone is built for
// that instruction set (CMakeLists.txt).
#if defined(__x86_64__)
#define UME_QUANTIZED_LOOPS_NAMESPACE quantized_loops_avx2
#define UME_QUANTIZED_LOOPS_ISA kAvx2Fma
#define UME_QUANTIZED_LOOPS_NAME "avx2"
#define UME_QUANTIZED_LOOPS_GETTER quantizedHotLoopsAvx2
#include "CPU/CpuCustomOp/QuantizedHotLoopBodies.hpp"
#endif

// The 8-bit hot loops of the AVX-512 variant: the AVX2 loops, built for
// the AVX-512 instruction set like the float loops of that variant.
#if defined(__x86_64__)
#define UME_QUANTIZED_LOOPS_NAMESPACE quantized_loops_avx512
#define UME_QUANTIZED_LOOPS_ISA kAvx512
#define UME_QUANTIZED_LOOPS_NAME "avx512"
#define UME_QUANTIZED_LOOPS_GETTER quantizedHotLoopsAvx512
#include "CPU/CpuCustomOp/QuantizedHotLoopBodies.hpp"
#endif

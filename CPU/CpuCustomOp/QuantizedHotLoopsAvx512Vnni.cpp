// The 8-bit hot loops of the AVX-512 variant on processors with 16-bit dot
// products (VNNI): the same loops, the 8-bit product on those instructions.
#if defined(__x86_64__)
#define UME_QUANTIZED_LOOPS_NAMESPACE quantized_loops_avx512_vnni
#define UME_QUANTIZED_LOOPS_ISA kAvx512
#define UME_QUANTIZED_LOOPS_NAME "avx512_vnni"
#define UME_QUANTIZED_LOOPS_GETTER quantizedHotLoopsAvx512Vnni
#include "CPU/CpuCustomOp/QuantizedHotLoopBodies.hpp"
#endif

// The baseline variant of the 8-bit hot loops, built for the instruction set
// of the whole build (portable vector code).
#define UME_QUANTIZED_LOOPS_NAMESPACE quantized_loops_baseline
#define UME_QUANTIZED_LOOPS_ISA kBaseline
#define UME_QUANTIZED_LOOPS_NAME "baseline"
#define UME_QUANTIZED_LOOPS_GETTER quantizedHotLoopsBaseline
#include "CPU/CpuCustomOp/QuantizedHotLoopBodies.hpp"

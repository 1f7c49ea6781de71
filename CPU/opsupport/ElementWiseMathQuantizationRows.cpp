// Support rows of the element-wise, math, conversion and quantization op types.
#include "CPU/opsupport/SupportTables.hpp"

namespace ume::cpu::opsupport {

namespace {

// The float and 32-bit integer codes taken by most arithmetic and comparison rows.
constexpr CodeSet kFloatOrInt{F32, I32};

// Rows differ where the kernels do. ElementWiseFloorDiv's fixed-point row checks only in(0) and
// out(0). Among the comparisons, only ElementWiseGreater's float row also requires a B8 output.
// The ElementWiseSelect condition is B8 in both rows. The fixed-point rows of Quantize and
// Dequantize accept only what their float rows already accept, and Convert's two rows are
// identical. Because the fixed-point row runs only after the float row refuses, a refusal repeats
// for these three. Cast's fixed-point row adds UQ8 and SQ8 codes that its float row lacks.
constexpr OpSupportEntry kRows[] = {
    // Binary arithmetic.
    // Op type           float row
    //                   fixed-point row
    {"ElementWiseAdd", row(on({in(0), in(1), out(0)}, kFloatOrInt)), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWiseSubtract", row(on({in(0), in(1), out(0)}, kFloatOrInt)), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWiseMultiply", row(on({in(0), in(1), out(0)}, {F32, U32, I32})), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWiseDivide", row(on({in(0), in(1), out(0)}, kFloatOrInt)), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWiseMaximum", row(on({in(0), in(1), out(0)}, kFloatOrInt)), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWiseMinimum", row(on({in(0), in(1), out(0)}, kFloatOrInt)), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWisePower", row(on({in(0), in(1), out(0)}, F32)), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWiseSquaredDifference", row(on({in(0), in(1), out(0)}, F32)), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWiseFloorDiv", row(on({in(0), in(1), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseFmod", row(on({in(0), in(1), out(0)}, F32)), none},
    {"ElementWiseMod", row(on({in(0), in(1), out(0)}, {I32, I16})), none},
    {"ElementWiseBinary", none, none},

    // Comparison, logic and selection.
    {"ElementWiseEqual", row(on({in(0), in(1)}, kFloatOrInt)), row(on({in(0), in(1)}, UQ8))},
    {"ElementWiseNotEqual", row(on({in(0), in(1)}, kFloatOrInt)), row(on({in(0), in(1)}, UQ8))},
    {"ElementWiseGreater", row(on({in(0), in(1)}, kFloatOrInt), on({out(0)}, B8)), row(on({in(0), in(1)}, UQ8))},
    {"ElementWiseGreaterEqual", row(on({in(0), in(1)}, kFloatOrInt)), row(on({in(0), in(1)}, UQ8))},
    {"ElementWiseLess", row(on({in(0), in(1)}, kFloatOrInt)), row(on({in(0), in(1)}, UQ8))},
    {"ElementWiseLessEqual", row(on({in(0), in(1)}, kFloatOrInt)), row(on({in(0), in(1)}, UQ8))},
    {"ElementWiseAnd", row(on({in(0), in(1), out(0)}, B8)), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWiseOr", row(on({in(0), in(1), out(0)}, B8)), none},
    {"ElementWiseXor", row(on({in(0), in(1), out(0)}, B8)), none},
    {"ElementWiseNot", row(on({in(0), out(0)}, B8)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseSelect", row(on({in(0)}, B8), on({in(1), in(2), out(0)}, kFloatOrInt)),
     row(on({in(0)}, B8), on({in(1), in(2), out(0)}, {UQ8, I32}))},

    // Unary math.
    {"ElementWiseAbs", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseAsin", row(on({in(0), out(0)}, F32)), none},
    {"ElementWiseAtan", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseCeil", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseCos", row(on({in(0), out(0)}, F32)), none},
    {"ElementWiseExp", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseFloor", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseLog", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseNeg", row(on({in(0), out(0)}, kFloatOrInt)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseRound", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseRsqrt", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseSign", row(on({in(0), out(0)}, {F32, I8, I16, I32, U32, I64})), none},
    {"ElementWiseSin", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseSoftplus", row(on({in(0), out(0)}, F32), scalar("beta", F32), scalar("threshold", F32)), none},
    {"ElementWiseSquareRoot", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ElementWiseUnary", row(on({in(0), out(0)}, {F32, B8})), none},

    // Type conversion and quantization.
    {"Cast", row(on({in(0)}, {F32, U32, I32, U8, B8, I64}), on({out(0)}, {F32, U32, I32, U8, I8, B8, I64})),
     row(on({in(0)}, {F32, I32, U32, UQ8, SQ8, B8, U8}), on({out(0)}, {F32, I32, U32, UQ8, SQ8, U8}))},
    {"Convert", row(on({in(0), out(0)}, {F32, F16, SQ8, UQ8, SQ16, UQ16, I32, B8})),
     row(on({in(0), out(0)}, {F32, F16, SQ8, UQ8, SQ16, UQ16, I32, B8}))},
    {"Quantize", row(on({in(0)}, F32), on({out(0)}, {SQ8, UQ8, UQ16, SQ16})), row(on({in(0)}, F32), on({out(0)}, UQ8))},
    {"Dequantize", row(on({in(0)}, {SQ8, UQ8, UQ16, SQ16, SQ32, UQ32}), on({out(0)}, F32)),
     row(on({in(0)}, UQ8), on({out(0)}, F32))},
};

}  // namespace

// The table is a template argument, so each family's entry function enters its own kRows into the
// map for the given kind.
void enterElementWiseMathQuantizationRows(core::OpValidatorMap& map, RowKind kind) { enterRows<kRows>(map, kind); }

}  // namespace ume::cpu::opsupport

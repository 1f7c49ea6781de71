// Support rows of the reduction, normalization and recurrent op types.
#include "CPU/opsupport/SupportTables.hpp"

namespace ume::cpu::opsupport {

namespace {

// A keep_dims param that is found must be a scalar, but any data type and any value pass; a config
// without the param passes too.
constexpr ParamTest kKeepDims = scalar("keep_dims");
// The float kernels run unquantized gates only: each scale reads 0.
constexpr ValueCondition kUnscaled = truncatedFloatEquals(0);

// in[0] and out[0] must each be float32 when present; an absent operand passes.
constexpr SupportRow kFloatInOut = row(on({in(0), out(0)}, F32));
constexpr SupportRow kQuantizedInOut = row(on({in(0), out(0)}, UQ8));
constexpr SupportRow kFloatNorm = row(on({ins(0, 2), out(0)}, F32));
constexpr SupportRow kQuantizedNorm = row(on({ins(0, 2), out(0)}, UQ8));
// Operand groups and param tests may be listed in any order, since add files groups as operand
// tests and params as param tests separately.
constexpr SupportRow kQuantizedReduction = row(on({in(0)}, UQ8), kKeepDims, on({out(0)}, UQ8));

// A `none` cell enters no check for that kind, so Moments, ReduceProd, Gru and GroupNorm get only
// a float entry. The Lstm float row has six param tests, which is the SupportRow limit. Its
// kUnscaled scales pass when they truncate to 0, so 0.5 and -3.0 pass but 1.0 fails.
constexpr OpSupportEntry kRows[] = {
    // Op type           float row
    //                   fixed-point row
    {"Batchnorm", kFloatNorm, kQuantizedNorm},
    {"GroupNorm", row(on({ins(0, 2), out(0)}, F32), scalar("epsilon", F32), scalar("group", U32)), none},
    {"Gru",
     row(on({ins(0, 13), out(0), out(1)}, F32), scalar("direction", anyCode, unsignedEquals(0)),
         scalar("linear_before_reset", anyCode, unsignedEquals(0))),
     none},
    {"InstanceNorm",
     row(on({ins(0, 2), out(0)}, F32), scalar("mode", anyCode, unsignedEquals(0)),
         scalar("region", anyCode, unsignedEquals(0))),
     kQuantizedNorm},
    {"L2Norm", kFloatInOut, kQuantizedInOut},
    {"LayerNorm", kFloatNorm, kQuantizedNorm},
    {"Lrn", kFloatInOut, kQuantizedInOut},
    {"Lstm",
     row(on({ins(0, 23), outs(0, 7)}, F32), scalar("input_gate_qscale", anyCode, kUnscaled),
         scalar("forget_gate_qscale", anyCode, kUnscaled), scalar("cell_gate_qscale", anyCode, kUnscaled),
         scalar("output_gate_qscale", anyCode, kUnscaled), scalar("hidden_state_offset", {I32, F32}, kUnscaled),
         scalar("hidden_state_qscale", anyCode, kUnscaled)),
     row(on({ins(0, 6), in(10), in(16), in(17), in(22), out(0), out(2)}, UQ8), on({ins(7, 9), in(21), in(23)}, SQ32),
         on({ins(11, 15), ins(18, 20), out(1)}, SQ16))},
    {"Moments", row(on({in(0), out(0), out(1)}, F32)), none},
    {"ReduceMax", kFloatInOut, kQuantizedReduction},
    {"ReduceMean", kFloatInOut, kQuantizedReduction},
    {"ReduceMin", kFloatInOut, kQuantizedReduction},
    {"ReduceProd", kFloatInOut, none},
    {"ReduceSum", row(on({in(0), out(0)}, {I32, F32})), kQuantizedReduction},
};

}  // namespace

// Each op type that has a row of `kind` overwrites whatever entry the map already holds for it.
void enterReductionNormalizationRecurrentRows(core::OpValidatorMap& map, RowKind kind) { enterRows<kRows>(map, kind); }

}  // namespace ume::cpu::opsupport

// Support rows of the convolution, pooling, dense and activation op types.
#include "CPU/opsupport/SupportTables.hpp"

namespace ume::cpu::opsupport {

namespace {

// Fixed-point convolutions take these weights and biases.
constexpr CodeSet kQuantWeights{UQ8, SQ8};
constexpr CodeSet kQuantBiasWithInt{UQ8, SQ32, I32};
constexpr CodeSet kQuantBias{UQ8, SQ32};

// "group" of the Conv3d and TransposeConv3d rows: an unsigned 32-bit scalar
// that reads 1 (their kernels compute one group).
constexpr ParamTest kSingleGroup = scalar("group", U32, unsignedEquals(1));
// "rounding_mode" of the pooling rows: an unsigned 32-bit scalar, any value.
constexpr ParamTest kRoundingMode = scalar("rounding_mode", U32);

constexpr OpSupportEntry kRows[] = {
    // Convolution and dense.
    // Op type           float row
    //                   fixed-point row
    {"Conv1d", none, none},
    {"Conv2d", row(on({in(0), in(1), in(2), out(0)}, F32)),
     row(on({in(0)}, UQ8), on({in(1)}, kQuantWeights), on({in(2)}, kQuantBiasWithInt), on({out(0)}, UQ8))},
    {"Conv3d", row(on({in(0), in(1), in(2), out(0)}, F32), kSingleGroup),
     row(on({in(0)}, UQ8), on({in(1)}, kQuantWeights), on({in(2)}, kQuantBias), on({out(0)}, UQ8), kSingleGroup)},
    {"DepthWiseConv1d", none, none},
    {"DepthWiseConv2d", row(on({in(0), in(1), in(2), out(0)}, F32)),
     row(on({in(0)}, UQ8), on({in(1)}, kQuantWeights), on({in(2)}, kQuantBiasWithInt), on({out(0)}, UQ8))},
    {"TransposeConv1d", none, none},
    {"TransposeConv2d", row(on({in(0), in(1), in(2), out(0)}, F32)),
     row(on({in(0)}, UQ8), on({in(1)}, kQuantWeights), on({in(2)}, kQuantBias), on({out(0)}, UQ8))},
    // The 3-D transposed kernel computes float only.
    {"TransposeConv3d", row(on({in(0), in(1), in(2), out(0)}, F32), kSingleGroup), none},
    {"FullyConnected", row(on({in(0), in(1), in(2), out(0)}, F32), scalar("keep_dims")),
     row(on({in(0), in(1)}, UQ8), on({in(2)}, kQuantBiasWithInt), on({out(0)}, UQ8))},
    {"MatMul", row(on({in(0), in(1), in(2), out(0)}, F32)), row(on({in(0), in(1), in(2), out(0)}, UQ8))},

    // Pooling.
    {"PoolAvg2d", row(on({in(0), out(0)}, F32), kRoundingMode), row(on({in(0), out(0)}, UQ8))},
    {"PoolAvg3d", row(on({in(0), out(0)}, F32), kRoundingMode), row(on({in(0), out(0)}, UQ8))},
    {"PoolMax2d", row(on({in(0), out(0)}, F32), kRoundingMode), row(on({in(0), out(0)}, UQ8))},
    {"PoolMax3d", row(on({in(0), out(0)}, F32), kRoundingMode), row(on({in(0), out(0)}, UQ8), kRoundingMode)},
    {"L2Pool2d", row(on({in(0), out(0)}, F32)), none},

    // Activations and softmax.
    {"Relu", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"Relu1", none, none},
    {"Relu6", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"ReluMinMax", row(on({in(0), out(0)}, {F32, I32})), row(on({in(0), out(0)}, UQ8))},
    {"Elu", row(on({in(0), out(0)}, F32)), none},
    {"Gelu", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"HardSwish", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"Sigmoid", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"Tanh", row(on({in(0), out(0)}, F32)), row(on({in(0), out(0)}, UQ8))},
    {"Prelu", row(on({in(0), in(1), out(0)}, F32)), row(on({in(0), in(1), out(0)}, UQ8))},
    {"ElementWiseNeuron", row(on({in(0), out(0)}, {F32, I32})), none},
    {"Softmax", row(on({in(0), out(0)}, F32, rankAtMost(5)), scalar("axis", anyCode, lastAxisWhenInputRank(5))),
     row(on({in(0), out(0)}, UQ8, rankAtMost(4)))},
    // The kernel applies no beta, so only a beta that reads exactly 1.0 runs.
    {"LogSoftmax",
     row(on({in(0), out(0)}, F32), scalar("beta", anyCode, floatEquals(1.0f)),
         scalar("axis", anyCode, lastAxisOfInput())),
     none},
    {"MaskedSoftmax", none, none},
};

}  // namespace

void enterConvPoolDenseActivationRows(core::OpValidatorMap& map, RowKind kind) { enterRows<kRows>(map, kind); }

}  // namespace ume::cpu::opsupport

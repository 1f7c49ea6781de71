// Support rows of the tensor manipulation op types.
#include "CPU/opsupport/SupportTables.hpp"

namespace ume::cpu::opsupport {

namespace {

// Index operands and index-returning outputs in this table take these codes; a set here is shared
// by every row that names it, so editing one changes all those op types.
constexpr CodeSet kIndices{I32, U32};
// Shared across columns: CumulativeSum, OneHot's output, Split, Tile and TopK in the float rows,
// and Pad's pad value in its fixed-point row.
constexpr CodeSet kIntOrFloat{I32, F32};
constexpr CodeSet kPackable{I8, I16, I32, I64, U8, F32};
// GatherElements also needs its axis, read as unsigned, below 4: axis 3 passes, 4 is refused.
constexpr CodeSet kGatherable{I32, I64, F32};
constexpr CodeSet kScatterable{I8, I32, I64, U8, F32, B8};
constexpr CodeSet kSliceable{I8, I32, I64, U8, U32, F32};
constexpr CodeSet kReshapeable{I32, U8, U32, F32, B8};
constexpr CodeSet kTransposable{I32, U32, F32, B8};
// ScatterNd's fixed-point row; its indices in(1) admit UQ8 as well.
constexpr CodeSet kQuantScatterable{UQ8, B8};

// "keep_dims" of the fixed-point reductions: a scalar of any data type.
constexpr ParamTest kKeepDims = scalar("keep_dims");

// Each tensor is tested alone against the code, and one that is absent or a null tensor is not
// examined.
constexpr SupportRow kQuantizedInOut = row(on({in(0), out(0)}, UQ8));
constexpr SupportRow kFloatInOut = row(on({in(0), out(0)}, F32));

// Each entry gives an op type, its float row, then its fixed-point row. evaluateRow refuses at the
// first failing test and accepts otherwise, so the order of tests in a row does not change the
// verdict; a scalar param the config lacks passes, so Argmax's "axis" is checked only when given.
constexpr OpSupportEntry kRows[] = {
    // Op type           float row
    //                   fixed-point row
    {"Argmax", row(on({in(0)}, {I32, U32, F32}), scalar("axis", U32), scalar("keep_dims", B8), on({out(0)}, kIndices)),
     row(on({in(0)}, {SQ8, UQ8}), kKeepDims, on({out(0)}, kIndices))},
    {"Argmin", row(on({in(0)}, {I32, U32, F32}), on({out(0)}, kIndices)),
     row(on({in(0)}, {SQ8, UQ8}), kKeepDims, on({out(0)}, I32))},
    {"BatchPermutation", row(on({in(0)}, F32), on({in(1)}, kIndices), on({out(0)}, F32)), none},
    {"BatchToSpace", kFloatInOut, kQuantizedInOut},
    {"ChannelShuffle", kFloatInOut, kQuantizedInOut},
    {"Concat", row(on({eachIn, out(0)}, {I32, U32, F32})), kQuantizedInOut},
    {"ConstantOfShape",
     row(on({in(0)}, U32), scalar("value", {I8, I32, I64, U8, U32, F32}), on({out(0)}, {I8, I32, U8, U32, F32})), none},
    {"CumulativeSum", row(on({in(0), out(0)}, kIntOrFloat)),
     row(on({in(0)}, UQ8), scalar("axis", U32), scalar("exclusive", B8), scalar("reverse", B8), on({out(0)}, UQ8))},
    {"DepthToSpace", kFloatInOut, kQuantizedInOut},
    {"ExpandDims", kFloatInOut, kQuantizedInOut},
    {"ExtractPatches", kFloatInOut, none},
    {"Gather", row(on({in(0)}, kGatherable), on({in(1)}, kIndices), on({out(0)}, kGatherable)), kQuantizedInOut},
    {"GatherElements",
     row(on({in(0)}, kGatherable), on({in(1)}, kIndices), scalar("axis", anyCode, unsignedBelow(4)),
         on({out(0)}, kGatherable)),
     none},
    {"GatherNd",
     row(on({in(0)}, {I8, I32, I64, U8, F32}), on({in(1)}, kIndices), on({out(0)}, {I8, I32, I64, U8, F32})),
     kQuantizedInOut},
    {"If", none, none},
    {"NonZero", row(on({in(0)}, {I8, I32, I64, U32, F32, B8}), on({out(0)}, kIndices)), none},
    {"OneHot", row(on({in(0)}, kIndices), on({out(0)}, kIntOrFloat)), none},
    {"Pack", row(on({eachIn, out(0)}, kPackable)), kQuantizedInOut},
    {"Pad", row(on({in(0)}, kPackable), scalar("pad_constant_value", kPackable), on({out(0)}, kPackable)),
     row(on({in(0)}, UQ8), scalar("pad_constant_value", kIntOrFloat), on({out(0)}, UQ8))},
    {"Reshape", row(on({in(0), out(0)}, kReshapeable)), row(on({in(0), out(0)}, {U8, UQ8}))},
    // The kernel has no "exclude_outside" mode: only false runs.
    {"Resize",
     row(on({in(0)}, F32), scalar("exclude_outside", B8, unsignedEquals(0)), scalar("cubic_coeff", F32),
         on({out(0)}, F32)),
     kQuantizedInOut},
    {"ResizeBilinear", kFloatInOut, kQuantizedInOut},
    {"ResizeNearestNeighbor", kFloatInOut, kQuantizedInOut},
    {"ScatterElements", row(on({in(0), in(2), out(0)}, F32), on({in(1)}, kIndices)), none},
    {"ScatterNd", row(on({in(0), in(2), out(0)}, kScatterable), on({in(1)}, kIndices)),
     row(on({in(0), in(2), out(0)}, kQuantScatterable), on({in(1)}, {I32, U32, UQ8}))},
    {"Shape", row(on({in(0)}, kSliceable), scalar("start", U32), scalar("end", U32), on({out(0)}, U32)), none},
    {"SpaceToBatch", kFloatInOut, kQuantizedInOut},
    // The kernel moves square blocks only.
    {"SpaceToDepth", row(on({in(0), out(0)}, F32), tensorOfEqualPair("block_size", 1)), kQuantizedInOut},
    {"Split", row(on({in(0), eachOut}, kIntOrFloat)), kQuantizedInOut},
    {"Squeeze", row(on({in(0), out(0)}, {U8, F32})), kQuantizedInOut},
    {"StridedSlice", row(on({in(0), out(0)}, kSliceable)), kQuantizedInOut},
    {"Tile", row(on({in(0), out(0)}, kIntOrFloat)), kQuantizedInOut},
    {"TopK", row(on({in(0), out(0)}, kIntOrFloat)), kQuantizedInOut},
    {"Transpose", row(on({in(0), out(0)}, kTransposable)), kQuantizedInOut},
    {"UnPack", row(on({in(0), eachOut}, F32)), kQuantizedInOut},
};

}  // namespace

// Enters only the column of kRows that kind selects.
void enterTensorManipulationRows(core::OpValidatorMap& map, RowKind kind) { enterRows<kRows>(map, kind); }

}  // namespace ume::cpu::opsupport

// Support rows of the detection, region-of-interest and image op types.
#include "CPU/opsupport/SupportTables.hpp"

namespace ume::cpu::opsupport {

namespace {

constexpr CodeSet kIndices{U32, I32};

constexpr SupportRow kFloatInOut = row(on({in(0), out(0)}, F32));
constexpr SupportRow kQuantizedInOut = row(on({in(0), out(0)}, UQ8));
constexpr SupportRow kFloatTwoInOut = row(on({in(0), in(1), out(0)}, F32));

constexpr OpSupportEntry kRows[] = {
    // Op type           float row
    //                   fixed-point row
    // Boxes, proposals and suppression.
    {"AxisAlignedBboxTransform", row(on({in(0), in(1), out(0)}, F32), tensor("weights", F32, 1)), none},
    // out[1] holds the kernel's count of boxes per batch.
    {"BboxTransform", row(on({in(0), in(1), in(2), out(0)}, F32), on({out(1)}, I32)), none},
    {"BoxWithNmsLimit", row(on({in(0), in(1), out(0), out(1)}, F32)), none},
    {"CollectRpnProposals", row(on({ins(0, 9), out(0)}, F32)), none},
    {"DistributeFpnProposals", row(on({in(0), out(1)}, F32), on({out(0)}, kIndices)), none},
    {"GenerateProposals", row(on({ins(0, 3), out(0), out(1)}, F32), scalar("bbox_xform_clip", B8)), none},
    {"DetectionOutput", row(on({ins(0, 2), out(0), out(1)}, F32)),
     row(on({ins(0, 2), out(0)}, UQ8), on({out(1)}, F32), on({out(2)}, I32), on({out(3)}, U32))},
    // The float row leaves feature inputs and outputs to the kernel, which
    // copies them as 4-byte elements and refuses other widths itself.
    {"MultiClassNms", row(on({in(0), in(1), out(0), out(1)}, F32)), row(on({ins(0, 2), outs(0, 4)}, UQ8))},
    {"NonMaxSuppression", row(on({in(0), in(1)}, F32), on({out(0)}, kIndices), on({out(1)}, U32)), none},

    // Regions of interest.
    {"RoiAlign", row(on({in(0), in(1), out(0)}, F32), scalar("aligned", B8), scalar("allow_invalid_roi", B8)),
     row(on({in(0), in(1), out(0)}, UQ8))},
    {"RoiPooling", kFloatTwoInOut, none},
    {"CropAndResize", kFloatTwoInOut, none},
    {"HeatMapMaxKeyPoint", row(on({in(0), out(0)}, F32), on({in(1), out(1)}, I32)), kQuantizedInOut},

    // Images.
    {"ArgbToRgb", kFloatInOut, kQuantizedInOut},
    {"Nv12ToRgb", kFloatInOut, kQuantizedInOut},
    {"Nv21ToRgb", kFloatInOut, kQuantizedInOut},
    {"ExtractGlimpse", kFloatInOut, kQuantizedInOut},
    {"GridSample", kFloatTwoInOut, none},
    // The fixed-point row takes float like the float row: a refusal repeats.
    {"ImageProjectionTransform", kFloatInOut, kFloatInOut},
    {"Correlation1D", kFloatTwoInOut, none},
};

}  // namespace

void enterDetectionRoiImageRows(core::OpValidatorMap& map, RowKind kind) { enterRows<kRows>(map, kind); }

}  // namespace ume::cpu::opsupport

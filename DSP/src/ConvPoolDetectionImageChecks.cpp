// What the signal processor accepts of the convolution, matrix, pooling,
// recurrent, detection, region-of-interest and image op types.
#include <vector>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "DSP/src/DspCheckTables.hpp"
#include "DSP/src/DspLog.hpp"

namespace ume::dsp::checks {

namespace {

// Accepted codes for bias operands, namely UQ8, SQ8 and SQ32. Conv2d, Conv3d and FullyConnected
// use it for in[2].
constexpr CodeSet k8BitOrBias32{UQ8, SQ32, SQ8};

// An index past the end reads as 0 instead of going out of bounds, so a tensor with fewer
// dimensions than in[0] fails the comparison.
uint32_t dimensionAt(const std::vector<uint32_t>& dims, uint32_t index) {
  return index < dims.size() ? dims[index] : 0;
}

// The matrix operands share in[0]'s rank and batch dimensions (all but the
// last two). `operand` names the tensor in the messages ("in[1]", "out[0]").
bool matchesMatMulBatch(const Ume_OpConfig_t& config, const Ume_Tensor_t& tensor, const char* operand) {
  const Ume_Tensor_t* in0 = core::inputAt(config, 0);
  // With no in[0], rank0 is 0: only a rank-0 tensor gets past the rank check, and the early return
  // below then accepts it with nothing to compare.
  const uint32_t rank0 = in0 != nullptr ? core::tensorRank(*in0) : 0;
  const uint32_t rank = core::tensorRank(tensor);
  if (rank != rank0) {
    UME_DSP_LOGE("Mismatching rank between in[0] and %s. %u != %u.\n", operand, static_cast<unsigned>(rank0),
                 static_cast<unsigned>(rank));
    return false;
  }
  if (in0 == nullptr) return true;
  const std::vector<uint32_t> dims0 = core::tensorDimensions(*in0);
  const std::vector<uint32_t> dims = core::tensorDimensions(tensor);
  // Writing k + 2 < rank0 avoids the unsigned underflow that rank0 - 2 would give for ranks 0 and
  // 1. For rank 4 it compares indices 0 and 1. For rank 2 or less it compares none, so only the
  // rank must match.
  for (uint32_t k = 0; k + 2 < rank0; ++k) {
    const uint32_t expected = dimensionAt(dims0, k);
    const uint32_t actual = dimensionAt(dims, k);
    if (expected != actual) {
      UME_DSP_LOGE("Mismatching batch dimension between in[0] and %s at index %u. %u != %u\n", operand,
                   static_cast<unsigned>(k), static_cast<unsigned>(expected), static_cast<unsigned>(actual));
      return false;
    }
  }
  return true;
}

bool matMulInputMatches(CheckRun& run, const Ume_Tensor_t& in1) {
  // These wrappers adapt matchesMatMulBatch to the CheckRun hook signature that .then expects.
  // Each fixes the operand name used in the log.
  return matchesMatMulBatch(run.config(), in1, "in[1]");
}
bool matMulOutputMatches(CheckRun& run, const Ume_Tensor_t& out0) {
  return matchesMatMulBatch(run.config(), out0, "out[0]");
}

// The transposed convolution needs its output quantization up front.
bool outputQuantizationDefined(CheckRun& run, const Ume_Tensor_t& out0) {
  // Only a version-1 tensor has readable quantize params. Any other version passes
  // kUnreadableDataType on, so the refusal reports that value rather than a field read from the
  // wrong layout.
  const uint32_t definition = out0.version == UME_TENSOR_VERSION_1
                                  ? static_cast<uint32_t>(out0.v1.quantizeParams.encodingDefinition)
                                  : core::kUnreadableDataType;
  // A defined encoding passes outright. Anything else goes to run.refuseValue with the value read,
  // and its result becomes the check's result.
  return definition == UME_DEFINITION_DEFINED || run.refuseValue(static_cast<int32_t>(definition));
}

// The CPU kernels that run this backend's graphs read float32 here (the
// image of a glimpse or of patches; the boxes and scores of the
// suppression): an 8-bit tensor would otherwise be refused only when the
// graph is finalized.
bool cpuKernelReadsFloat32(CheckRun& run, const Ume_Tensor_t& tensor) {
  const uint32_t dataType = core::tensorDataType(tensor);
  // F32 passes. Any other type is handed to run.refuseDataType, whose result decides the check.
  return dataType == F32 || run.refuseDataType(dataType);
}

// Shared by Conv2d (input rank at most 4), Conv3d (at most 5) and DepthWiseConv2d. Only in[0] is
// rank-capped. in[1] and out[0] take 8-bit codes, and in[2] takes the caller's bias codes.
constexpr DspCheckRow convolutionForm(uint32_t inputRank, CodeSet biasCodes) {
  return row(slot(in(0), k8Bit).rankAtMost(inputRank), slot(in(1), k8Bit), slot(in(2), biasCodes), slot(out(0), k8Bit));
}
// Average pooling differs from max pooling only by the count_pad_for_edges scalar. Both cap input
// and output at the same rank: 4 for 2d, 5 for 3d.
constexpr DspCheckRow avgPoolForm(uint32_t rank) {
  return row(slot(in(0), k8Bit).rankAtMost(rank), scalar("count_pad_for_edges"), scalar("rounding_mode", U32),
             slot(out(0), k8Bit).rankAtMost(rank));
}
constexpr DspCheckRow maxPoolForm(uint32_t rank) {
  return row(slot(in(0), k8Bit).rankAtMost(rank), scalar("rounding_mode", U32), slot(out(0), k8Bit).rankAtMost(rank));
}
// Used by Correlation1D and ImageProjectionTransform: two 8-bit inputs with in[0] at most rank 4,
// and one 8-bit output.
constexpr DspCheckRow twoInputImageForm() {
  return row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), k8Bit), slot(out(0), k8Bit));
}
// Both bilinear and nearest-neighbour resize cap input and output at rank 4.
constexpr DspCheckRow resizeForm() { return row(slot(in(0), k8Bit).rankAtMost(4), slot(out(0), k8Bit).rankAtMost(4)); }
// Shared by RoiAlign and RoiPooling: an F32 tensor parameter of exactly rank 1.
constexpr ParamRule imageSizeRatio() { return tensor("img_size_ratio", F32).rankExactly(1); }

// One row per op type name. The .then hooks add checks that a data-type set cannot express, such
// as MatMul's batch match against in[0], the float32 inputs read by the CPU kernels, and
// TransposeConv2d's defined output quantization.
constexpr DspCheckEntry kConvPoolDetectionImageChecks[] = {
    {"ArgbToRgb", unaryForm()},
    {"BoxWithNmsLimit", row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), k8Bit), slot(ins(2, 3), I32),
                            slot(outs(0, 1), k8Bit), slot(outs(2, 6), I32))},
    {"Conv2d", convolutionForm(4, k8BitOrBias32)},
    {"Conv3d", convolutionForm(5, k8BitOrBias32)},
    {"Correlation1D", twoInputImageForm()},
    {"DepthWiseConv2d", convolutionForm(4, {UQ8, SQ8, SQ32})},
    {"DetectionOutput", row(slot(in(0), k8Bit).rankAtMost(4), slot(ins(1, 2), k8Bit), slot(out(0), k8Bit).sameTypeAs(1),
                            slot(out(1), F32), slot(out(2), I32), slot(out(3), U32))},
    {"ExtractGlimpse",
     row(slot(in(0), k8Bit).rankAtMost(4).then(&cpuKernelReadsFloat32), slot(in(1), k8Bit), slot(out(0), k8Bit))},
    {"ExtractPatches", row(slot(in(0), k8Bit).then(&cpuKernelReadsFloat32), slot(out(0), k8Bit))},
    {"FullyConnected", row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), k8Bit), slot(in(2), k8BitOrBias32),
                           scalar("keep_dims").valueIs(0).readAsUint8(), slot(out(0), k8Bit))},
    {"GenerateProposals", row(slot(in(0), k8Bit).rankAtMost(4), slot(ins(1, 3), k8Bit), scalar("bbox_xform_clip", B8),
                              slot(outs(0, 1), k8Bit), slot(out(2), I32))},
    {"ImageProjectionTransform", twoInputImageForm()},
    {"Lstm", row(slot(in(0), k8Bit).rankExactly(2), slot(ins(1, 6), k8Bit), slot(ins(7, 9), {UQ8, SQ8, SQ32}),
                 slot(in(10), k8Bit), slot(in(11), {UQ8, SQ8, SQ16}), slot(ins(12, 20), k8Bit),
                 slot(in(21), {UQ8, SQ8, SQ32}), slot(ins(22, 23), k8Bit), slot(in(24), B8), scalar("time_major"),
                 slot(out(0), k8Bit), slot(out(1), {UQ8, SQ8, SQ16}), slot(out(2), k8Bit))},
    {"MatMul", row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), k8Bit).then(&matMulInputMatches),
                   slot(in(2), {UQ8, SQ8, SQ32}), slot(out(0), k8Bit).then(&matMulOutputMatches))},
    {"MultiClassNms", row(slot(ins(0, 1), k8Bit).then(&cpuKernelReadsFloat32), slot(out(0), F32), slot(out(1), k8Bit),
                          slot(out(2), I32), slot(out(3), U32))},
    {"Nv12ToRgb", unaryForm()},
    {"Nv21ToRgb", unaryForm()},
    {"PoolAvg2d", avgPoolForm(4)},
    {"PoolAvg3d", avgPoolForm(5)},
    {"PoolMax2d", maxPoolForm(4)},
    {"PoolMax3d", maxPoolForm(5)},
    {"ResizeBilinear", resizeForm()},
    {"ResizeNearestNeighbor", resizeForm()},
    {"RoiAlign", row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), {UQ8, SQ8, UQ16, F32}), slot(in(2), {U32, I32}),
                     imageSizeRatio(), scalar("num_samples_y", I32), scalar("num_samples_x", I32),
                     scalar("aligned", B8), scalar("allow_invalid_roi", B8), slot(out(0), k8Bit))},
    {"RoiPooling", row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), k8Bit), slot(in(2), U32), imageSizeRatio(),
                       slot(out(0), k8Bit).sameTypeAs(0))},
    {"TransposeConv2d", row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), k8Bit), slot(in(2), {UQ8, SQ8, SQ32}),
                            slot(out(0), k8Bit).then(&outputQuantizationDefined))},
};

}  // namespace

void enterConvPoolDetectionImageChecks(core::OpValidatorMap& map) {
  // The table is a template argument, so the rows are fixed at compile time. The caller's map
  // receives a validator for each op type listed above.
  enterDspChecks<kConvPoolDetectionImageChecks>(map);
}

}  // namespace ume::dsp::checks

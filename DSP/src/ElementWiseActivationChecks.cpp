// What the signal processor accepts of the element-wise, activation,
// normalization and conversion op types.
#include <algorithm>
#include <vector>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "DSP/src/DspCheckTables.hpp"
#include "DSP/src/DspLog.hpp"
#include "common/QuantizeOutputEncodings.hpp"

namespace ume::dsp::checks {

namespace {

// This code set is used by the integer-division, ElementWiseAdd and rank-bounded arithmetic rows.
constexpr CodeSet k8BitOrInt32{UQ8, SQ8, I32};

// Broadcasting goes one way only: in[1] to in[0] or in[0] to in[1]; and
// rank-5 operands are never broadcast. Runs after in[1]'s own tests.
bool addShapesAgree(CheckRun& run, const Ume_Tensor_t& in1) {
  const Ume_Tensor_t* in0 = core::inputAt(run.config(), 0);
  // With no in[0] there is nothing to compare against, so this test passes and leaves the matter
  // to the other checks.
  if (in0 == nullptr) return true;
  const uint32_t rank0 = core::tensorRank(*in0);
  const uint32_t rank1 = core::tensorRank(in1);
  const uint32_t rank = std::max(rank0, rank1);
  const std::vector<uint32_t> dims0 = core::paddedDimensions(*in0, rank);
  // Both operands are padded to the larger rank by core::paddedDimensions, then compared dimension
  // by dimension.
  const std::vector<uint32_t> dims1 = core::paddedDimensions(in1, rank);
  // Each flag says whether that side may still be the one that broadcasts, and the first mismatch
  // fixes the direction. For example, with in0 [4,1,3] and in1 [4,5,1]: at k=1 in0 has 1, so
  // in1MayBroadcast becomes false. At k=2 in1 has 1 but may no longer broadcast, and in0's 3 is
  // not 1, so the shapes are refused.
  bool in1MayBroadcast = true;
  bool in0MayBroadcast = true;
  for (uint32_t k = 0; k < rank; ++k) {
    if (dims0[k] == dims1[k]) continue;
    if (dims1[k] == 1 && in1MayBroadcast) {
      in0MayBroadcast = false;
    } else if (dims0[k] == 1 && in0MayBroadcast) {
      in1MayBroadcast = false;
    } else {
      // The value reported with this refusal is 0, not a dimension.
      return run.refuseValue(0);
    }
  }
  // Rank-5 operands pass only with equal ranks and identical dimensions, so a broadcast accepted
  // by the loop above is still refused at rank 5.
  if (rank0 != 5 && rank1 != 5) return true;
  if (rank0 != rank1) return run.refuseValue(static_cast<int32_t>(rank0));
  for (uint32_t k = 0; k < rank; ++k) {
    if (dims0[k] != dims1[k]) return run.refuseValue(static_cast<int32_t>(dims0[k]));
  }
  return true;
}

// The signal processor adds 32-bit integers up to rank 4 only.
bool noRank5Int32Sum(CheckRun& run, const Ume_Tensor_t& out0) {
  // Only the output is tested, so rank-5 outputs of the Add row's other codes pass.
  if (core::tensorRank(out0) == 5 && core::tensorDataType(out0) == I32) return run.refuseValue(0);
  return true;
}

// Per-channel pairs are only supported with signed data.
bool axisScaleOffsetIsSigned(CheckRun& run, const Ume_Tensor_t& tensor) {
  if (tensor.version != UME_TENSOR_VERSION_1) return true;  // reads as no encoding
  const bool perAxis = tensor.v1.quantizeParams.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  const uint32_t dataType = core::tensorDataType(tensor);
  // This passes when the encoding is not per-axis or the data is SQ8. Otherwise the result is
  // whatever run.refuseDataType returns for that type.
  return !perAxis || dataType == SQ8 || run.refuseDataType(dataType);
}

// Quantize writes codes for the records the CPU node serves: per-channel
// pairs only with signed data.
bool quantizeOutputServed(CheckRun& run, const Ume_Tensor_t& tensor) {
  if (tensor.version != UME_TENSOR_VERSION_1) return true;  // reads as no encoding
  // This refusal logs the tensor id and returns false directly, without any CheckRun refusal call.
  if (!quantizeServesOutputEncoding(tensor.v1.quantizeParams)) {
    UME_DSP_LOGE("Quantize into tensor %u: its record asks for codes of a bit width other than 8.\n",
                 static_cast<unsigned>(core::tensorId(tensor)));
    return false;
  }
  // The output then meets the same per-axis rule that Dequantize applies to its input.
  return axisScaleOffsetIsSigned(run, tensor);
}

// One alpha per channel: every dimension but the last is 1.
bool alphaPerChannelOnly(CheckRun&, const Ume_Tensor_t& alpha) {
  const std::vector<uint32_t> dims = core::tensorDimensions(alpha);
  // A scalar or one-dimensional alpha always passes.
  if (dims.size() <= 1) return true;
  // The last dimension is not tested. For example, [1,1,16] passes, while [1,4,16] is logged and
  // refused.
  if (std::all_of(dims.begin(), dims.end() - 1, [](uint32_t dim) { return dim == 1; })) return true;
  UME_DSP_LOGE("Only support alpha with height and width equal to 1\n");
  return false;
}

// This form has two k8Bit inputs and a B8 result, and only in[0]'s rank is bounded.
constexpr DspCheckRow comparisonForm() {
  return row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), k8Bit), slot(out(0), B8));
}
// Inputs and output share the k8Bit codes, and only in[0] is limited to rank 4.
constexpr DspCheckRow binaryForm() {
  return row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), k8Bit), slot(out(0), k8Bit));
}
// This is like binaryForm, but I32 is allowed on every operand.
constexpr DspCheckRow integerDivisionForm() {
  return row(slot(in(0), k8BitOrInt32).rankAtMost(4), slot(in(1), k8BitOrInt32), slot(out(0), k8BitOrInt32));
}
// Unlike integerDivisionForm, every operand is limited to rank 4, not only in[0].
constexpr DspCheckRow rankBoundedArithmeticForm() {
  return row(slot(in(0), k8BitOrInt32).rankAtMost(4), slot(in(1), k8BitOrInt32).rankAtMost(4),
             slot(out(0), k8BitOrInt32).rankAtMost(4));
}
constexpr DspCheckRow normalizationWithTwoOperands() {
  // in[0] is bounded to rank 4, and the slot ins(1, 2) gives the further operands the k8Bit codes.
  return row(slot(in(0), k8Bit).rankAtMost(4), slot(ins(1, 2), k8Bit), slot(out(0), k8Bit));
}

// Each entry pairs an op type name with its row. Slots give the allowed codes and rank limits, and
// then() adds a function test that runs after the slot's own tests, an order addShapesAgree relies
// on. The valueIn lists are the operation codes accepted for that scalar, and any code not listed
// is refused. Only ElementWiseAdd, ElementWiseNeuron and Relu accept rank 5.
constexpr DspCheckEntry kElementWiseActivationChecks[] = {
    {"Batchnorm", normalizationWithTwoOperands()},
    {"Cast",
     row(slot(in(0), {F32, I32, U32, U8, B8, UQ8, SQ8, SQ32}).rankAtMost(4), slot(out(0), {I32, U8, F32, SQ8, UQ8}))},
    {"Convert", row(slot(in(0), {F32, UQ8, SQ8, UQ16, SQ16}).rankAtMost(4), slot(out(0), {F32, UQ8, SQ8, UQ16, SQ16}))},
    {"Dequantize", row(slot(in(0), k8Bit).rankAtMost(4).then(&axisScaleOffsetIsSigned), slot(out(0), F32))},
    {"ElementWiseAbs", unaryForm()},
    {"ElementWiseAdd",
     row(slot(in(0), k8BitOrInt32).rankAtMost(5), slot(in(1), k8BitOrInt32).rankAtMost(5).then(&addShapesAgree),
         slot(out(0), k8BitOrInt32).rankAtMost(5).then(&noRank5Int32Sum))},
    {"ElementWiseBinary",
     row(slot(in(0), {UQ8, SQ8, I32, B8}), slot(in(1), {UQ8, SQ8, F32, I32, B8}),
         scalar("operation", U32).valueIn({0, 2, 3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 16, 17, 18, 19}),
         slot(out(0), {UQ8, SQ8, I32, B8}))},
    {"ElementWiseCeil", unaryForm()},
    {"ElementWiseDivide", integerDivisionForm()},
    {"ElementWiseEqual", comparisonForm()},
    {"ElementWiseExp", unaryForm()},
    {"ElementWiseFloor", unaryForm()},
    {"ElementWiseFloorDiv", integerDivisionForm()},
    {"ElementWiseGreater", comparisonForm()},
    {"ElementWiseGreaterEqual", comparisonForm()},
    {"ElementWiseLess", comparisonForm()},
    {"ElementWiseLessEqual", comparisonForm()},
    {"ElementWiseLog", unaryForm()},
    {"ElementWiseMaximum", binaryForm()},
    {"ElementWiseMinimum", binaryForm()},
    {"ElementWiseMultiply", rankBoundedArithmeticForm()},
    {"ElementWiseNeg", unaryForm()},
    {"ElementWiseNeuron", row(slot(in(0), k8Bit).rankAtMost(5), scalar("operation", U32).valueIn({0, 2, 3, 4, 5, 6, 8}),
                              slot(out(0), k8Bit))},
    {"ElementWiseNotEqual", comparisonForm()},
    {"ElementWisePower",
     row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), {I32, F32, UQ8, SQ8}), slot(out(0), k8Bit).rankAtMost(4))},
    {"ElementWiseRound", unaryForm()},
    {"ElementWiseRsqrt", unaryForm()},
    {"ElementWiseSelect", row(slot(in(0), {UQ8, SQ8, B8}).rankAtMost(4), slot(ins(1, 2), k8Bit), slot(out(0), k8Bit))},
    {"ElementWiseSquareRoot", unaryForm()},
    {"ElementWiseSquaredDifference", binaryForm()},
    {"ElementWiseSubtract", rankBoundedArithmeticForm()},
    {"ElementWiseUnary", row(slot(in(0), k8Bit).rankAtMost(4),
                             scalar("operation", U32).valueIn({0, 3, 5, 6, 7, 8, 11, 12, 15}), slot(out(0), k8Bit))},
    {"ElementWiseXor", row(slot(ins(0, 1), B8).rankAtMost(4), slot(out(0), B8))},
    {"Elu", unaryForm()},
    {"HardSwish", unaryForm()},
    {"InstanceNorm", row(slot(in(0), k8Bit).rankAtMost(4), slot(ins(1, 2), k8Bit), scalar("mode").valueIs(0),
                         scalar("region").valueIs(0), slot(out(0), k8Bit))},
    {"L2Norm", unaryForm()},
    {"LogSoftmax", row(slot(in(0), k8Bit).rankAtMost(4), scalar("axis").lastAxisOfInput(), slot(out(0), k8Bit))},
    {"Lrn", unaryForm()},
    {"Moments", row(slot(in(0), k8Bit).rankAtMost(4), slot(outs(0, 1), k8Bit))},
    {"Prelu",
     row(slot(in(0), k8Bit).rankAtMost(4), slot(in(1), k8Bit).then(&alphaPerChannelOnly), slot(out(0), k8Bit))},
    {"Quantize", row(slot(in(0), F32).rankAtMost(4), slot(out(0), k8Bit).then(&quantizeOutputServed))},
    {"Relu", row(slot(in(0), k8Bit).rankAtMost(5), slot(out(0), k8Bit))},
    {"Relu6", unaryForm()},
    {"ReluMinMax", unaryForm()},
    {"Sigmoid", unaryForm()},
    {"Softmax", row(slot(in(0), k8Bit).rankAtMost(4), scalar("axis"), slot(out(0), {F32, UQ8, SQ8}))},
    {"Tanh", unaryForm()},
};

}  // namespace

// Adds this table's rows to the validator map through enterDspChecks, with the table passed as a
// template argument.
void enterElementWiseActivationChecks(core::OpValidatorMap& map) { enterDspChecks<kElementWiseActivationChecks>(map); }

}  // namespace ume::dsp::checks

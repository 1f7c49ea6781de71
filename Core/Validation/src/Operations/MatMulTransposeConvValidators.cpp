/*
 * Validates "MatMul" and the 1D, 2D and 3D transposed convolutions. Each validator checks the op
 * type, then runs the input, param and output phases in that order and stops at the first failure.
 * Shared helpers cover the optional rank-1 bias at in[2], the optional "group" (default 1),
 * channel divisibility and "output_padding". Transposed-convolution output lengths are computed in
 * 64-bit checked arithmetic from (in - 1) * stride + kernel + output padding, minus the summed
 * pads. The 3D form adds dilation and 1 to that formula. Unknown or surplus params are judged
 * through checkFoundParams against the count each validator tallies.
 */
#include "Core/Validation/src/Operations/MatMulTransposeConvValidators.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/TensorParamReaders.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// The leading rank - 2 dimensions, extended at the front with 1s to `length`.
std::vector<uint32_t> batchDimensions(const std::vector<uint32_t>& dims, size_t length) {
  // Requires rank at least 2 and `length` at least rank - 2. For example, dims [4, 3, 5, 6] with
  // length 3 give [4, 3], padded to [1, 4, 3].
  std::vector<uint32_t> batch(dims.begin(), dims.end() - 2);
  batch.insert(batch.begin(), length - batch.size(), 1);
  return batch;
}

// Operand step and rank step of an optional rank-1 bias at in[2]. `bias` is
// set when present.
bool checkOptionalBias(const Ume_OpConfig_t& config, const Ume_Tensor_t** bias) {
  *bias = numInputs(config) == 3 ? optionalInputAt(config, 2) : nullptr;
  // A bias is considered only when there are exactly 3 inputs; absent, the result is success with
  // `bias` left null.
  if (*bias == nullptr) return true;
  // nextInput takes the operand step for in[2] before the rank-1 check on the tensor already
  // found.
  return nextInput(config, 2) != nullptr && checkRank(**bias, {1});
}

// The value step for an unsigned scalar that must not be 0.
bool checkNotZero(uint32_t value) { return checkValue(value, Rule::atLeast(1)); }

// Stops at the first zero entry, so only that entry is logged.
bool checkAllNotZero(const uint32_t* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!checkNotZero(values[i])) return false;
  }
  return true;
}

// An optional "group": operand, kind, data type (unsigned) and value steps;
// 1 when absent. Counts a present one in `found`.
bool readGroup(const Ume_OpConfig_t& config, uint32_t* group, uint32_t* found) {
  const OptionalParam param = optionalScalarParam(config, "group", {U32});
  // A param that fails its own steps fails the caller before the default is set.
  if (!param.passed) return false;
  *group = 1;
  if (!param.present()) return true;
  // `found` grows only for a present group, which keeps the caller's count in step with
  // checkFoundParams.
  ++*found;
  *group = scalarAsUnsigned(*param.param);
  // A zero group is refused here, so later `channels % group` and `/ group` never divide by zero.
  return checkNotZero(*group);
}

// The Input phase of a transposed convolution of rank `rank`: in[0], in[1],
// the channel-in rule between their channel dimensions, the optional bias.
bool checkTransposeConvInputs(const Ume_OpConfig_t& config, uint32_t rank, const char* channelInMessage,
                              std::vector<uint32_t>* d0, std::vector<uint32_t>* d1, const Ume_Tensor_t** bias) {
  // firstInput receives the allowed input counts (2 or 3) and the rank in[0] must have.
  const Ume_Tensor_t* in0 = firstInput(config, {2, 3}, {rank});
  if (in0 == nullptr) return false;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, {rank})) return false;
  *d0 = tensorDimensions(*in0);
  *d1 = tensorDimensions(*in1);
  // in[0]'s last dimension must equal in[1]'s second-to-last. For rank 4, d0 [1, 8, 8, 16] and d1
  // [3, 3, 16, 4] pass on 16 == 16.
  if ((*d0)[rank - 1] != (*d1)[rank - 2]) {
    logValidationMessage(kLevelError, channelInMessage, (*d0)[rank - 1], (*d1)[rank - 2]);
    return false;
  }
  return checkOptionalBias(config, bias);
}

// The Output phase's opening of a transposed convolution: out[0] of `rank`.
const Ume_Tensor_t* transposeConvOutput(const Ume_OpConfig_t& config, uint32_t rank) {
  // Returns null both when the output is missing and when its rank is wrong, so callers need only
  // one null test.
  const Ume_Tensor_t* out0 = singleOutput(config);
  return out0 != nullptr && checkRank(*out0, {rank}) ? out0 : nullptr;
}

// Only called after readGroup, so `group` is never 0.
bool checkDivisible(const char* format, uint32_t channels, uint32_t group) {
  if (channels % group == 0) return true;
  logValidationMessage(kLevelError, format, channels, group);
  return false;
}

bool checkChannelsInDivisible(uint32_t channels, uint32_t group) {
  return checkDivisible("Channel in %u is not divisible by groups %u.\n", channels, group);
}

bool checkChannelsOutDivisible(uint32_t channels, uint32_t group) {
  return checkDivisible("Channel out %u is not divisible by groups %u.\n", channels, group);
}

// An optional "output_padding" vector of `spatialDims` entries, each below
// its stride; all 0 when absent. Counts a present one in `found`.
bool readOutputPadding(const Ume_OpConfig_t& config, uint32_t spatialDims, const char* lengthMessage,
                       const uint32_t* stride, uint32_t* outputPadding, uint32_t* found) {
  // "output_padding" is a tensor param here, unlike the scalar used by TransposeConv1d.
  const OptionalTensorParam param = optionalTensorParam(config, "output_padding");
  if (!param.passed) return false;
  if (!param.present()) return true;
  ++*found;
  // Exactly `spatialDims` unsigned words must be read, or the length message is logged.
  if (!readUnsignedVector(*param.tensor, spatialDims, lengthMessage, outputPadding)) return false;
  for (uint32_t k = 0; k < spatialDims; ++k) {
    // Each padding entry must be below its stride; with stride 2, only 0 or 1 pass.
    if (!checkValue(outputPadding[k] < stride[k], static_cast<int32_t>(outputPadding[k]))) return false;
  }
  return true;
}

// Always returns false, so callers can return its result directly or through toStatus.
bool refusePadSize(uint32_t index) {
  logValidationMessage(kLevelError, "Pad size at output index %u exceeds padded output dimension.\n", index);
  return false;
}

// The padded output extent X - P of a spatial axis, refused when X is not
// above P.
// X and P are formed in 64 bits; an X past the largest dimension is refused
// naming "stride".
bool paddedExtent(uint32_t index, std::optional<int64_t> x, int64_t p, uint32_t* extent) {
  // `x` comes from checked arithmetic, and checkDimensionBound handles both an empty value and one
  // past the largest dimension. For example, x = 12 with p = 2 gives extent 10, while x = 2 with p
  // = 2 is refused.
  if (!checkDimensionBound(x, "stride", index)) return false;
  if (*x <= p) return refusePadSize(index);
  *extent = static_cast<uint32_t>(*x - p);
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateMatMul(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "MatMul")) return kValidationFailed;

  // in[0] is taken with 2 or 3 inputs allowed and rank at least 2; the bias must be in[2].
  const Ume_Tensor_t* in0 = firstInput(config, {2, 3}, Rule::atLeast(2));
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, Rule::atLeast(2))) return kValidationFailed;
  const Ume_Tensor_t* bias = nullptr;
  if (!checkOptionalBias(config, &bias)) return kValidationFailed;

  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  const std::vector<uint32_t> d1 = tensorDimensions(*in1);
  const size_t r0 = d0.size();
  const size_t r1 = d1.size();
  // Batch dimensions are aligned from the right. For ranks 3 and 2, batchLength is 1 and the
  // rank-2 operand is padded to [1].
  const size_t batchLength = std::max(r0, r1) - 2;
  const std::vector<uint32_t> b0 = batchDimensions(d0, batchLength);
  const std::vector<uint32_t> b1 = batchDimensions(d1, batchLength);
  std::vector<uint32_t> expectedBatch(batchLength);
  for (uint32_t i = 0; i < batchLength; ++i) {
    const uint32_t a = b0[i];
    const uint32_t b = b1[i];
    // Batch dimensions broadcast when equal or when either is 1, and the expected output takes the
    // larger. For example, [1, 4] with [3, 4] gives [3, 4], while [2] with [3] is refused.
    if (a != b && a != 1 && b != 1) {
      logValidationMessage(
          kLevelError, "Batch dimension at index %u cannot be broadcast between in[0] (%u) and in[1] (%u).", i, a, b);
      return kValidationFailed;
    }
    expectedBatch[i] = std::max(a, b);
  }

  beginPhase(kKindParam);
  // Both transpose flags are optional B8 scalars, so 0 to 2 params are allowed.
  if (!checkCount(config, {0, 1, 2})) return kValidationFailed;
  const OptionalParam transposeIn0 = optionalScalarParam(config, "transpose_in0", {B8});
  if (!transposeIn0.passed) return kValidationFailed;
  const OptionalParam transposeIn1 = optionalScalarParam(config, "transpose_in1", {B8});
  if (!transposeIn1.passed) return kValidationFailed;
  const uint32_t found = (transposeIn0.present() ? 1 : 0) + (transposeIn1.present() ? 1 : 0);
  if (!checkFoundParams(config, found)) return kValidationFailed;
  // An absent flag means no transpose.
  const bool transposeA = transposeIn0.present() && scalarAsBool(*transposeIn0.param);
  const bool transposeB = transposeIn1.present() && scalarAsBool(*transposeIn1.param);

  // The contracted dimension is in[0]'s last (or second-to-last when transposed) and in[1]'s
  // second-to-last (or last). For example, in[0] [2, 3, 5] and in[1] [5, 7] both give 5.
  const uint32_t kA = transposeA ? d0[r0 - 2] : d0[r0 - 1];
  const uint32_t kB = transposeB ? d1[r1 - 1] : d1[r1 - 2];
  if (kA != kB) {
    logValidationMessage(kLevelError, "Inner dimension does not match between in[0] and in[1]. %u != %u.\n", kA, kB);
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> dOut = tensorDimensions(*out0);
  const size_t ro = dOut.size();
  const uint32_t largestRank = static_cast<uint32_t>(std::max(r0, r1));
  const char* rankMessage = "Out[0] rank does not match the rank of the largest input. %u != %u.";
  // A rank below 2 is refused before dOut[ro - 2] is read; the full rank match comes later.
  if (ro < 2) {
    logValidationMessage(kLevelError, rankMessage, static_cast<uint32_t>(ro), largestRank);
    return kValidationFailed;
  }
  if (bias != nullptr) {
    // The bias was checked to be rank 1, so index 0 exists; it must equal the output's last
    // dimension.
    const uint32_t biasLength = tensorDimensions(*bias)[0];
    if (biasLength != dOut[ro - 1]) {
      logValidationMessage(kLevelError, "Incorrect input[2] dimension at idx 0. Expected %u but got %u", dOut[ro - 1],
                           biasLength);
      return kValidationFailed;
    }
  }
  // Continuing the example, m = 3 and n = 7, so out[0] must end in [3, 7].
  const uint32_t m = transposeA ? d0[r0 - 1] : d0[r0 - 2];
  if (dOut[ro - 2] != m) {
    logValidationMessage(kLevelError, "Out[0] outer dimension not as expected. %u != %u.\n", dOut[ro - 2], m);
    return kValidationFailed;
  }
  const uint32_t n = transposeB ? d1[r1 - 2] : d1[r1 - 1];
  if (dOut[ro - 1] != n) {
    logValidationMessage(kLevelError, "Out[0] inner dimension not as expected. %u != %u.\n", dOut[ro - 1], n);
    return kValidationFailed;
  }
  // out[0] must have the larger input rank; in the example, rank 3, giving [2, 3, 7].
  if (ro != largestRank) {
    logValidationMessage(kLevelError, rankMessage, static_cast<uint32_t>(ro), largestRank);
    return kValidationFailed;
  }
  // The output's leading dimensions must equal the broadcast batch exactly; in the example, [2]
  // against expected [2].
  const std::vector<uint32_t> outBatch(dOut.begin(), dOut.end() - 2);
  if (outBatch != expectedBatch) {
    logValidationMessage(kLevelError, "Output batch dimensions %s do not match the expected batch dimensions %s.",
                         dimensionsToString(outBatch).c_str(), dimensionsToString(expectedBatch).c_str());
    return kValidationFailed;
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateTransposeConv1d(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "TransposeConv1d")) return kValidationFailed;
  std::vector<uint32_t> d0;
  std::vector<uint32_t> d1;
  const Ume_Tensor_t* bias = nullptr;
  // For rank 3, in[0] is read as [N, W, Cin] and in[1] as [K, Cin, Cout / group].
  if (!checkTransposeConvInputs(config, 3, "Channel_in is different between in[0] and in[1]. %u != %u.\n", &d0, &d1,
                                &bias)) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  // "stride" and the pad amount are required, so `found` starts at 2; "group" and "output_padding"
  // may add up to two more.
  if (!checkCount(config, {2, 3, 4})) return kValidationFailed;
  const Ume_Param_t* strideParam = nextScalarParam(config, "stride", {U32});
  if (strideParam == nullptr) return kValidationFailed;
  const uint32_t stride = scalarAsUnsigned(*strideParam);
  if (!checkNotZero(stride)) return kValidationFailed;
  uint32_t padBefore = 0;
  uint32_t padAfter = 0;
  if (!readPadAmount(config, 1, &padBefore, &padAfter)) return kValidationFailed;
  uint32_t found = 2;
  uint32_t group = 1;
  if (!readGroup(config, &group, &found)) return kValidationFailed;
  const OptionalParam outputPaddingParam = optionalScalarParam(config, "output_padding", {U32});
  if (!outputPaddingParam.passed) return kValidationFailed;
  uint32_t outputPadding = 0;
  if (outputPaddingParam.present()) {
    ++found;
    outputPadding = scalarAsUnsigned(*outputPaddingParam.param);
    // As in readOutputPadding, the scalar output padding must be below the stride.
    if (!checkValue(outputPadding < stride, static_cast<int32_t>(outputPadding))) return kValidationFailed;
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  const Ume_Tensor_t* out0 = transposeConvOutput(config, 3);
  // out[0] must share in[0]'s data type.
  if (out0 == nullptr || !checkSameDatatype(*out0, *inputAt(config, 0))) return kValidationFailed;
  if (!checkChannelsInDivisible(d0[2], group)) return kValidationFailed;
  const std::vector<uint32_t> dOut = tensorDimensions(*out0);
  const uint32_t channelsOut = dOut[2];
  if (!checkChannelsOutDivisible(channelsOut, group)) return kValidationFailed;
  // in[1]'s last dimension must be the output channels divided by group. For example, Cout 8 and
  // group 2 need 4.
  if (d1[2] != channelsOut / group) {
    logValidationMessage(kLevelError, "Filters in[1] dimension %u at index 2 not equal to channel_in %u / groups %u.\n",
                         d1[2], channelsOut, group);
    return kValidationFailed;
  }
  if (bias != nullptr && tensorDimensions(*bias)[0] != channelsOut) {
    logValidationMessage(kLevelError, "in[2] dimension %u at index 0 is not equal to channel_out %u",
                         tensorDimensions(*bias)[0], channelsOut);
    return kValidationFailed;
  }

  // Batch comes from in[0], channels are d1[2] * group, and the width is computed inside the loop.
  uint32_t expected[3] = {d0[0], 0, d1[2] * group};
  for (uint32_t i = 0; i < 3; ++i) {
    if (i == 1) {
      // Width is (W - 1) * stride + K + output padding minus both pads. For example, W = 5, stride
      // 2, K = 3 and padding 1 give x = 12; pads 1 and 1 then give 10.
      const std::optional<int64_t> x =
          checkedAdd(checkedAdd(checkedMul(int64_t{d0[1]} - 1, stride), d1[0]), outputPadding);
      if (!paddedExtent(1, x, int64_t{padBefore} + padAfter, &expected[1])) return kValidationFailed;
    }
    // Non-positive as int32_t covers a zero batch or channel count and values of 2^31 and above.
    if (static_cast<int32_t>(expected[i]) <= 0) return toStatus(refusePadSize(i));
    if (dOut[i] != expected[i]) {
      logValidationMessage(kLevelError, "Incorrect output[0] dimension at index %u. Expected %u but got %u.\n", i,
                           expected[i], dOut[i]);
      return kValidationFailed;
    }
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateTransposeConv2d(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "TransposeConv2d")) return kValidationFailed;
  std::vector<uint32_t> d0;
  std::vector<uint32_t> d1;
  const Ume_Tensor_t* bias = nullptr;
  if (!checkTransposeConvInputs(config, 4, "Channel in is different between in[0] and in[1]. %u != %u.\n", &d0, &d1,
                                &bias)) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {2, 3, 4})) return kValidationFailed;
  // "stride" must hold exactly 2 non-zero entries, one per spatial axis.
  const Ume_Tensor_t* strideTensor = nextTensorParam(config, "stride");
  uint32_t stride[2] = {};
  if (strideTensor == nullptr ||
      !readUnsignedVector(*strideTensor, 2, "Stride expected dimension 2 but was %u.\n", stride) ||
      !checkAllNotZero(stride, 2)) {
    return kValidationFailed;
  }
  // Only the operand step is taken here; the pad words are read after "output_padding".
  const Ume_Tensor_t* padTensor = nextPadAmountParam(config, 2);
  if (padTensor == nullptr) return kValidationFailed;
  uint32_t found = 2;
  uint32_t outputPadding[2] = {};
  if (!readOutputPadding(config, 2, "Output padding expected dimension 2 but was %u.\n", stride, outputPadding,
                         &found)) {
    return kValidationFailed;
  }
  // The pads are read only now, so a short buffer names the param checked last.
  uint32_t padBefore[2] = {};
  uint32_t padAfter[2] = {};
  if (!readPadWords(*padTensor, 2, padBefore, padAfter)) return kValidationFailed;
  uint32_t group = 1;
  // The group is read before the found count is checked, and the in-channel divisibility test
  // needs that group.
  if (!readGroup(config, &group, &found) || !checkFoundParams(config, found)) return kValidationFailed;
  if (!checkChannelsInDivisible(d0[3], group)) return kValidationFailed;

  const Ume_Tensor_t* out0 = transposeConvOutput(config, 4);
  if (out0 == nullptr || !checkSameDatatype(*inputAt(config, 0), *out0)) return kValidationFailed;
  const std::vector<uint32_t> dOut = tensorDimensions(*out0);
  const uint32_t channelsOut = dOut[3];
  if (!checkChannelsOutDivisible(channelsOut, group)) return kValidationFailed;
  if (d1[3] != channelsOut / group) {
    logValidationMessage(kLevelError,
                         "Filters in[1] dimension %u at index 3 not equal to channel_out %u / groups %u.\n", d1[3],
                         channelsOut, group);
    return kValidationFailed;
  }

  // Height and width are filled in the loop. `pads` marks which spatial axes have any padding,
  // which sets how strictly they are compared.
  uint32_t expected[4] = {d0[0], 0, 0, d1[3] * group};
  uint32_t pads[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < 4; ++i) {
    if (i == 1 || i == 2) {
      const uint32_t k = i - 1;
      const std::optional<int64_t> x =
          checkedAdd(checkedAdd(checkedMul(int64_t{d0[i]} - 1, stride[k]), d1[k]), outputPadding[k]);
      const int64_t padSum = int64_t{padBefore[k]} + padAfter[k];
      pads[i] = padSum > 0 ? 1 : 0;
      if (!paddedExtent(i, x, padSum, &expected[i])) return kValidationFailed;
    }
    // Only a value that reads negative as int32_t is refused, so a zero expected batch or channel
    // count reaches the equality test.
    if (static_cast<int32_t>(expected[i]) < 0) return toStatus(refusePadSize(i));
    // Without padding on a spatial axis the output may be larger.
    const bool spatialUnpadded = (i == 1 || i == 2) && pads[i] == 0;
    // With stride 2, kernel 3, input 4, no output padding and no pads, expected is 9; a padded
    // axis must then equal 9 exactly, while an unpadded one accepts 9 or more.
    const bool matches = spatialUnpadded ? dOut[i] >= expected[i] : dOut[i] == expected[i];
    if (!matches) {
      logValidationMessage(kLevelError, "Incorrect output dimension at index %u. Expected %u but got %u.\n", i,
                           expected[i], dOut[i]);
      return kValidationFailed;
    }
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateTransposeConv3d(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "TransposeConv3d")) return kValidationFailed;
  std::vector<uint32_t> d0;
  std::vector<uint32_t> d1;
  const Ume_Tensor_t* bias = nullptr;
  if (!checkTransposeConvInputs(config, 5, "Channel in is different between in[0] and in[1]. %u != %u.\n", &d0, &d1,
                                &bias)) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  // "stride" and the pad amount are required; "dilation", "group" and "output_padding" are
  // optional, allowing 2 to 5 params.
  if (!checkCount(config, {2, 3, 4, 5})) return kValidationFailed;
  const Ume_Tensor_t* strideTensor = nextTensorParam(config, "stride");
  uint32_t stride[3] = {};
  if (strideTensor == nullptr ||
      !readUnsignedVector(*strideTensor, 3, "Stride expected dimension 3 but was %u.\n", stride) ||
      !checkAllNotZero(stride, 3)) {
    return kValidationFailed;
  }
  uint32_t padBefore[3] = {};
  uint32_t padAfter[3] = {};
  if (!readPadAmount(config, 3, padBefore, padAfter)) return kValidationFailed;
  uint32_t found = 2;
  // An absent dilation means 1 on every axis; a present one must have 3 non-zero entries.
  uint32_t dilation[3] = {1, 1, 1};
  const OptionalTensorParam dilationParam = optionalTensorParam(config, "dilation");
  if (!dilationParam.passed) return kValidationFailed;
  if (dilationParam.present()) {
    ++found;
    if (!readUnsignedVector(*dilationParam.tensor, 3, "Dilation expected dimension 3 but was %u.\n", dilation) ||
        !checkAllNotZero(dilation, 3)) {
      return kValidationFailed;
    }
  }
  uint32_t group = 1;
  if (!readGroup(config, &group, &found)) return kValidationFailed;
  uint32_t outputPadding[3] = {};
  if (!readOutputPadding(config, 3, "Output padding expected dimension 3 but was %u.\n", stride, outputPadding,
                         &found) ||
      !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = transposeConvOutput(config, 5);
  if (out0 == nullptr || !checkSameDatatype(*inputAt(config, 0), *out0)) return kValidationFailed;
  if (!checkChannelsInDivisible(d0[4], group)) return kValidationFailed;
  // Output channels are derived from the filter, not read from out[0], and are then compared with
  // out[0]'s last dimension.
  const uint32_t channelsOut = d1[4] * group;
  if (bias != nullptr) {
    const uint32_t biasLength = tensorDimensions(*bias)[0];
    // A bias of length 1 is accepted as well as one per output channel.
    if (biasLength != channelsOut && biasLength != 1) {
      logValidationMessage(kLevelError, "in[2] dimension %u at index 0 is not equal to channel_out %u or 1", biasLength,
                           channelsOut);
      return kValidationFailed;
    }
  }

  const std::vector<uint32_t> dOut = tensorDimensions(*out0);
  uint32_t expected[5] = {d0[0], 0, 0, 0, channelsOut};
  for (uint32_t k = 0; k < 3; ++k) {
    // Each extent is (D - 1) * stride + (K - 1) * dilation + output padding + 1. For example, D =
    // 4, stride 2, K = 3, dilation 2 and padding 1 give 12; pads 1 and 1 then give 10.
    const std::optional<int64_t> x = checkedAdd(checkedAdd(checkedAdd(checkedMul(int64_t{d0[k + 1]} - 1, stride[k]),
                                                                      checkedMul(int64_t{d1[k]} - 1, dilation[k])),
                                                           outputPadding[k]),
                                                1);
    if (!checkDimensionBound(x, "stride", k + 1)) return kValidationFailed;
    const int64_t p = int64_t{padBefore[k]} + padAfter[k];
    // An extent that is not above the pad sum becomes 0, and the next loop refuses it.
    expected[k + 1] = *x > p ? static_cast<uint32_t>(*x - p) : 0;
  }
  for (uint32_t i = 0; i < 5; ++i) {
    // Zero is refused at every index, including a zero batch or channel count.
    if (expected[i] == 0) return toStatus(refusePadSize(i));
    if (dOut[i] != expected[i]) {
      logValidationMessage(kLevelError, "Incorrect output dimension at index %u. Expected %u but got %u.\n", i,
                           expected[i], dOut[i]);
      return kValidationFailed;
    }
  }
  return kValidationPassed;
}

// Maps each of the four op type names to its validator.
ValidatorTable matMulTransposeConvValidators() {
  static constexpr ValidatorEntry kEntries[] = {
      {"MatMul", validateMatMul},
      {"TransposeConv1d", validateTransposeConv1d},
      {"TransposeConv2d", validateTransposeConv2d},
      {"TransposeConv3d", validateTransposeConv3d},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core

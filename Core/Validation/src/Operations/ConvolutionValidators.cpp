/*
 * Validates the five convolution op types through one routine, validateConvolution, driven by a
 * constant ConvVariant for each op type. The variant picks the spatial rank, depthwise or grouped
 * channel checks, scalar or tensor window params, the messages, the output datatype step, and how
 * an impossible output size is marked and refused. The routine runs the Input phase (activation,
 * filter, optional bias), then the Param phase, which fills a Window with stride, padding, groups
 * and dilation, then the Output phase, which compares each output dimension with one computed from
 * that Window. Each step stops the routine at its first refusal, so later phases rely on values
 * the earlier ones admitted, such as non-zero strides and groups.
 */
#include "Core/Validation/src/Operations/ConvolutionValidators.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/TensorParamReaders.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"
#include "common/CheckedArithmetic.hpp"

namespace ume::core {

namespace {

// Which tensor the output's same-datatype step names first, if it runs.
enum class OutputDatatypeStep { None, InputFirst, OutputFirst };

// When an expected output dimension counts as a filter longer than the padded
// input. The signed readings make wrapped sizes of 2^31 and more invalid too.
enum class InvalidSize { BelowOneSigned, NegativeSigned, Zero, NotPositiveSigned };

// Holds everything that differs between the convolution op types; validateConvolution reads only
// these fields. A null message is never read: the unit and channel-multiple messages are used only
// when depthwise, and the filter channel message only when not.
struct ConvVariant {
  const char* opType;
  // The operand rank is spatialDims + 2. Activations are batch, the spatial sizes, then channel
  // in; filters are the spatial sizes, channel in, then channel out.
  uint32_t spatialDims;
  bool depthwise;
  bool scalarWindow;  // the 1-D forms give "stride" and "dilation" as scalars
  bool biasMayBeOne;
  const char* filterChannelMessage;    // grouped forms: filter channel-in dimension
  const char* filterUnitMessage;       // depthwise forms: the filter's unit dimension
  const char* channelMultipleMessage;  // depthwise forms: channel out a multiple of channel in
  const char* biasMessage;
  OutputDatatypeStep outputDatatype;
  // In each variant the marker is refused by its own `invalid` rule: 0 fails BelowOneSigned, Zero
  // and NotPositiveSigned, and UINT32_MAX reads as -1 and fails NegativeSigned.
  uint32_t tooLongMarker;  // expected size when the filter span exceeds the padded size
  InvalidSize invalid;
};

constexpr const char* kBiasMessage = "Channel out is different between in[2] and in[1]. %u != %u.\n";
constexpr const char* kFilterChannelMessageAt2 =
    "Filters in[1] dimension %u at index 2 not equal to channel_in %u / groups %u.\n";

// The fields in order are: op type, spatial dims, depthwise, scalar window, bias may be one,
// filter channel, unit and channel-multiple messages, bias message, output datatype step, too-long
// marker and invalid-size rule.
constexpr ConvVariant kConv1d{"Conv1d",
                              1,
                              false,
                              true,
                              false,
                              kFilterChannelMessageAt2,
                              nullptr,
                              nullptr,
                              kBiasMessage,
                              OutputDatatypeStep::None,
                              0,
                              InvalidSize::BelowOneSigned};
constexpr ConvVariant kConv2d{"Conv2d",     2,
                              false,        false,
                              false,        kFilterChannelMessageAt2,
                              nullptr,      nullptr,
                              kBiasMessage, OutputDatatypeStep::None,
                              UINT32_MAX,   InvalidSize::NegativeSigned};
constexpr ConvVariant kConv3d{"Conv3d",
                              3,
                              false,
                              false,
                              true,
                              "Filters in[1] dimension %u at index 3 not equal to channel_in %u / groups %u.\n",
                              nullptr,
                              nullptr,
                              kBiasMessage,
                              OutputDatatypeStep::InputFirst,
                              0,
                              InvalidSize::Zero};
constexpr ConvVariant kDepthWiseConv1d{"DepthWiseConv1d",
                                       1,
                                       true,
                                       true,
                                       false,
                                       nullptr,
                                       "Incorrect input[1] dimension at index 1. Expected 1 but got %u.\n",
                                       "Channel_out is not a multiple of channel_in. %u %% %u != 0.\n",
                                       "Channel_out is different between in[2] and in[1]. %u != %u.\n",
                                       OutputDatatypeStep::OutputFirst,
                                       0,
                                       InvalidSize::NotPositiveSigned};
constexpr ConvVariant kDepthWiseConv2d{"DepthWiseConv2d",
                                       2,
                                       true,
                                       false,
                                       false,
                                       nullptr,
                                       "Filter dimensions are not 1 at index 2. Got %u.\n",
                                       "Channel out is not a multiple of channel in. %u %% %u != 0.\n",
                                       kBiasMessage,
                                       OutputDatatypeStep::InputFirst,
                                       UINT32_MAX,
                                       InvalidSize::NegativeSigned};

// dilation keeps 1 when the optional param is absent, and groups keeps 1 when "group" is absent or
// the form is depthwise. stride has no usable default because its param is mandatory.
struct Window {
  uint32_t stride[kMaxSpatialDims] = {};
  uint32_t padBefore[kMaxSpatialDims] = {};
  uint32_t padAfter[kMaxSpatialDims] = {};
  uint32_t dilation[kMaxSpatialDims] = {1, 1, 1};
  uint32_t groups = 1;
};

bool isInvalidSize(InvalidSize rule, uint32_t size) {
  // For example, 0x80000000 reads as -2147483648, so every signed rule refuses it while Zero
  // admits it.
  const int32_t signedSize = static_cast<int32_t>(size);
  switch (rule) {
    case InvalidSize::BelowOneSigned: return signedSize < 1;
    case InvalidSize::NegativeSigned: return signedSize < 0;
    case InvalidSize::Zero: return size == 0;
    case InvalidSize::NotPositiveSigned: return signedSize <= 0;
  }
  // Reached only for a value outside the four enumerators; such a size counts as invalid.
  return true;
}

// unitDim is the filter's channel-in dimension, which a depthwise filter must hold at 1. Channel
// out must then be a whole multiple of channel in: 6 over 3 passes, 7 over 3 fails.
bool checkDepthwiseFilter(const ConvVariant& variant, uint32_t unitDim, uint32_t channelOut, uint32_t channelIn) {
  if (unitDim != 1) {
    logValidationMessage(kLevelError, variant.filterUnitMessage, unitDim);
    return false;
  }
  // No channel count is a multiple of zero input channels; refuse before dividing.
  if (channelIn == 0 || channelOut % channelIn != 0) {
    logValidationMessage(kLevelError, variant.channelMultipleMessage, channelOut, channelIn);
    return false;
  }
  return true;
}

// "stride" (mandatory) or "dilation" (optional): one non-zero value per
// spatial dimension, a scalar in the 1-D forms and a tensor [s] otherwise.
// `present` reports whether an optional one was given.
bool readSpatialParam(const Ume_OpConfig_t& config, const ConvVariant& variant, const char* name,
                      const char* lengthMessage, bool mandatory, bool* present, uint32_t* values) {
  const uint32_t spatialDims = variant.spatialDims;
  *present = false;
  if (variant.scalarWindow) {
    const Ume_Param_t* param = nullptr;
    if (mandatory) {
      param = nextScalarParam(config, name, {U32});
      if (param == nullptr) return false;
    } else {
      const OptionalParam optional = optionalScalarParam(config, name, {U32});
      if (!optional.passed) return false;
      if (!optional.present()) return true;
      param = optional.param;
    }
    *present = true;
    values[0] = scalarAsUnsigned(*param);
    // Rule::atLeast(1) keeps a zero stride away from the division in expectedOutputDimension and a
    // zero dilation out of the span.
    return checkValue(values[0], Rule::atLeast(1));
  }

  const Ume_Tensor_t* tensor = nullptr;
  if (mandatory) {
    tensor = nextTensorParam(config, name);
    if (tensor == nullptr) return false;
  } else {
    const OptionalTensorParam optional = optionalTensorParam(config, name);
    if (!optional.passed) return false;
    if (!optional.present()) return true;
    tensor = optional.tensor;
  }
  *present = true;
  if (!readWindowVector(*tensor, lengthMessage, spatialDims, values)) return false;
  for (uint32_t j = 0; j < spatialDims; ++j) {
    if (!checkValue(values[j], Rule::atLeast(1))) return false;
  }
  return true;
}

bool checkGroupChannels(const ConvVariant& variant, uint32_t channelIn, uint32_t filterChannelIn, uint32_t channelOut,
                        uint32_t groups) {
  // groups is at least 1 here: it is either the default or passed the group value step. So no
  // division is by zero. Example: channel in 8 with groups 2 needs a filter channel-in of 4, and
  // channel out 6 passes because 6 % 2 == 0.
  if (channelIn % groups != 0) {
    logValidationMessage(kLevelError, "Channel in %u is not divisible by groups %u.\n", channelIn, groups);
    return false;
  }
  if (channelIn / groups != filterChannelIn) {
    logValidationMessage(kLevelError, variant.filterChannelMessage, filterChannelIn, channelIn, groups);
    return false;
  }
  if (channelOut % groups != 0) {
    logValidationMessage(kLevelError, "Channel out %u is not divisible by groups %u.\n", channelOut, groups);
    return false;
  }
  return true;
}

// The padded input and the dilated filter span of spatial output dimension
// k, formed in 64 bits: pads, sizes and dilations near the top of uint32
// would wrap the 32-bit sums below into a plausible-looking output size.
bool windowFitsDimensions(uint32_t k, const std::vector<uint32_t>& inDims, const std::vector<uint32_t>& filterDims,
                          const Window& window) {
  // Spatial output index k uses window slot and filter dimension k - 1, while inDims[k] is the
  // activation's matching spatial size, because index 0 there is batch.
  const uint32_t j = k - 1;
  const std::optional<int64_t> padded =
      checkedAdd(checkedAdd(int64_t{window.padBefore[j]}, int64_t{inDims[k]}), int64_t{window.padAfter[j]});
  const std::optional<int64_t> span =
      checkedAdd(checkedMul(int64_t{window.dilation[j]}, int64_t{filterDims[j]} - 1), 1);
  return checkDimensionBound(padded, "pad_amount", k) && checkDimensionBound(span, "dilation", k);
}

// Output dimension k: batch, then each spatial size from the padded input,
// the dilated filter span and the stride, then channel out.
uint32_t expectedOutputDimension(const ConvVariant& variant, uint32_t k, const std::vector<uint32_t>& inDims,
                                 const std::vector<uint32_t>& filterDims, const Window& window) {
  const uint32_t spatialDims = variant.spatialDims;
  // Batch passes through unchanged, and the last dimension is the filter's channel out.
  if (k == 0) return inDims[0];
  if (k == spatialDims + 1) return filterDims[spatialDims + 1];
  const uint32_t j = k - 1;
  const uint32_t padded = window.padBefore[j] + inDims[k] + window.padAfter[j];
  const uint32_t span = window.dilation[j] * (filterDims[j] - 1) + 1;
  // The unsigned subtraction below would wrap, so a span longer than the padded input yields the
  // variant's marker instead.
  if (padded < span) return variant.tooLongMarker;
  // Example: pads 1 and 1 around 5 give 7, dilation 2 over a 3-tap filter spans 2 x 2 + 1 = 5, and
  // stride 2 gives (7 - 5) / 2 + 1 = 2.
  return (padded - span) / window.stride[j] + 1;
}

Ume_ErrorHandle_t validateConvolution(const Ume_OpConfig_t& config, const ConvVariant& variant) {
  if (!checkOpType(config, variant.opType)) return kValidationFailed;
  const uint32_t spatialDims = variant.spatialDims;
  const uint32_t rank = spatialDims + 2;

  // The inputs are activation, filter and an optional bias, so the count is 2 or 3.
  const Ume_Tensor_t* activation = firstInput(config, {2, 3}, Rule::exactly(rank));
  if (activation == nullptr) return kValidationFailed;
  const Ume_Tensor_t* filter = nextInput(config, 1);
  if (filter == nullptr || !checkRank(*filter, Rule::exactly(rank))) return kValidationFailed;
  const std::vector<uint32_t> inDims = tensorDimensions(*activation);
  const std::vector<uint32_t> filterDims = tensorDimensions(*filter);
  const uint32_t channelIn = inDims[spatialDims + 1];
  const uint32_t filterChannelIn = filterDims[spatialDims];
  const uint32_t channelOut = filterDims[spatialDims + 1];
  if (variant.depthwise && !checkDepthwiseFilter(variant, filterChannelIn, channelOut, channelIn)) {
    return kValidationFailed;
  }
  // The bias, when given, is rank 1 of length channelOut, or of length 1 where the variant allows
  // it.
  if (!checkOptionalVectorInput(config, 2, channelOut, variant.biasMayBeOne, variant.biasMessage)) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  // The params are mandatory stride and pad_amount, then optional dilation, plus optional group
  // for the non-depthwise forms.
  if (!checkCount(config, variant.depthwise ? Rule{2, 3} : Rule{2, 3, 4})) return kValidationFailed;
  Window window;
  bool present = false;
  if (!readSpatialParam(config, variant, "stride", "Stride expected dimension %u but was %u.\n", true, &present,
                        window.stride)) {
    return kValidationFailed;
  }
  if (!readPadAmount(config, spatialDims, window.padBefore, window.padAfter)) return kValidationFailed;
  // This counts the two mandatory params. Each optional one adds 1 when found, and
  // checkFoundParams receives the total.
  uint32_t found = 2;
  if (!variant.depthwise) {
    const OptionalParam group = optionalScalarParam(config, "group", {U32});
    if (!group.passed) return kValidationFailed;
    if (group.present()) {
      window.groups = scalarAsUnsigned(*group.param);
      if (!checkValue(window.groups, Rule::atLeast(1))) return kValidationFailed;
      ++found;
    }
  }
  if (!readSpatialParam(config, variant, "dilation", "Dilation expected dimension %u but was %u.\n", false, &present,
                        window.dilation)) {
    return kValidationFailed;
  }
  if (present) ++found;
  if (!checkFoundParams(config, found)) return kValidationFailed;
  // Runs after the whole Param phase, so its messages follow every param's own steps.
  if (!variant.depthwise && !checkGroupChannels(variant, channelIn, filterChannelIn, channelOut, window.groups)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* output = singleOutput(config);
  if (output == nullptr || !checkRank(*output, Rule::exactly(rank))) return kValidationFailed;
  // Conv1d and Conv2d run no datatype step. The other forms differ only in which tensor the
  // message names first.
  if (variant.outputDatatype == OutputDatatypeStep::InputFirst && !checkSameDatatype(*activation, *output)) {
    return kValidationFailed;
  }
  if (variant.outputDatatype == OutputDatatypeStep::OutputFirst && !checkSameDatatype(*output, *activation)) {
    return kValidationFailed;
  }
  const std::vector<uint32_t> outDims = tensorDimensions(*output);
  for (uint32_t k = 0; k < rank; ++k) {
    // The 64-bit bound step runs for each spatial index before that index's 32-bit output
    // computation. Batch and channel out need no window.
    if (k >= 1 && k <= spatialDims && !windowFitsDimensions(k, inDims, filterDims, window)) return kValidationFailed;
    const uint32_t expected = expectedOutputDimension(variant, k, inDims, filterDims, window);
    // This rule is applied at every index, batch and channel out included, not only to the spatial
    // sizes.
    if (isInvalidSize(variant.invalid, expected)) {
      logValidationMessage(kLevelError,
                           "Invalid filter length at output index %u, filter is larger than padded output.\n", k);
      return kValidationFailed;
    }
    if (outDims[k] != expected) {
      logValidationMessage(kLevelError, "Incorrect output dimension at index %u. Expected %u but got %u.\n", k,
                           expected, outDims[k]);
      return kValidationFailed;
    }
  }
  return kValidationPassed;
}

}  // namespace

Ume_ErrorHandle_t validateConv1d(const Ume_OpConfig_t& config) { return validateConvolution(config, kConv1d); }
Ume_ErrorHandle_t validateConv2d(const Ume_OpConfig_t& config) { return validateConvolution(config, kConv2d); }
Ume_ErrorHandle_t validateConv3d(const Ume_OpConfig_t& config) { return validateConvolution(config, kConv3d); }
Ume_ErrorHandle_t validateDepthWiseConv1d(const Ume_OpConfig_t& config) {
  return validateConvolution(config, kDepthWiseConv1d);
}
Ume_ErrorHandle_t validateDepthWiseConv2d(const Ume_OpConfig_t& config) {
  return validateConvolution(config, kDepthWiseConv2d);
}

// Maps each op type name to its validator.
ValidatorTable convolutionValidators() {
  static constexpr ValidatorEntry kEntries[] = {
      {"Conv1d", validateConv1d},
      {"Conv2d", validateConv2d},
      {"Conv3d", validateConv3d},
      {"DepthWiseConv1d", validateDepthWiseConv1d},
      {"DepthWiseConv2d", validateDepthWiseConv2d},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core

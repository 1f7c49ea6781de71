/*
 * Validates the resize, region-of-interest and YUV-to-RGB op types, each registered by type name
 * in the table at the end. Each validator walks the config in the same order: inputs, then a param
 * phase that counts and range-checks the named params, then the single output. It logs each
 * mismatch and returns on the first failure. Shared bodies serve pairs of types: bilinear and
 * nearest-neighbour resize, RoiAlign and RoiPooling, and NV12 and NV21. Output checks compare
 * carried-over dimensions such as batch, channels, region count and features, and the YUV
 * validators also check a total element count.
 */
#include "Core/Validation/src/Operations/ResizeRoiYuvValidators.hpp"

#include <cstring>
#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// Batch (dimension 0) and channels (dimension `channelIndex`) carried over
// from in[0] to out[0].
bool checkBatchAndChannels(const std::vector<uint32_t>& in, const std::vector<uint32_t>& out, uint32_t channelIndex) {
  // Indexes without bounds checks, so both vectors need more than channelIndex entries; callers
  // reach here only after checking the output's rank.
  if (out[0] != in[0]) {
    logValidationMessage(kLevelError, "Incorrect batch output dimension at index 0. Expected %u but got %u", in[0],
                         out[0]);
    return false;
  }
  if (out[channelIndex] != in[channelIndex]) {
    logValidationMessage(kLevelError, "Incorrect output channel dimension at index %u. Expected %u but got %u",
                         channelIndex, in[channelIndex], out[channelIndex]);
    return false;
  }
  return true;
}

// An optional unsigned scalar with a value list; `value` keeps its default
// when absent.
bool readOptionalChoice(const Ume_OpConfig_t& config, const char* name, const Rule& values, OptionalParam* param,
                        uint32_t* found) {
  *param = optionalScalarParam(config, name, {U32});
  // A wrongly typed param fails the read. An absent one passes and leaves found unchanged, so
  // found counts only params actually supplied.
  if (!param->passed) return false;
  if (!param->present()) return true;
  ++*found;
  // Example: transformation_mode 4 is counted but refused, since only 0 to 3 are listed.
  return checkValue(scalarAsUnsigned(*param->param), values);
}

}  // namespace

Ume_ErrorHandle_t validateResizeBilinearOrNearest(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = firstInput(config, {1}, {4});
  if (in0 == nullptr) return kValidationFailed;

  beginPhase(kKindParam);
  // Up to two params, both optional booleans. checkFoundParams then compares how many were
  // recognised with how many were supplied, so an unknown name fails.
  if (!checkCount(config, {0, 1, 2})) return kValidationFailed;
  const OptionalParam alignCorners = optionalScalarParam(config, "align_corners", {B8});
  if (!alignCorners.passed) return kValidationFailed;
  const OptionalParam halfPixel = optionalScalarParam(config, "half_pixel_centers", {B8});
  if (!halfPixel.passed) return kValidationFailed;
  if (!checkFoundParams(config, (alignCorners.present() ? 1 : 0) + (halfPixel.present() ? 1 : 0))) {
    return kValidationFailed;
  }
  // Either flag alone, or both false, passes. Only both present and true is refused, which
  // checkValue sees as 0 against the allowed value 1.
  const bool both = alignCorners.present() && scalarAsBool(*alignCorners.param) && halfPixel.present() &&
                    scalarAsBool(*halfPixel.param);
  if (!checkValue(!both, 1)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {4}) || !checkSameDatatype(*in0, *out0)) return kValidationFailed;
  // Channels are the last of the four dimensions here, so height and width are free to change.
  return toStatus(checkBatchAndChannels(tensorDimensions(*in0), tensorDimensions(*out0), 3));
}

UME_FAMILY_MEMBER_VALIDATOR(ResizeBilinear, validateResizeBilinearOrNearest)
UME_FAMILY_MEMBER_VALIDATOR(ResizeNearestNeighbor, validateResizeBilinearOrNearest)

Ume_ErrorHandle_t validateResize(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Resize")) return kValidationFailed;
  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  // The output must share this rank, and its last dimension is taken as channels.
  const uint32_t rank = tensorRank(*in0);

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1, 2, 3, 4, 5})) return kValidationFailed;
  uint32_t found = 0;
  // found gathers every optional param recognised across the calls below, for the final comparison
  // with the number supplied.
  if (!countOptionalScalars(config, {"exclude_outside"}, {B8}, &found)) return kValidationFailed;
  OptionalParam transformation;
  OptionalParam interpolation;
  OptionalParam nearest;
  if (!readOptionalChoice(config, "transformation_mode", {0, 1, 2, 3}, &transformation, &found) ||
      !readOptionalChoice(config, "interpolation_mode", {0, 1, 2}, &interpolation, &found) ||
      !readOptionalChoice(config, "nearest_mode", {0, 1, 2, 3}, &nearest, &found)) {
    return kValidationFailed;
  }
  // An absent interpolation_mode counts as mode 0, so nearest_mode alone is accepted, while
  // interpolation_mode 1 with nearest_mode is refused.
  const uint32_t mode = interpolation.present() ? scalarAsUnsigned(*interpolation.param) : 0;
  if (nearest.present() && mode != 0) {
    logValidationMessage(kLevelError, "Param nearest_mode was provided when interpolation_mode is not set to Nearest");
    return kValidationFailed;
  }
  const OptionalParam cubic = optionalScalarParam(config, "cubic_coeff", {F32});
  if (!cubic.passed) return kValidationFailed;
  if (cubic.present()) {
    ++found;
    // cubic_coeff is refused only when interpolation_mode is present and not 2; with no
    // interpolation_mode it is accepted.
    if (interpolation.present() && mode != 2) {
      logValidationMessage(kLevelError, "Param cubic_coeff was provided when interpolation_mode is not set to Cubic");
      return kValidationFailed;
    }
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {rank}) || !checkSameDatatype(*out0, *in0)) return kValidationFailed;
  // rank - 1 makes the last dimension the channels: rank 4 compares index 3, rank 3 compares index
  // 2.
  return toStatus(checkBatchAndChannels(tensorDimensions(*in0), tensorDimensions(*out0), rank - 1));
}

Ume_ErrorHandle_t validateRoiAlignOrPooling(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = firstInput(config, {3}, {4});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, {2})) return kValidationFailed;
  // in[1] holds four values per region, so its first dimension is the region count that every
  // later check compares against.
  const std::vector<uint32_t> regions = tensorDimensions(*in1);
  if (regions[1] != 4) {
    logValidationMessage(kLevelError, "In[1] was %u at dimension 1, expected 4.\n", regions[1]);
    return kValidationFailed;
  }
  const uint32_t regionCount = regions[0];
  const Ume_Tensor_t* in2 = nextInput(config, 2);
  if (in2 == nullptr || !checkRank(*in2, {1})) return kValidationFailed;
  // A non-U32 in[2] only warns, but its length must still equal the region count.
  warnDatatype(*in2, {U32});
  if (tensorDimensions(*in2)[0] != regionCount) {
    logValidationMessage(kLevelError, "Num Rois is different between in[1] and in[2]. %u != %u.\n", regionCount,
                         tensorDimensions(*in2)[0]);
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  const bool isAlign = std::strcmp(opTypeName(config), "RoiAlign") == 0;
  // RoiAlign accepts up to four optional params beside img_size_ratio; RoiPooling accepts only the
  // ratio.
  if (!checkCount(config, isAlign ? Rule{1, 2, 3, 4, 5} : Rule{1})) return kValidationFailed;
  const Ume_Tensor_t* ratio = nextTensorParam(config, "img_size_ratio");
  if (ratio == nullptr || !checkDatatype(*ratio, {F32}) || !checkRank(*ratio, {1})) return kValidationFailed;
  if (tensorDimensions(*ratio)[0] != 2) {
    logValidationMessage(kLevelError, "Image size ratio had dimension %u but expected 2.\n",
                         tensorDimensions(*ratio)[0]);
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {4}) || !checkSameDatatype(*in0, *out0)) return kValidationFailed;
  const std::vector<uint32_t> dOut = tensorDimensions(*out0);
  // Output rows follow the regions and keep in[0]'s feature count; for example, 5 regions over a
  // [1,H,W,256] input need out[0] shaped [5,?,?,256].
  const uint32_t features = tensorDimensions(*in0)[3];
  if (dOut[3] != features) {
    logValidationMessage(kLevelError, "Num features differs between out[0] and in[0]. %u != %u.\n", dOut[3], features);
    return kValidationFailed;
  }
  if (dOut[0] != regionCount) {
    logValidationMessage(kLevelError, "Num Rois is different between inputs and out[0]. %u != %u.\n", regionCount,
                         dOut[0]);
    return kValidationFailed;
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateRoiPooling(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "RoiPooling")) return kValidationFailed;
  // The param count is settled before any input is looked at.
  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return kValidationFailed;
  return validateRoiAlignOrPooling(config);
}

Ume_ErrorHandle_t validateRoiAlign(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "RoiAlign")) return kValidationFailed;
  const Ume_ErrorHandle_t bodyStatus = validateRoiAlignOrPooling(config);
  // The shared body runs first, so the optional params are counted only after inputs, ratio and
  // output have passed.
  if (bodyStatus != kValidationPassed) return bodyStatus;
  beginPhase(kKindParam);
  // Starts at 1 for img_size_ratio, already read by the body. For example, the ratio plus
  // num_samples_x and aligned gives 3, which must equal the param count.
  uint32_t found = 1;
  if (!countOptionalScalars(config, {"num_samples_y", "num_samples_x"}, {I32}, &found) ||
      !countOptionalScalars(config, {"aligned", "allow_invalid_roi"}, {B8}, &found)) {
    return kValidationFailed;
  }
  if (found != numParams(config)) {
    logValidationMessage(kLevelError, "Wrong number of Parameters %u.\n", found);
    return kValidationFailed;
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateNvToRgb(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = firstInput(config, {1}, {2});
  if (in0 == nullptr) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Param_t* order = nextScalarParam(config, "output_order", {I32});
  // Only output_order values 0 and 1 pass.
  if (order == nullptr || !checkValue(scalarAsUnsigned(*order), {0, 1})) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {4})) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  const std::vector<uint32_t> dOut = tensorDimensions(*out0);
  if (dOut[0] != d0[0]) {
    logValidationMessage(kLevelError, "Output batch dimension %u does not match expected batch dimension %u", dOut[0],
                         d0[0]);
    return kValidationFailed;
  }
  // The output is channels-last with exactly three colour channels.
  if (dOut[3] != 3) {
    logValidationMessage(kLevelError, "Output has invalid dimension at index %u. Expected %u but got %u", 3u, 3u,
                         dOut[3]);
    return kValidationFailed;
  }
  // A YUV 4:2:0 frame holds 1.5 bytes per pixel, RGB 3: twice the input,
  // counted in 64 bits (in 32, a 2 GiB frame's double wrapped to a small
  // output).
  const uint64_t expectedCount = 2 * uint64_t{elementCount(*in0)};
  // Example: a 640×480 frame gives 460800 input elements, so out[0] must hold 921600, such as [1,
  // 480, 640, 3].
  const uint32_t outputCount = elementCount(*out0);
  if (outputCount != expectedCount) {
    logValidationMessage(kLevelError, "Incorrect total number of output dims. Expected %llu but got %u.\n",
                         static_cast<unsigned long long>(expectedCount), outputCount);
    return kValidationFailed;
  }
  return kValidationPassed;
}

// Both NV layouts share one body; the table below names the two validators these lines declare.
UME_FAMILY_MEMBER_VALIDATOR(Nv12ToRgb, validateNvToRgb)
UME_FAMILY_MEMBER_VALIDATOR(Nv21ToRgb, validateNvToRgb)

ValidatorTable resizeRoiYuvValidators() {
  // Maps each op type name to its validator; family members use their own named validators, not
  // the shared bodies.
  static constexpr ValidatorEntry kEntries[] = {
      {"Nv12ToRgb", validateNv12ToRgb},
      {"Nv21ToRgb", validateNv21ToRgb},
      {"Resize", validateResize},
      {"ResizeBilinear", validateResizeBilinear},
      {"ResizeNearestNeighbor", validateResizeNearestNeighbor},
      {"RoiAlign", validateRoiAlign},
      {"RoiPooling", validateRoiPooling},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core

/*
 * Checks the operands of seven detection and region-proposal op types against fixed shape,
 * datatype and count rules, and lists them in a table from name to validator. Each validator first
 * confirms the op type. It then works through its phases of inputs, params and outputs, in an
 * order that differs per op: it calls beginPhase, checks that phase's count with checkCount, and
 * fetches operands in order through helpers that return null or false when a rule is refused.
 * Dimensions read in an early phase are kept in locals and matched against operands of later
 * phases. Optional params are tallied in a found counter that is handed to checkFoundParams, and
 * any refused step returns kValidationFailed at once.
 */
#include "Core/Validation/src/Operations/DetectionProposalValidators.hpp"

#include <algorithm>
#include <vector>

#include "Core/Validation/src/Operations/OperandRows.hpp"
#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

// The input rules are: in[0] must be [N, 4], in[1] any [N, ·], in[2] an I32 vector of length N,
// and in[3] [B, 2]. out[0] copies in[1]'s shape and in[0]'s datatype.
Ume_ErrorHandle_t validateAxisAlignedBboxTransform(const Ume_OpConfig_t& config) {
  // Each validator refuses a config whose op type is not its own, before any operand is read.
  if (!checkOpType(config, "AxisAlignedBboxTransform")) return kValidationFailed;
  beginPhase(kKindInput);
  if (!checkCount(config, {4})) return kValidationFailed;
  const Ume_Tensor_t* in0 = rankedInput(config, 0, {2});
  if (in0 == nullptr ||
      !expectDim(dim(*in0, 1), 4, "Input[0] has incorrect dimension at idx 1. Expected 4 but got %u")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* in1 = rankedInput(config, 1, {2});
  if (in1 == nullptr ||
      !expectDims(dim(*in0, 0), dim(*in1, 0), "Input[0] has incorrect dimension at idx 0. Expected %u but got %u")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* in2 = rankedInput(config, 2, {1}, {I32});
  if (in2 == nullptr ||
      !expectDims(dim(*in0, 0), dim(*in2, 0), "Input[2] has incorrect dimension at idx 0. Expected %u but got %u")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* in3 = rankedInput(config, 3, {2});
  if (in3 == nullptr ||
      !expectDim(dim(*in3, 1), 2, "Input[3] has incorrect dimension at idx 1. Expected 2 but got %u")) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  // The weights param is the only one looked up here, so zero or one param is allowed, and found
  // records whether it was given.
  if (!checkCount(config, {0, 1})) return kValidationFailed;
  uint32_t found = 0;
  const OptionalTensorParam weights = optionalTensorParam(config, "weights");
  // passed false means the lookup itself was refused, which is distinct from the param simply
  // being absent.
  if (!weights.passed) return kValidationFailed;
  if (weights.present()) {
    ++found;
    if (!checkDatatype(*weights.tensor, {F32}) || !checkRank(*weights.tensor, {1}) ||
        !expectDim(dim(*weights.tensor, 0), 4,
                   "Weights param has incorrect dimension at idx 0. Expected 4 but got %u")) {
      return kValidationFailed;
    }
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  beginPhase(kKindOutput);
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  const Ume_Tensor_t* out0 = rankedOutput(config, 0, {2});
  if (out0 == nullptr || !checkSameDatatype(*out0, *in0) || !checkSameShape(*out0, *in1)) return kValidationFailed;
  // out[1] is optional, so a config with only out[0] passes at this point.
  if (optionalOutputAt(config, 1) == nullptr) return kValidationPassed;
  const Ume_Tensor_t* out1 = rankedOutput(config, 1, {1}, {I32});
  // out[1] is an I32 vector with one entry per row of in[3]; for example, in[3] of [2, 2] needs
  // out[1] of length 2.
  return toStatus(out1 != nullptr && expectDims(dim(*in3, 0), dim(*out1, 0),
                                                "Output[1] has incorrect dimension at idx 0. Expected %u but got %u"));
}

// in[0] must be [N, 5] and in[2] [B, 3]. in[1] may be any rank-2 tensor whose shape out[0] must
// copy. The fourth input is checked only when the count is 4 and a tensor sits at index 3.
Ume_ErrorHandle_t validateBboxTransform(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "BboxTransform")) return kValidationFailed;
  beginPhase(kKindInput);
  if (!checkCount(config, {3, 4})) return kValidationFailed;
  const Ume_Tensor_t* in0 = rankedInput(config, 0, {2});
  if (in0 == nullptr || !expectDim(dim(*in0, 1), 5, "In[0] has incorrect dims %u at index 1.\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* in1 = rankedInput(config, 1, {2});
  if (in1 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in2 = rankedInput(config, 2, {2});
  if (in2 == nullptr || !expectDim(dim(*in2, 1), 3, "In[2] has incorrect dims %u at index 1.\n")) {
    return kValidationFailed;
  }
  if (numInputs(config) == 4 && optionalInputAt(config, 3) != nullptr &&
      rankedInput(config, 3, {1}, {I32}) == nullptr) {
    return kValidationFailed;
  }

  // The outputs are checked before the params.
  beginPhase(kKindOutput);
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Tensor_t* out0 = rankedOutput(config, 0, {2});
  if (out0 == nullptr || !checkSameDatatype(*in0, *out0) || !checkSameShape(*in1, *out0)) return kValidationFailed;
  const Ume_Tensor_t* out1 = rankedOutput(config, 1, {1});
  if (out1 == nullptr) return kValidationFailed;
  // out[1] has one entry per row of in[2]; for example, in[2] of [4, 3] needs out[1] of [4].
  if (dim(*out1, 0) != dim(*in2, 0)) {
    return toStatus(refuse("Out[1] has incorrect dims %u expected to be %u", dim(*out1, 0), dim(*in2, 0)));
  }

  beginPhase(kKindParam);
  // weights is required and three optional params may follow, so one to four params are allowed.
  // found therefore starts at 1 for weights.
  if (!checkCount(config, {1, 2, 3, 4})) return kValidationFailed;
  const Ume_Tensor_t* weights = nextTensorParam(config, "weights");
  if (weights == nullptr || !checkDatatype(*weights, {F32}) || !checkRank(*weights, {1}) ||
      !expectDim(dim(*weights, 0), 4, "Weight has incorrect dims %u expected 4.\n")) {
    return kValidationFailed;
  }
  uint32_t found = 1;
  // Params are looked up in this fixed order: weights, apply_scale, angle_bounds,
  // angle_clip_threshold. countOptionalScalars raises found for each one that is present.
  if (!countOptionalScalars(config, {"apply_scale"}, {B8}, &found)) return kValidationFailed;
  const OptionalTensorParam angleBounds = optionalTensorParam(config, "angle_bounds");
  if (!angleBounds.passed) return kValidationFailed;
  if (angleBounds.present()) {
    ++found;
    if (!checkDatatype(*angleBounds.tensor, {I32}) || !checkRank(*angleBounds.tensor, {1}) ||
        !expectDim(dim(*angleBounds.tensor, 0), 2, "angleBounds has incorrect dims %u expected 2.\n")) {
      return kValidationFailed;
    }
  }
  if (!countOptionalScalars(config, {"angle_clip_threshold"}, {F32}, &found)) return kValidationFailed;
  return toStatus(checkFoundParams(config, found));
}

// in[0] is [R, 4·C] and in[1] is [R, C]; for example, C = 3 needs an in[0] width of 12. in[2] is
// an I32 vector of length R, and in[3] is an optional I32 vector.
Ume_ErrorHandle_t validateBoxWithNmsLimit(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "BoxWithNmsLimit")) return kValidationFailed;
  beginPhase(kKindInput);
  if (!checkCount(config, {3, 4})) return kValidationFailed;
  const Ume_Tensor_t* in0 = rankedInput(config, 0, {2});
  // in[1] is fetched only when in[0] succeeded, so one null test covers both.
  const Ume_Tensor_t* in1 = in0 != nullptr ? rankedInput(config, 1, {2}) : nullptr;
  if (in1 == nullptr) return kValidationFailed;
  if (dim(*in1, 0) != dim(*in0, 0)) {
    return toStatus(refuse("Input[0] and Input[1] have mismatching num_rois %u != %u.\n", dim(*in0, 0), dim(*in1, 0)));
  }
  // in[0]'s width must be four times in[1]'s width. The message divides in[0]'s width by 4 so that
  // both printed numbers are class counts.
  if (4 * dim(*in1, 1) != dim(*in0, 1)) {
    return toStatus(
        refuse("Input[0] and Input[1] have mismatching num_classes %u != %u.\n", dim(*in0, 1) / 4, dim(*in1, 1)));
  }
  const Ume_Tensor_t* in2 = rankedInput(config, 2, {1}, {I32});
  if (in2 == nullptr ||
      !expectDims(dim(*in0, 0), dim(*in2, 0), "Input[0] and Input[2] have mismatching num_rois %u != %u.\n")) {
    return kValidationFailed;
  }
  // in[3] is kept even when it is null, because the out[4] check below depends on whether it was
  // given.
  const Ume_Tensor_t* in3 = optionalInputAt(config, 3);
  if (in3 != nullptr && rankedInput(config, 3, {1}, {I32}) == nullptr) return kValidationFailed;

  // The outputs are checked before the params.
  beginPhase(kKindOutput);
  if (!checkCount(config, {4, 5, 6, 7})) return kValidationFailed;
  const Ume_Tensor_t* out0 = rankedOutput(config, 0, {2});
  if (out0 == nullptr || !checkSameDatatype(*out0, *in0) ||
      !expectDim(dim(*out0, 1), 4, "Output[0] has incorrect dimension at index 1 %u != 4.")) {
    return kValidationFailed;
  }
  // out[0], out[1], out[2], out[3] and a present out[5] all share this row count.
  const uint32_t outputRois = dim(*out0, 0);
  const Ume_Tensor_t* out1 = rankedOutput(config, 1, {1});
  if (out1 == nullptr ||
      !expectDims(outputRois, dim(*out1, 0), "Output[0] and Output[1] have mismatching num_output_rois %u != %u.\n") ||
      !checkSameDatatype(*out1, *in1)) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* out2 = rankedOutput(config, 2, {1}, {I32});
  if (out2 == nullptr ||
      !expectDims(outputRois, dim(*out2, 0), "Output[0] and Output[2] have mismatching num_output_rois %u != %u.\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* out3 = rankedOutput(config, 3, {1}, {I32});
  if (out3 == nullptr ||
      !expectDims(outputRois, dim(*out3, 0), "Output[0] and Output[3] have mismatching num_output_rois %u != %u.\n")) {
    return kValidationFailed;
  }
  // Outputs 4, 5 and 6 are optional, and each is checked only when a tensor is present at its
  // index.
  if (optionalOutputAt(config, 4) != nullptr) {
    const Ume_Tensor_t* out4 = rankedOutput(config, 4, {1}, {I32});
    if (out4 == nullptr) return kValidationFailed;
    // The batch count comes from in[3]; without it there is nothing to hold
    // out[4] against, so the config is refused.
    if (in3 == nullptr) return toStatus(refuseMissing());
    // out[4] has one entry per entry of in[3].
    if (!expectDims(dim(*in3, 0), dim(*out4, 0), "Input[3] and Output[4] have mismatching batch %u != %u.\n")) {
      return kValidationFailed;
    }
  }
  if (optionalOutputAt(config, 5) != nullptr) {
    const Ume_Tensor_t* out5 = rankedOutput(config, 5, {1}, {I32});
    if (out5 == nullptr || !expectDims(outputRois, dim(*out5, 0),
                                       "Output[0] and Output[5] have mismatching num_output_rois %u != %u.\n")) {
      return kValidationFailed;
    }
  }
  // out[6] has one entry per column of in[1], that is, per class.
  if (optionalOutputAt(config, 6) != nullptr) {
    const Ume_Tensor_t* out6 = rankedOutput(config, 6, {1}, {I32});
    if (out6 == nullptr ||
        !expectDims(dim(*in1, 1), dim(*out6, 0), "Input[1] and Output[4] have mismatching num_classes %u != %u.\n")) {
      return kValidationFailed;
    }
  }

  beginPhase(kKindParam);
  // Four params are required and two optional scalars may be added, giving four to six.
  if (!checkCount(config, {4, 5, 6})) return kValidationFailed;
  const Ume_Param_t* method = nextScalarParam(config, "nms_kernel_method", {I32});
  // nms_kernel_method only accepts the values 0, 1 and 2.
  if (method == nullptr || !checkValue(scalarAsUnsigned(*method), {0, 1, 2})) return kValidationFailed;
  if (nextScalarParam(config, "nms_score_threshold", {F32}) == nullptr) return kValidationFailed;
  // found starts at 4 for the required nms_kernel_method, nms_score_threshold, iou_threshold and
  // sigma. The last two are looked up after the optional score_threshold and pre_nms_limit, so
  // this lookup order matters.
  uint32_t found = 4;
  if (!countOptionalScalars(config, {"score_threshold"}, {F32}, &found) ||
      !countOptionalScalars(config, {"pre_nms_limit"}, {I32}, &found) ||
      nextScalarParam(config, "iou_threshold", {F32}) == nullptr ||
      nextScalarParam(config, "sigma", {F32}) == nullptr) {
    return kValidationFailed;
  }
  return toStatus(checkFoundParams(config, found));
}

namespace {

// An optional level param in [low, high]; `level` keeps its default when
// absent. `given` tells whether it was present.
bool readLevel(const Ume_OpConfig_t& config, const char* name, uint32_t low, uint32_t high, uint32_t* level,
               bool* given, uint32_t* found) {
  // When the lookup succeeds but the param is absent, the function returns true and leaves *level
  // and *found unchanged, so the caller's default stands.
  const OptionalParam param = optionalScalarParam(config, name, {U32});
  *given = param.present();
  if (!param.passed) return false;
  if (!param.present()) return true;
  // found counts the param even when its value then falls outside [low, high].
  ++*found;
  *level = scalarAsUnsigned(*param.param);
  // For example, with low 2 and high 6, a value of 7 is refused and 6 passes.
  return checkValue(*level, Rule::between(low, high));
}

}  // namespace

// Params are checked first here because the level range decides how many RoI and probability
// inputs must be present.
Ume_ErrorHandle_t validateCollectRpnProposals(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "CollectRpnProposals")) return kValidationFailed;
  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1, 2, 3})) return kValidationFailed;
  uint32_t found = 0;
  uint32_t minLevel = 2;
  uint32_t maxLevel = 6;
  bool given = false;
  // Both calls write the same given flag, so it ends up telling only whether rpn_max_level was
  // present. That is enough: the default max of 6 is the top of the allowed range, so only a given
  // max can fall below min.
  if (!readLevel(config, "rpn_min_level", 2, 6, &minLevel, &given, &found) ||
      !readLevel(config, "rpn_max_level", 2, 6, &maxLevel, &given, &found)) {
    return kValidationFailed;
  }
  if (given && maxLevel < minLevel) {
    return toStatus(
        refuse("Invalid rpn_max_level. Expected rpn_max_level %u >= rpn_min_level %u.\n", maxLevel, minLevel));
  }
  const OptionalParam postNmsTop = optionalScalarParam(config, "post_nms_top", {U32});
  if (!postNmsTop.passed) return kValidationFailed;
  // When post_nms_top is absent, the output row count is capped at 2000.
  uint32_t limit = 2000;
  if (postNmsTop.present()) {
    ++found;
    limit = scalarAsUnsigned(*postNmsTop.param);
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  beginPhase(kKindInput);
  // Even input totals from 2 to 10 are allowed. The level range then fixes how many of them must
  // be RoI inputs and how many probability inputs.
  if (!checkCount(config, {2, 4, 6, 8, 10})) return kValidationFailed;
  const Ume_Tensor_t* in0 = rankedInput(config, 0, {2});
  if (in0 == nullptr ||
      !expectDim(dim(*in0, 1), 5, "Incorrect input[0] dimension at index 1. Expected 5 but got %u.\n")) {
    return kValidationFailed;
  }
  static const char* const kRoiWidthMessages[] = {nullptr,
                                                  "Incorrect input[1] dimension at index 1. Expected 5 but got %u.\n",
                                                  "Incorrect input[2] dimension at index 1. Expected 5 but got %u.\n",
                                                  "Incorrect input[3] dimension at index 1. Expected 5 but got %u.\n",
                                                  "Incorrect input[4] dimension at index 1. Expected 5 but got %u.\n"};
  // total sums the rows of in[0] and of every present RoI input, and later bounds out[0]'s row
  // count.
  uint32_t total = dim(*in0, 0);
  uint32_t roiInputs = 0;
  // Indices 1 to 4 may each be absent. Each present one must be [M, 5] with in[0]'s datatype.
  for (uint32_t k = 1; k <= 4; ++k) {
    if (optionalInputAt(config, k) == nullptr) continue;
    const Ume_Tensor_t* roi = rankedInput(config, k, {2});
    if (roi == nullptr || !expectDim(dim(*roi, 1), 5, kRoiWidthMessages[k]) || !checkSameDatatype(*in0, *roi)) {
      return kValidationFailed;
    }
    total += dim(*roi, 0);
    ++roiInputs;
  }
  // With the defaults of 2 and 6, four RoI inputs are required; with min 3 and max 4, exactly one
  // is.
  if (roiInputs != maxLevel - minLevel) {
    return toStatus(refuse("Invalid number of RoI inputs %u. Expected rpn_max_level %u - rpn_min_level %u.\n",
                           roiInputs, maxLevel, minLevel));
  }
  // in[5] is mandatory even where the count stops short of it.
  const Ume_Tensor_t* in5 = rankedInput(config, 5, {1});
  if (in5 == nullptr ||
      !expectDims(dim(*in0, 0), dim(*in5, 0), "Incorrect input[5] dimension at index 0. Expected %u but got %u.\n")) {
    return kValidationFailed;
  }
  static const char* const kProbabilityMessages[] = {
      "Incorrect input[6] dimension at index 0. Expected %u but got %u.\n",
      "Incorrect input[7] dimension at index 0. Expected %u but got %u.\n",
      "Incorrect input[8] dimension at index 0. Expected %u but got %u.\n",
      "Incorrect input[9] dimension at index 0. Expected %u but got %u.\n"};
  uint32_t probabilityInputs = 0;
  // Indices 6 to 9 are probability vectors of in[5]'s datatype. Each is paired with the RoI input
  // five places lower and must match its row count when that input is present.
  for (uint32_t k = 6; k <= 9; ++k) {
    if (optionalInputAt(config, k) == nullptr) continue;
    const Ume_Tensor_t* probability = rankedInput(config, k, {1});
    if (probability == nullptr || !checkSameDatatype(*in5, *probability)) return kValidationFailed;
    const Ume_Tensor_t* roi = optionalInputAt(config, k - 5);
    if (roi != nullptr && !expectDims(dim(*roi, 0), dim(*probability, 0), kProbabilityMessages[k - 6])) {
      return kValidationFailed;
    }
    ++probabilityInputs;
  }
  // The probability vectors must number the same level difference as the RoI inputs.
  if (probabilityInputs != maxLevel - minLevel) {
    return toStatus(
        refuse("Invalid number of RoI probability inputs %u. Expected rpn_max_level %u - rpn_min_level %u.\n",
               probabilityInputs, maxLevel, minLevel));
  }

  beginPhase(kKindOutput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* out0 = rankedOutput(config, 0, {2});
  // out[0] must be [min(total, limit), 5]. For example, 100 rows in in[0] plus four RoI inputs of
  // 600 rows gives a total of 2500, so under the default limit out[0] must have 2000 rows.
  return toStatus(out0 != nullptr &&
                  expectDims(std::min(total, limit), dim(*out0, 0),
                             "Incorrect output[0] dimension at index 0. Expected %u but got %u.\n") &&
                  expectDim(dim(*out0, 1), 5, "Incorrect output[0] dimension at index 1. Expected 5 but got %u.\n"));
}

// in[0] is [B, A, C], in[1] is [B, ·, 4] and in[2] is [B·A, 4]. For example, in[0] of [2, 100, 21]
// needs in[2] to have 200 rows.
Ume_ErrorHandle_t validateDetectionOutput(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "DetectionOutput")) return kValidationFailed;
  beginPhase(kKindInput);
  if (!checkCount(config, {3})) return kValidationFailed;
  const Ume_Tensor_t* in0 = rankedInput(config, 0, {3});
  const Ume_Tensor_t* in1 = in0 != nullptr ? rankedInput(config, 1, {3}) : nullptr;
  if (in1 == nullptr ||
      !expectDims(dim(*in0, 0), dim(*in1, 0), "Batch is not the same between in[0] and in[1]. %u != %u.\n") ||
      !expectDim(dim(*in1, 2), 4, "in[1] final dimension was %u but expected 4.\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* in2 = rankedInput(config, 2, {2});
  if (in2 == nullptr ||
      !expectDims(dim(*in0, 0) * dim(*in0, 1), dim(*in2, 0),
                  "Num anchors is not the same between in[1] and in[2]. %u != %u.\n") ||
      !expectDim(dim(*in2, 1), 4, "in[2] final dimension was %u but expected 4.\n")) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  // Three params are required and up to seven optional ones may follow, giving 3 to 10.
  if (!checkCount(config, Rule::between(3, 10))) return kValidationFailed;
  const Ume_Tensor_t* factors = nextTensorParam(config, "delta_scaling_factors");
  if (factors == nullptr || !checkDatatype(*factors, {F32}) || !checkRank(*factors, {1}) ||
      !expectDim(dim(*factors, 0), 4, "Delta scaling factors final dimension was %u but expected 4.\n") ||
      nextScalarParam(config, "confidence_threshold", {F32}) == nullptr ||
      nextScalarParam(config, "iou_threshold", {F32}) == nullptr) {
    return kValidationFailed;
  }
  uint32_t found = 3;
  const OptionalParam nmsType = optionalScalarParam(config, "nms_type", {U32});
  if (!nmsType.passed) return kValidationFailed;
  if (nmsType.present()) {
    ++found;
    // nms_type only accepts the values 0 and 1.
    if (!checkValue(scalarAsUnsigned(*nmsType.param), {0, 1})) return kValidationFailed;
  }
  if (!countOptionalScalars(config, {"background_class_idx"}, {U32}, &found) ||
      !countOptionalScalars(config, {"use_bg_in_nms", "output_background"}, {B8}, &found)) {
    return kValidationFailed;
  }
  const OptionalParam shareLocation = optionalScalarParam(config, "share_location", {B8});
  if (!shareLocation.passed) return kValidationFailed;
  if (shareLocation.present()) ++found;
  // An absent share_location counts as true.
  const bool shared = !shareLocation.present() || scalarAsBool(*shareLocation.param);
  // in[1]'s dimension 1 must equal in[0]'s dimension 1 when shared, and that times in[0]'s
  // dimension 2 when not. For example, in[0] of [2, 100, 21] needs 100 when shared and 2100 when
  // not.
  const uint32_t expectedBoxes = shared ? dim(*in0, 1) : dim(*in0, 1) * dim(*in0, 2);
  if (dim(*in1, 1) != expectedBoxes) {
    return toStatus(refuse("Num boxes %u was not expected value %u.\n", dim(*in1, 1), expectedBoxes));
  }
  // nms_eta and detection_limit are looked up after share_location, which keeps the param order
  // fixed.
  if (!countOptionalScalars(config, {"nms_eta"}, {F32}, &found) ||
      !countOptionalScalars(config, {"detection_limit"}, {I32}, &found) || !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  beginPhase(kKindOutput);
  if (!checkCount(config, {4})) return kValidationFailed;
  // Every output leads with in[0]'s batch B, and out[1] and out[2] also share out[0]'s second
  // dimension.
  const uint32_t batch = dim(*in0, 0);
  const Ume_Tensor_t* out0 = rankedOutput(config, 0, {2});
  if (out0 == nullptr || !checkSameDatatype(*in0, *out0) ||
      !expectDims(batch, dim(*out0, 0), "Batch is not the same between in[0] and out[0]. %u != %u.\n")) {
    return kValidationFailed;
  }
  const uint32_t detections = dim(*out0, 1);
  const Ume_Tensor_t* out1 = rankedOutput(config, 1, {3}, {F32});
  if (out1 == nullptr ||
      !expectDims(batch, dim(*out1, 0), "Batch is not the same between in[0] and out[1]. %u != %u.\n") ||
      !expectDims(detections, dim(*out1, 1),
                  "Max num detections is not the same between out[0] and out[1]. %u != %u.\n") ||
      !expectDim(dim(*out1, 2), 4, "out[1] final dimension was %u but expected 4.\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* out2 = rankedOutput(config, 2, {2}, {I32});
  if (out2 == nullptr ||
      !expectDims(batch, dim(*out2, 0), "Batch is not the same between in[0] and out[2]. %u != %u.\n") ||
      !expectDims(detections, dim(*out2, 1),
                  "Max num detections is not the same between out[0] and out[2]. %u != %u.\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* out3 = rankedOutput(config, 3, {1}, {U32});
  return toStatus(out3 != nullptr &&
                  expectDims(batch, dim(*out3, 0), "Batch is not the same between in[0] and out[3]. %u != %u.\n"));
}

// Inputs come first here because the RoI row count sizes out[0].
Ume_ErrorHandle_t validateDistributeFpnProposals(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "DistributeFpnProposals")) return kValidationFailed;
  beginPhase(kKindInput);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Tensor_t* in0 = rankedInput(config, 0, {2});
  if (in0 == nullptr ||
      !expectDim(dim(*in0, 1), 5, "Incorrect input[0] dimension at index 1. Expected 5 but got %u.\n")) {
    return kValidationFailed;
  }
  // roiCount sets out[0]'s length and the number of restore indices scanned below.
  const uint32_t roiCount = dim(*in0, 0);

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1, 2, 3, 4})) return kValidationFailed;
  uint32_t found = 0;
  uint32_t minLevel = 2;
  uint32_t maxLevel = 5;
  bool given = false;
  // As in CollectRpnProposals, given ends up telling only whether roi_max_level was present. Its
  // default of 5 tops the range, so only a given max can fall below min.
  if (!readLevel(config, "roi_min_level", 2, 5, &minLevel, &given, &found) ||
      !readLevel(config, "roi_max_level", 2, 5, &maxLevel, &given, &found)) {
    return kValidationFailed;
  }
  if (given && maxLevel < minLevel) {
    return toStatus(
        refuse("Invalid rpn_max_level. Expected roi_max_level %u >= roi_min_level %u.\n", maxLevel, minLevel));
  }
  if (!countOptionalScalars(config, {"roi_canonical_scale", "roi_canonical_level"}, {U32}, &found) ||
      !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  beginPhase(kKindOutput);
  // The outputs are a restore-index vector, the first level output, and one more output per level
  // step, so the defaults of 2 and 5 need five outputs.
  if (!checkCount(config, {maxLevel - minLevel + 2})) return kValidationFailed;
  const Ume_Tensor_t* out0 = rankedOutput(config, 0, {1}, {I32, U32});
  if (out0 == nullptr ||
      !expectDims(roiCount, dim(*out0, 0), "Incorrect output[0] dimension at index 0. Expected %u but got %u.\n")) {
    return kValidationFailed;
  }
  const uint8_t* restoreIndices = nullptr;
  // The byte length is computed in 64 bits at four bytes per RoI. When restoreIndices comes back
  // null, the value scan below is skipped.
  if (!readOptionalOperandData(*out0, static_cast<uint64_t>(roiCount) * sizeof(uint32_t), &restoreIndices)) {
    return kValidationFailed;
  }
  if (restoreIndices != nullptr) {
    const uint32_t bound = (maxLevel * minLevel + 1) * roiCount - 1;
    for (uint32_t i = 0; i < roiCount; ++i) {
      const uint32_t value = loadWord(restoreIndices, i);
      if (value >= bound) {
        return toStatus(refuse("Output[0] value %u at index %u is out of range. Expected to be in range [0, %u].\n",
                               value, i, bound - 1));
      }
    }
  }
  static const char* const kLevelWidthMessages[] = {
      nullptr, "Incorrect Output[1] dimension at index 1. Expected 5 but got %u.\n",
      "Incorrect Output[2] dimension at index 1. Expected 5 but got %u.\n",
      "Incorrect Output[3] dimension at index 1. Expected 5 but got %u.\n",
      "Incorrect Output[4] dimension at index 1. Expected 5 but got %u.\n"};
  // out[1] is required. Outputs 2 to 4 are optional, and each must be [M, 5] with out[1]'s
  // datatype.
  const Ume_Tensor_t* out1 = rankedOutput(config, 1, {2});
  if (out1 == nullptr || !expectDim(dim(*out1, 1), 5, kLevelWidthMessages[1])) return kValidationFailed;
  uint32_t levelOutputs = 0;
  for (uint32_t k = 2; k <= 4; ++k) {
    if (optionalOutputAt(config, k) == nullptr) continue;
    const Ume_Tensor_t* level = rankedOutput(config, k, {2});
    if (level == nullptr || !expectDim(dim(*level, 1), 5, kLevelWidthMessages[k]) ||
        !checkSameDatatype(*out1, *level)) {
      return kValidationFailed;
    }
    ++levelOutputs;
  }
  // For example, min 2 and max 5 need three of outputs 2 to 4, while min 3 and max 3 need none.
  if (levelOutputs != maxLevel - minLevel) {
    return toStatus(refuse("Invalid number of RoI FPN outputs %u. Expected rpn_max_level %u - rpn_min_level %u.\n",
                           levelOutputs, maxLevel, minLevel));
  }
  return kValidationPassed;
}

// in[0] is [d0, d1, d2, A], and in[1] must match it except for a last dimension of 4·A. For
// example, in[0] of [1, 8, 8, 3] needs in[1] of [1, 8, 8, 12].
Ume_ErrorHandle_t validateGenerateProposals(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "GenerateProposals")) return kValidationFailed;
  beginPhase(kKindInput);
  if (!checkCount(config, {4})) return kValidationFailed;
  const Ume_Tensor_t* in0 = rankedInput(config, 0, {4});
  const Ume_Tensor_t* in1 = in0 != nullptr ? rankedInput(config, 1, {4}) : nullptr;
  if (in1 == nullptr) return kValidationFailed;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t expected = k == 3 ? 4 * dim(*in0, 3) : dim(*in0, k);
    if (dim(*in1, k) != expected) {
      return toStatus(
          refuse("Incorrect in[1] dimension at index %u. Expected %u but got %u.\n", k, expected, dim(*in1, k)));
    }
  }
  // in[2] has one row of four per A, and in[3] has one row of two per batch entry, in in[2]'s
  // datatype.
  const Ume_Tensor_t* in2 = rankedInput(config, 2, {2});
  if (in2 == nullptr || !checkSameDatatype(*in0, *in2) ||
      !expectDims(dim(*in0, 3), dim(*in2, 0), "Num anchors does not match between in[0] and in[2]. %u != %u.\n") ||
      !expectDim(dim(*in2, 1), 4, "Incorrect in[2] dimension at index 1. Expected 4 but got %u.\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* in3 = rankedInput(config, 3, {2});
  if (in3 == nullptr || !checkSameDatatype(*in3, *in2) ||
      !expectDims(dim(*in0, 0), dim(*in3, 0), "Batch does not match between in[0] and in[3]. %u != %u.\n") ||
      !expectDim(dim(*in3, 1), 2, "Incorrect in[3] dimension at index 1. Expected 2 but got %u.\n")) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  // img_size_ratio and iou_threshold are required and four optional scalars may be added, giving 2
  // to 6. iou_threshold is looked up between pre_nms_limit/post_nms_limit and bbox_xform_clip.
  if (!checkCount(config, {2, 3, 4, 5, 6})) return kValidationFailed;
  const Ume_Tensor_t* ratio = nextTensorParam(config, "img_size_ratio");
  if (ratio == nullptr || !checkDatatype(*ratio, {F32}) || !checkRank(*ratio, {1})) return kValidationFailed;
  uint32_t found = 2;
  if (!countOptionalScalars(config, {"min_size"}, {F32}, &found) ||
      !countOptionalScalars(config, {"pre_nms_limit", "post_nms_limit"}, {U32}, &found) ||
      nextScalarParam(config, "iou_threshold", {F32}) == nullptr ||
      !countOptionalScalars(config, {"bbox_xform_clip"}, {B8}, &found) || !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  beginPhase(kKindOutput);
  if (!checkCount(config, {3})) return kValidationFailed;
  // out[0]'s length K fixes the rest: out[1] must be [K, 4] in in[3]'s datatype, and out[2] an I32
  // vector of length K.
  const Ume_Tensor_t* out0 = rankedOutput(config, 0, {1});
  if (out0 == nullptr || !checkSameDatatype(*in0, *out0)) return kValidationFailed;
  const Ume_Tensor_t* out1 = rankedOutput(config, 1, {2});
  if (out1 == nullptr || !checkSameDatatype(*in3, *out1) ||
      !expectDims(dim(*out0, 0), dim(*out1, 0), "Num boxes does not match between out[0] and out[1]. %u != %u.\n") ||
      !expectDim(dim(*out1, 1), 4, "Incorrect out[1] dimension at index 1. Expected 4 but got %u.\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* out2 = rankedOutput(config, 2, {1}, {I32});
  return toStatus(out2 != nullptr && expectDims(dim(*out0, 0), dim(*out2, 0),
                                                "Num boxes does not match between out[0] and out[2]. %u != %u.\n"));
}

// Maps each op type name to its validator. Each name matches the one that validator checks with
// checkOpType.
ValidatorTable detectionProposalValidators() {
  static constexpr ValidatorEntry kEntries[] = {
      {"AxisAlignedBboxTransform", validateAxisAlignedBboxTransform},
      {"BboxTransform", validateBboxTransform},
      {"BoxWithNmsLimit", validateBoxWithNmsLimit},
      {"CollectRpnProposals", validateCollectRpnProposals},
      {"DetectionOutput", validateDetectionOutput},
      {"DistributeFpnProposals", validateDistributeFpnProposals},
      {"GenerateProposals", validateGenerateProposals},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core

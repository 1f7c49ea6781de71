/*
 * Validates five normalization op types and returns them as a table keyed by op type name. Shared
 * helpers do two jobs. They check per-channel vector inputs against in[0]'s last dimension, and
 * they read optional scalar params, counting each one present in found for checkFoundParams.
 * GroupNorm, InstanceNorm and Lrn check inputs, then call beginPhase(kKindParam) and check params,
 * then check the output against in[0]. Batchnorm has no param phase. MaskedSoftmax reads its mode
 * param first, because compressed mode changes how in[0] and in[1] are checked.
 */
#include "Core/Validation/src/Operations/NormalizationValidators.hpp"

#include <vector>

#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// Takes the last dim as the channel count. A rank-0 tensor gives 0 instead of reading from an
// empty vector.
uint32_t lastDimension(const Ume_Tensor_t& tensor) {
  const std::vector<uint32_t> dims = tensorDimensions(tensor);
  return dims.empty() ? 0 : dims.back();
}

// A per-channel vector operand: rank 1 with `channels` entries (or 1 where
// `broadcastable`). The mismatch message takes (channels, actual) or no
// arguments when `printsSizes` is false.
bool checkChannelVector(const Ume_Tensor_t& tensor, uint32_t channels, bool broadcastable, const char* mismatch,
                        bool printsSizes) {
  if (!checkRank(tensor, {1})) return false;
  const uint32_t length = tensorDimensions(tensor)[0];
  // With broadcastable set, a length of 1 also passes. For example, 64 channels accept a length of
  // 64 or 1.
  if (length == channels || (broadcastable && length == 1)) return true;
  if (printsSizes) {
    logValidationMessage(kLevelError, mismatch, channels, length);
  } else {
    // Messages without sizes go through "%s", so they are printed as given and not read as a
    // format string.
    logValidationMessage(kLevelError, "%s", mismatch);
  }
  return false;
}

// The per-channel vectors in[1] and in[2], each with its own mismatch
// message; those from `firstOptional` on are skipped when absent.
bool checkChannelVectorInputs(const Ume_OpConfig_t& config, uint32_t firstOptional, uint32_t channels,
                              bool broadcastable, const char* const (&mismatch)[2], bool printsSizes) {
  for (uint32_t position = 1; position <= 2; ++position) {
    // firstOptional 2 makes in[1] required and in[2] optional, and 1 makes both optional. A
    // required vector that is missing fails when nextInput yields null.
    if (position >= firstOptional && optionalInputAt(config, position) == nullptr) continue;
    const Ume_Tensor_t* vector = nextInput(config, position);
    if (vector == nullptr ||
        !checkChannelVector(*vector, channels, broadcastable, mismatch[position - 1], printsSizes)) {
      return false;
    }
  }
  return true;
}

// An optional scalar param with an optional list of allowed values; counts
// toward `found` when present.
bool checkOptionalScalar(const Ume_OpConfig_t& config, const char* name, uint32_t dataType, const Rule* allowed,
                         uint32_t* found, const Ume_Param_t** param = nullptr) {
  const OptionalParam optional = optionalScalarParam(config, name, {dataType});
  // The out-param is written before the passed check. The callers here read it only after the
  // check succeeds.
  if (param != nullptr) *param = optional.param;
  if (!optional.passed) return false;
  if (!optional.present()) return true;
  // found counts a present param even when its value then fails the allowed list. Allowed values
  // are compared as unsigned, so the lists here are used only for U32 params.
  ++*found;
  return allowed == nullptr || checkValue(scalarAsUnsigned(*optional.param), *allowed);
}

}  // namespace

Ume_ErrorHandle_t validateBatchnorm(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Batchnorm")) return kValidationFailed;

  // Batchnorm takes 2 or 3 inputs. in[1] is required and in[2] is optional, and each must be a
  // rank-1 vector with exactly in[0]'s channel count.
  const Ume_Tensor_t* in0 = firstInput(config, {2, 3});
  if (in0 == nullptr) return kValidationFailed;
  static const char* const kChannelMismatch[] = {
      "Mismatching channel dimension in[0] and in[1]: %u != %u",
      "Mismatching channel dimension in[0] and in[2]: %u != %u",
  };
  if (!checkChannelVectorInputs(config, 2, lastDimension(*in0), false, kChannelMismatch, true)) {
    return kValidationFailed;
  }

  return toStatus(checkOutputLikeInput(config, *in0, NamedFirst::Input));
}

Ume_ErrorHandle_t validateGroupNorm(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "GroupNorm")) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, {1, 2, 3});
  if (in0 == nullptr) return kValidationFailed;
  const uint32_t channels = lastDimension(*in0);
  const uint32_t rank = tensorRank(*in0);
  static const char* const kAffineMismatch[] = {
      "Input[1] (Gamma) has incorrect shape. Expected %u but got %u.\n",
      "Input[2] (Beta) has incorrect shape. Expected %u but got %u.\n",
  };
  // GroupNorm accepts 1 to 3 inputs, so gamma and beta may both be left out.
  if (!checkChannelVectorInputs(config, 1, channels, false, kAffineMismatch, true)) return kValidationFailed;

  beginPhase(kKindParam);
  // Exactly two params, epsilon then group, and both are required.
  if (!checkCount(config, {2})) return kValidationFailed;
  if (nextScalarParam(config, "epsilon", {F32}) == nullptr) return kValidationFailed;
  const Ume_Param_t* group = nextScalarParam(config, "group", {U32});
  if (group == nullptr) return kValidationFailed;
  const uint32_t groups = scalarAsUnsigned(*group);
  if (!checkValue(groups != 0, 0) || !checkFoundParams(config, 2)) return kValidationFailed;
  // Channels must split evenly across the groups. For example, 32 channels with 8 groups gives 4
  // per group and passes, while 30 with 8 leaves 6 over and fails. The message reports rank - 1 as
  // the channel axis.
  if (channels % groups != 0) {
    logValidationMessage(kLevelError, "Input[0] channel dimension %u at idx %u is not divisible by groups %u.\n",
                         channels, rank - 1, groups);
    return kValidationFailed;
  }

  return toStatus(checkOutputLikeInput(config, *in0, NamedFirst::Output));
}

Ume_ErrorHandle_t validateInstanceNorm(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "InstanceNorm")) return kValidationFailed;

  // in[0] must have rank 3 or more. Its in[1] and in[2] may have length 1 to broadcast over the
  // channels.
  const Ume_Tensor_t* in0 = firstInput(config, {2, 3}, Rule::atLeast(3));
  if (in0 == nullptr) return kValidationFailed;
  static const char* const kChannelMismatch[] = {
      "Channel does not match between in[0] and in[1].\n",
      "Channel does not match between in[0] and in[2].\n",
  };
  if (!checkChannelVectorInputs(config, 2, lastDimension(*in0), true, kChannelMismatch, false)) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1, 2, 3, 4})) return kValidationFailed;
  // All four params are optional, so found alone tells checkFoundParams how many were recognised.
  // mode must be 0 or 1, and region 0, 1 or 2.
  uint32_t found = 0;
  const Rule modes{0, 1};
  const Rule regions{0, 1, 2};
  if (!checkOptionalScalar(config, "epsilon", F32, nullptr, &found) ||
      !checkOptionalScalar(config, "mode", U32, &modes, &found) ||
      !checkOptionalScalar(config, "normalize_variance", B8, nullptr, &found) ||
      !checkOptionalScalar(config, "region", U32, &regions, &found) || !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  return toStatus(checkOutputLikeInput(config, *in0, NamedFirst::Output));
}

Ume_ErrorHandle_t validateLrn(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Lrn")) return kValidationFailed;

  const Ume_Tensor_t* in0 = singleInput(config);
  if (in0 == nullptr) return kValidationFailed;
  const uint32_t rank = tensorRank(*in0);

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2, 3, 4, 5})) return kValidationFailed;
  uint32_t found = 0;
  if (!checkOptionalScalar(config, "alpha", F32, nullptr, &found) ||
      !checkOptionalScalar(config, "beta", F32, nullptr, &found) ||
      !checkOptionalScalar(config, "bias", F32, nullptr, &found)) {
    return kValidationFailed;
  }
  // radius is the one required param and is read after the three optional F32 params.
  const Ume_Param_t* radius = nextScalarParam(config, "radius", {I32});
  if (radius == nullptr) return kValidationFailed;
  ++found;
  // A negative radius has no window (a radius past the channels or the
  // spatial extent just covers all of them).
  const auto radiusValue = static_cast<int32_t>(scalarAsUnsigned(*radius));
  // The I32 value is read through scalarAsUnsigned and cast back to signed, so a stored negative
  // value shows up here as negative.
  if (radiusValue < 0) {
    logValidationMessage(kLevelError, "radius value %d must be at least 0.\n", radiusValue);
    return kValidationFailed;
  }
  const Rule regions{0, 1};
  const Ume_Param_t* region = nullptr;
  if (!checkOptionalScalar(config, "region", U32, &regions, &found, &region)) return kValidationFailed;
  // region 1 selects within-channel LRN, which needs a rank-4 in[0]. When region is absent or 0,
  // no rank rule applies.
  const bool withinChannel = region != nullptr && scalarAsUnsigned(*region) == 1;
  if (withinChannel && rank != 4) {
    logValidationMessage(kLevelError, "In[0] does not have rank 4 for within channel LRN. Rank was %u.\n", rank);
    return kValidationFailed;
  }
  if (!checkFoundParams(config, found)) return kValidationFailed;

  // The output is compared with in[0] by shape only.
  const Ume_Tensor_t* out0 = singleOutput(config);
  return toStatus(out0 != nullptr && checkSameShape(*out0, *in0));
}

Ume_ErrorHandle_t validateMaskedSoftmax(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "MaskedSoftmax")) return kValidationFailed;

  // Params are checked before inputs here because mode decides the input rules.
  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1})) return kValidationFailed;
  uint32_t found = 0;
  const Rule modes{0, 1};
  const Ume_Param_t* mode = nullptr;
  if (!checkOptionalScalar(config, "mode", U32, &modes, &found, &mode) || !checkFoundParams(config, found)) {
    return kValidationFailed;
  }
  const bool compressed = mode != nullptr && scalarAsUnsigned(*mode) == 1;

  const Ume_Tensor_t* in0 = firstInput(config, {2}, {4});
  if (in0 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> d0 = tensorDimensions(*in0);
  // In compressed mode, dims 2 and 3 of in[0] must be equal.
  if (compressed && d0[2] != d0[3]) {
    logValidationMessage(kLevelError, "Input[0] has incorrect dims for Compressed mode. width (%u) != channel (%u).",
                         d0[2], d0[3]);
    return kValidationFailed;
  }
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr || !checkRank(*in1, {2})) return kValidationFailed;
  const std::vector<uint32_t> d1 = tensorDimensions(*in1);
  if (d1[0] != d0[0]) {
    logValidationMessage(kLevelError, "Incorrect input[1] dimension at index 0. Expected %u but got %u.\n", d0[0],
                         d1[0]);
    return kValidationFailed;
  }
  // Uncompressed, in[1] must be [batch, d0[3]], with one entry per element along in[0]'s last dim.
  if (!compressed) {
    if (d1[1] != d0[3]) {
      logValidationMessage(kLevelError, "Incorrect input[1] dimension at index 1. Expected %u but got %u.\n", d0[3],
                           d1[1]);
      return kValidationFailed;
    }
  } else {
    // Sequence lengths per batch; checked only when the application gave them.
    const uint64_t entries = static_cast<uint64_t>(d1[0]) * d1[1];
    const uint8_t* lengths = nullptr;
    // lengths stays null when in[1] carries no data, which skips the sum loop. A read that fails
    // fails validation.
    if (!readOptionalOperandData(*in1, entries * sizeof(uint32_t), &lengths)) return kValidationFailed;
    for (uint32_t b = 0; lengths != nullptr && b < d1[0]; ++b) {
      // In 64 bits: a length of 0xFFFFFFFF wrapped a 32-bit sum below Y.
      uint64_t sum = 0;
      // For example, with d0[3] = 8, the lengths {3, 3, 2} sum to 8 and pass, while {4, 4, 1} sum
      // to 9 and fail.
      for (uint32_t k = 0; k < d1[1]; ++k) sum += loadWord(lengths, b * d1[1] + k);
      if (sum > d0[3]) {
        logValidationMessage(kLevelError, "Invalid sum of sequences in batch %u. %llu is not <= Y(%u)\n", b,
                             static_cast<unsigned long long>(sum), d0[3]);
        return kValidationFailed;
      }
    }
  }

  // The output must be rank 4 with in[0]'s datatype and shape.
  const Ume_Tensor_t* out0 = singleOutput(config);
  return toStatus(out0 != nullptr && checkRank(*out0, {4}) && checkSameDatatype(*in0, *out0) &&
                  checkSameShape(*in0, *out0));
}

ValidatorTable normalizationValidators() {
  // Maps each op type name to its validator above.
  static const ValidatorEntry kEntries[] = {
      {"Batchnorm", validateBatchnorm},         {"GroupNorm", validateGroupNorm},
      {"InstanceNorm", validateInstanceNorm},   {"Lrn", validateLrn},
      {"MaskedSoftmax", validateMaskedSoftmax},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core

/*
 * Validates Gather, GatherElements and GatherNd, and registers them with Argmax and Argmin in one
 * table. Each reads the data and index shapes and its axis or batch_dims param. When the index
 * tensor carries client data, it is read as 32-bit words through readIndexWords, and any index
 * outside the addressed dimension is refused before the expected output shape is built. Without
 * client data the value checks are skipped, and only ranks, types and shapes are checked.
 */
#include "Core/Validation/src/Operations/GatherIndexValidators.hpp"

#include <algorithm>
#include <vector>

#include "Core/Validation/src/Operations/ArgmaxOrArgminValidator.hpp"
#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// The index words an index tensor's client buffer holds. `words` stays null
// when the tensor has no client data (the value rules are then skipped).
// Indices are read as 32-bit words, so a tensor of another element size is
// refused rather than read past its buffer or counted with a zero divisor.
struct IndexWords {
  const uint8_t* words = nullptr;
  // Stays 0 whenever words is null, so the value loops run no iterations.
  uint32_t count = 0;
};

// Missing client data is not an error: the function returns true with words left null. Otherwise
// count is the buffer's byte size divided by 4, so 24 bytes give 6 words and any trailing partial
// word is not read.
bool readIndexWords(const Ume_Tensor_t& indices, IndexWords* out) {
  if (getTensorClientBufData(indices) == nullptr) return true;
  const uint32_t elementSize = getDataTypeSize(indices);
  if (elementSize != sizeof(uint32_t)) {
    logValidationMessage(kLevelError, "Input[1] has Datatype 0x%x with element size %u; index values must be 32-bit.\n",
                         tensorDataType(indices), elementSize);
    return false;
  }
  const uint32_t count = indices.v1.clientBuf.dataSize / elementSize;
  if (!readOptionalOperandData(indices, static_cast<uint64_t>(count) * elementSize, &out->words)) return false;
  // count is kept only when a pointer was produced.
  out->count = out->words != nullptr ? count : 0;
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateGather(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Gather")) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, {2});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextWarnedInput(config, 1, {I32, U32});
  if (in1 == nullptr) return kValidationFailed;
  const std::vector<uint32_t> data = tensorDimensions(*in0);
  const std::vector<uint32_t> indices = tensorDimensions(*in1);
  const uint32_t dataRank = static_cast<uint32_t>(data.size());

  beginPhase(kKindParam);
  if (!checkCount(config, {1})) return kValidationFailed;
  const Ume_Param_t* axisParam = nextScalarParam(config, "axis", {I32});
  if (axisParam == nullptr) return kValidationFailed;
  // The axis is read as signed and must lie in [0, rank). A negative axis is refused, although
  // negative index values are accepted below.
  const int32_t signedAxis = axisParam->scalarParam.int32Value;
  if (!checkValue(signedAxis >= 0 && static_cast<uint32_t>(signedAxis) < dataRank, signedAxis)) {
    return kValidationFailed;
  }
  if (!checkFoundParams(config, 1)) return kValidationFailed;
  const uint32_t axis = static_cast<uint32_t>(signedAxis);

  IndexWords words;
  if (!readIndexWords(*in1, &words)) return kValidationFailed;
  // Held as int64 so that -extent and the signed index compare without wrapping.
  const int64_t extent = data[axis];
  for (uint32_t i = 0; i < words.count; ++i) {
    const uint32_t word = loadWord(words.words, i);
    // Each word is taken as a signed 32-bit value, so with extent 5 the values -5 through 4 pass.
    // The message prints the raw word as unsigned.
    const int64_t value = static_cast<int32_t>(word);
    if (value < -extent || value >= extent) {
      logValidationMessage(kLevelError, "Input[1] value %u is out of range of Input[0] at dimension %u.\n", word, axis);
      return kValidationFailed;
    }
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr) return kValidationFailed;
  const uint32_t indexRank = static_cast<uint32_t>(indices.size());
  // For data [2,5,3], axis 1 and indices [4,6], the rank is 3 + 2 - 1 = 4. The shape built below
  // is [2,4,6,3], with the axis's size replaced by the whole index shape.
  if (!checkRank(*out0, {dataRank + indexRank - 1})) return kValidationFailed;
  std::vector<uint32_t> expected(data.begin(), data.begin() + axis);
  expected.insert(expected.end(), indices.begin(), indices.end());
  expected.insert(expected.end(), data.begin() + axis + 1, data.end());
  return toStatus(
      checkExpectedDimensions(*out0, expected, "Output 0 has incorrect shape at index %u. Expected %u and got %u.\n"));
}

// The optional U32 axis, default 0, is read before any input, so its range against in[0]'s rank is
// checked only once in[0] is found.
Ume_ErrorHandle_t validateGatherElements(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "GatherElements")) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1})) return kValidationFailed;
  const OptionalParam axisParam = optionalScalarParam(config, "axis", {U32});
  if (!axisParam.passed || !checkFoundParams(config, axisParam.present() ? 1 : 0)) return kValidationFailed;
  const uint32_t axis = axisParam.present() ? scalarAsUnsigned(*axisParam.param) : 0;

  const Ume_Tensor_t* in0 = firstInput(config, {2});
  if (in0 == nullptr) return kValidationFailed;
  const uint32_t rank = tensorRank(*in0);
  if (axis >= rank) {
    logValidationMessage(kLevelError, "Axis value %u is not in range [0, %u ]", axis, rank - 1);
    return kValidationFailed;
  }
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  // Unlike Gather, an index type other than I32 or U32 is refused here, and the index tensor must
  // have the same rank as the data.
  if (in1 == nullptr || !checkRank(*in1, {rank}) || !checkDatatype(*in1, {I32, U32})) {
    return kValidationFailed;
  }
  IndexWords words;
  if (!readIndexWords(*in1, &words)) return kValidationFailed;
  const uint32_t extent = tensorDimensions(*in0)[axis];
  for (uint32_t i = 0; i < words.count; ++i) {
    // Words are compared as unsigned, so a negative I32 index reads as a large value and is
    // refused; extent 4 accepts 0 to 3.
    const uint32_t value = loadWord(words.words, i);
    if (value >= extent) {
      logValidationMessage(kLevelError, "Input[1] value %u is out of range of in[0][axis]. Must be in range [0, %u].",
                           value, extent - 1);
      return kValidationFailed;
    }
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output takes in[0]'s data type but in[1]'s shape.
  return toStatus(out0 != nullptr && checkRank(*out0, {rank}) && checkSameDatatype(*in0, *out0) &&
                  checkSameShape(*in1, *out0));
}

Ume_ErrorHandle_t validateGatherNd(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "GatherNd")) return kValidationFailed;

  const Ume_Tensor_t* in0 = firstInput(config, {2});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = nextInput(config, 1);
  if (in1 == nullptr) return kValidationFailed;
  warnDatatype(*in1, {U32});
  if (!checkRank(*in1, Rule::atLeast(1))) return kValidationFailed;
  warnDatatype(*in1, {I32, U32});
  const std::vector<uint32_t> data = tensorDimensions(*in0);
  const std::vector<uint32_t> indices = tensorDimensions(*in1);
  const uint32_t dataRank = static_cast<uint32_t>(data.size());
  const uint32_t indexRank = static_cast<uint32_t>(indices.size());

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1})) return kValidationFailed;
  const OptionalParam batchDimsParam = optionalScalarParam(config, "batch_dims", {U32});
  if (!batchDimsParam.passed) return kValidationFailed;
  uint32_t batchDims = 0;
  if (batchDimsParam.present()) {
    batchDims = scalarAsUnsigned(*batchDimsParam.param);
    // batch_dims may be at most one less than the smaller rank, and that many leading sizes must
    // agree between data and indices.
    if (!checkValue(batchDims, Rule::between(0, std::min(indexRank, dataRank) - 1))) return kValidationFailed;
    for (uint32_t b = 0; b < batchDims; ++b) {
      if (indices[b] != data[b]) {
        logValidationMessage(kLevelError, "Input[0] shape %u and Input[1] shape %u at dimension %u are not equal.",
                             data[b], indices[b], b);
        return kValidationFailed;
      }
    }
  }
  // The last index size is the tuple length. Each tuple addresses data dimensions batchDims
  // through batchDims + tupleLength - 1, so the length may not exceed the dimensions left after
  // the batch ones, and 0 is refused.
  const uint32_t tupleLength = indices[indexRank - 1];
  if (tupleLength > dataRank - batchDims) {
    logValidationMessage(kLevelError, "Invalid shape at index %u of Input[1]: %u. Expected to be <= %u", indexRank - 1,
                         tupleLength, dataRank - batchDims);
    return kValidationFailed;
  }
  if (tupleLength == 0) {
    logValidationMessage(kLevelError, "Invalid shape at index %u of Input[1]: %u. Expected to be > 0", indexRank - 1,
                         0u);
    return kValidationFailed;
  }
  IndexWords words;
  if (!readIndexWords(*in1, &words)) return kValidationFailed;
  // Tuples are consecutive words, so 12 words with tuple length 2 make 6 tuples. At the first
  // component at or above its extent the whole tuple is logged, with u printed as its position
  // within the tuple.
  const uint32_t tupleCount = words.count / tupleLength;
  for (uint32_t t = 0; t < tupleCount; ++t) {
    for (uint32_t u = 0; u < tupleLength; ++u) {
      const uint32_t extent = data[batchDims + u];
      if (loadWord(words.words, t * tupleLength + u) < extent) continue;
      std::vector<uint32_t> tuple(tupleLength);
      for (uint32_t k = 0; k < tupleLength; ++k) tuple[k] = loadWord(words.words, t * tupleLength + k);
      logValidationMessage(kLevelError,
                           "Input[1] index %s is out of range of Input[0] at dimension %u that has a size of %u",
                           dimensionsToString(tuple).c_str(), u, extent);
      return kValidationFailed;
    }
  }
  // Found params are checked only after the index values.
  if (!checkFoundParams(config, batchDimsParam.present() ? 1 : 0)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  // For data [2,3,4,5], indices [2,7,2] and batch_dims 1, the rank is 4 + 3 - 2 - 1 - 1 = 3. The
  // shape built below is [2,7,5]: every index size but the last, followed by the data sizes past
  // the addressed ones.
  if (out0 == nullptr || !checkRank(*out0, {dataRank + indexRank - tupleLength - batchDims - 1}) ||
      !checkSameDatatype(*out0, *in0)) {
    return kValidationFailed;
  }
  std::vector<uint32_t> expected(indices.begin(), indices.end() - 1);
  expected.insert(expected.end(), data.begin() + batchDims + tupleLength, data.end());
  return toStatus(
      checkExpectedDimensions(*out0, expected, "Output[0] has incorrect shape at index %u. Expected %u and got %u.\n"));
}

// Argmax and Argmin share one family body.
UME_FAMILY_MEMBER_VALIDATOR(Argmax, validateArgmaxOrArgmin)
UME_FAMILY_MEMBER_VALIDATOR(Argmin, validateArgmaxOrArgmin)

ValidatorTable gatherIndexValidators() {
  static const ValidatorEntry kEntries[] = {
      {"Argmax", validateArgmax},     {"Argmin", validateArgmin},
      {"Gather", validateGather},     {"GatherElements", validateGatherElements},
      {"GatherNd", validateGatherNd},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core

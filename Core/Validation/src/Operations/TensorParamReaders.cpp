/*
 * Reads and checks the window, pad and axes params for the window and axis validators, logging one
 * error and returning false or null at the first refusal. The vector readers check data type, rank
 * and length before copying words through readParamWords. readPadAmount is nextPadAmountParam
 * followed by readPadWords, and checkDistinctAxes only checks values already read.
 */
#include "Core/Validation/src/Operations/TensorParamReaders.hpp"

namespace ume::core {

bool readWindowVector(const Ume_Tensor_t& tensor, const char* lengthMessage, uint32_t spatialDims, uint32_t* values) {
  if (!checkDatatype(tensor, {UME_DATATYPE_UINT_32}) || !checkRank(tensor, {1})) return false;
  const uint32_t length = tensorDimensions(tensor)[0];
  // lengthMessage gets (spatialDims, length) in that order.
  if (length != spatialDims) {
    logValidationMessage(kLevelError, lengthMessage, spatialDims, length);
    return false;
  }
  return readParamWords(tensor, spatialDims, values);
}

const Ume_Tensor_t* nextPadAmountParam(const Ume_OpConfig_t& config, uint32_t spatialDims) {
  const Ume_Tensor_t* tensor = nextTensorParam(config, "pad_amount");
  if (tensor == nullptr) return nullptr;
  // Example: two spatial dimensions expect shape [2, 2]; one expects [2].
  const std::vector<uint32_t> expectedShape =
      spatialDims == 1 ? std::vector<uint32_t>{2} : std::vector<uint32_t>{spatialDims, 2};
  // Rank is checked first, so the shape loop below indexes only existing dimensions.
  if (!checkDatatype(*tensor, {UME_DATATYPE_UINT_32}) ||
      !checkRank(*tensor, Rule::exactly(static_cast<uint32_t>(expectedShape.size())))) {
    return nullptr;
  }
  const std::vector<uint32_t> shape = tensorDimensions(*tensor);
  for (uint32_t u = 0; u < expectedShape.size(); ++u) {
    if (shape[u] != expectedShape[u]) {
      logValidationMessage(kLevelError, "Incorrect Pad Amount dimension at index %u. Expected %u but got %u.\n", u,
                           expectedShape[u], shape[u]);
      return nullptr;
    }
  }
  return tensor;
}

bool readPadWords(const Ume_Tensor_t& tensor, uint32_t spatialDims, uint32_t* padBefore, uint32_t* padAfter) {
  // The buffer is sized for kMaxSpatialDims, so spatialDims must not exceed it.
  uint32_t words[2 * kMaxSpatialDims] = {};
  if (!readParamWords(tensor, 2 * spatialDims, words)) return false;
  // Words alternate before and after for each dimension: words {1,2,3,4} give padBefore {1,3} and
  // padAfter {2,4}.
  for (uint32_t j = 0; j < spatialDims; ++j) {
    padBefore[j] = words[2 * j];
    padAfter[j] = words[2 * j + 1];
  }
  return true;
}

bool readPadAmount(const Ume_OpConfig_t& config, uint32_t spatialDims, uint32_t* padBefore, uint32_t* padAfter) {
  const Ume_Tensor_t* tensor = nextPadAmountParam(config, spatialDims);
  return tensor != nullptr && readPadWords(*tensor, spatialDims, padBefore, padAfter);
}

bool readUnsignedVector(const Ume_Tensor_t& tensor, uint32_t length, const char* lengthMessage, uint32_t* values) {
  if (!checkDatatype(tensor, {UME_DATATYPE_UINT_32}) || !checkRank(tensor, {1})) return false;
  const uint32_t found = tensorDimensions(tensor)[0];
  if (found != length) {
    // Unlike in readWindowVector, the message gets only the length found.
    logValidationMessage(kLevelError, lengthMessage, found);
    return false;
  }
  return readParamWords(tensor, length, values);
}

bool checkDistinctAxes(const std::vector<uint32_t>& axes, uint32_t rank) {
  for (uint32_t i = 0; i < axes.size(); ++i) {
    const uint32_t axis = axes[i];
    // Each entry is range-checked before it is compared with the earlier ones. The pairwise scan
    // reports the later index first: axes {2,0,2} fail at indices 2 and 0.
    if (!checkValue(axis, Rule::between(0, rank - 1))) return false;
    for (uint32_t earlier = 0; earlier < i; ++earlier) {
      if (axes[earlier] == axis) {
        logValidationMessage(kLevelError, "Duplicate value in axes %u at indices %u and %u.\n", axis, i, earlier);
        return false;
      }
    }
  }
  return true;
}

}  // namespace ume::core

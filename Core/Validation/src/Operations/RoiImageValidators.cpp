/*
 * Validates seven image and region op types, each a function that checks one op config in a fixed
 * order: the op type name, the inputs, the params after beginPhase(kKindParam), then the outputs,
 * returning kValidationFailed at the first failed check. Expected output dimensions are built from
 * input dimensions and param values, so inputs and params are checked before the outputs that
 * depend on them. Each validator counts the params it accepted and hands that count to
 * checkFoundParams. roiImageValidators gathers the seven into a table keyed by op type name.
 */
#include "Core/Validation/src/Operations/RoiImageValidators.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "Core/Validation/src/Operations/OperandRows.hpp"
#include "Core/Validation/src/Operations/ParamOperands.hpp"
#include "Core/Validation/src/Operations/ValidatorFamily.hpp"

namespace ume::core {

namespace {

// An optional unsigned scalar whose value must be in `values`; counted when
// present.
bool optionalChoice(const Ume_OpConfig_t& config, const char* name, DataTypes allowed, const Rule& values,
                    uint32_t* found) {
  const OptionalParam param = optionalScalarParam(config, name, allowed);
  if (!param.passed) return false;
  // A missing param passes without touching the count; a present one is counted before its value
  // is tested against `values`.
  if (!param.present()) return true;
  ++*found;
  return checkValue(scalarAsUnsigned(*param.param), values);
}

// The output size (height, width) held in the first two words of a size
// param; a buffer shorter than two words is refused like a missing one.
bool readOutputSize(const Ume_Tensor_t& tensor, uint32_t* height, uint32_t* width) {
  uint32_t size[2] = {};
  if (!readParamWords(tensor, 2, size)) return false;
  *height = size[0];
  *width = size[1];
  return true;
}

// The duplicate rule of BatchPermutation's indices: the smallest value below
// `batch` that occurs twice is reported with the position of its later
// occurrence.
bool checkDistinctIndices(const std::vector<uint32_t>& indices, uint32_t batch) {
  // Positions 0..n-1 are sorted by the index value they hold, and stable_sort keeps equal values
  // in position order, so in a run of duplicates positions[i + 1] is the later one. Example:
  // indices {2, 0, 2, 1} with batch 4 sort to positions {1, 3, 0, 2}; at i = 2 value 2 matches the
  // next entry, so value 2 at position 2 is reported.
  std::vector<uint32_t> positions(indices.size());
  std::iota(positions.begin(), positions.end(), 0u);
  std::stable_sort(positions.begin(), positions.end(),
                   [&indices](uint32_t a, uint32_t b) { return indices[a] < indices[b]; });
  for (size_t i = 0; i + 1 < positions.size(); ++i) {
    const uint32_t value = indices[positions[i]];
    // Values at or above batch are skipped, so duplicates among them are not refused here.
    if (value >= batch) continue;
    if (indices[positions[i + 1]] == value) {
      return refuse("Input[1] contains duplicate index value %u at index %u.\n", value, positions[i + 1]);
    }
  }
  return true;
}

}  // namespace

Ume_ErrorHandle_t validateArgbToRgb(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ArgbToRgb")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {1}, {4});
  if (in0 == nullptr || !expectDim(dim(*in0, 3), 4, "Expected last input dimensions to be 4 but was %u.\n")) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2})) return kValidationFailed;
  // found starts at 1 for the mandatory reverse_output, read after the optional input_order;
  // checkCount allows one or two params.
  uint32_t found = 1;
  if (!optionalChoice(config, "input_order", {U32}, {0, 1}, &found) ||
      nextScalarParam(config, "reverse_output", {B8}) == nullptr || !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {4}) || !checkSameDatatype(*in0, *out0)) return kValidationFailed;
  // The output has in0's shape with the last dimension cut from 4 to 3: [1, 224, 224, 4] expects
  // [1, 224, 224, 3].
  std::vector<uint32_t> expected = tensorDimensions(*in0);
  expected[3] = 3;
  return toStatus(
      checkExpectedDimensions(*out0, expected, "Incorrect output dimension at index %u. Expected %u but got %u.\n"));
}

Ume_ErrorHandle_t validateBatchPermutation(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "BatchPermutation")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {2});
  if (in0 == nullptr) return kValidationFailed;
  // The batch is in0's dimension 0; it bounds both the index count and the index values checked
  // for duplicates.
  const uint32_t batch = dim(*in0, 0);
  const Ume_Tensor_t* in1 = rankedInput(config, 1, {1}, {I32, U32});
  if (in1 == nullptr) return kValidationFailed;
  const uint32_t indexCount = dim(*in1, 0);
  // Fewer indices than batch entries are accepted, since the output's batch is the index count.
  if (indexCount > batch) {
    return toStatus(refuse("Incorrect Input[1] dimension at index 0. Expected %u <= batch (%u).\n", indexCount, batch));
  }
  // Index contents are checked only when a client buffer holds them; without one only shapes are
  // compared.
  if (getTensorClientBufData(*in1) != nullptr) {
    // The held count is dataSize over the element size, so a 4-byte type with 16 bytes holds 4
    // indices, which must equal in1's dimension 0.
    const uint32_t held = in1->v1.clientBuf.dataSize / getDataTypeSize(*in1);
    if (held != indexCount) {
      return toStatus(
          refuse("Invalid number of indices provided for Input[1]. Expected %u but got %u.\n", indexCount, held));
    }
    std::vector<uint32_t> indices(held);
    const ClientDataView view = readClientData(*in1, static_cast<uint64_t>(held) * sizeof(uint32_t));
    // Each index is loaded as a 32-bit word whether in1 is I32 or U32.
    for (uint32_t i = 0; i < held; ++i) indices[i] = loadWord(view.bytes, i);
    if (!checkDistinctIndices(indices, batch)) return kValidationFailed;
  }

  if (!checkNoParams(config)) return kValidationFailed;

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkSameRank(*in0, *out0)) return kValidationFailed;
  // The output is in0 with dimension 0 replaced by the index count: in0 [8, 16] with 5 indices
  // expects [5, 16].
  if (dim(*out0, 0) != indexCount) {
    return toStatus(refuse("Incorrect Output[0] dimension at index 0. Expected batch (%u) but got %u).\n", indexCount,
                           dim(*out0, 0)));
  }
  for (uint32_t k = 1; k < tensorRank(*out0); ++k) {
    if (dim(*out0, k) != dim(*in0, k)) {
      return toStatus(refuse("Incorrect Output[0] dimension at index %i. Expected %u but got %u).\n",
                             static_cast<int32_t>(k), dim(*in0, k), dim(*out0, k)));
    }
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateCorrelation1D(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "Correlation1D")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {2}, {4});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = rankedInput(config, 1, {4});
  if (in1 == nullptr || !checkSameDatatype(*in0, *in1) || !checkSameShape(*in0, *in1)) return kValidationFailed;

  beginPhase(kKindParam);
  if (!checkCount(config, {2})) return kValidationFailed;
  const Ume_Param_t* displacement = nextScalarParam(config, "displacement", {U32});
  if (displacement == nullptr || nextScalarParam(config, "shift", {I32}) == nullptr || !checkFoundParams(config, 2)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {4}) || !checkSameDatatype(*in0, *out0)) return kValidationFailed;
  // displacement is the reach on each side, so the output depth counts 2 × reach + 1 offsets: a
  // reach of 3 expects depth 7 at index 3.
  const uint32_t reach = scalarAsUnsigned(*displacement);
  // 2 x reach + 1 in 64 bits: in 32 bits a reach of 0x80000000 wrapped the
  // expected depth to 1.
  const std::optional<int64_t> offsets = checkedAdd(checkedMul(2, reach), 1);
  // The 64-bit depth goes to checkDimensionBound with the param name and index 3 before *offsets
  // is read and compared with the output's 32-bit dimension.
  if (!checkDimensionBound(offsets, "displacement", 3)) return kValidationFailed;
  // Dimensions 0 to 2 must match in0's; in1 has in0's shape, checked above.
  for (uint32_t k = 0; k < 4; ++k) {
    if (k == 3) {
      if (dim(*out0, 3) != *offsets) {
        return toStatus(refuse("Incorrect output depth. Expected (2 * %u + 1) but got %u.\n", reach, dim(*out0, 3)));
      }
    } else if (dim(*out0, k) != dim(*in0, k)) {
      return toStatus(
          refuse("Incorrect output dimension at index %u. Expected %u but got %u.\n", k, dim(*in0, k), dim(*out0, k)));
    }
  }
  return kValidationPassed;
}

Ume_ErrorHandle_t validateCropAndResize(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "CropAndResize")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {3}, {4});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = rankedInput(config, 1, {2});
  // in1 holds four values per box row, so its dimension 1 must be 4.
  if (in1 == nullptr ||
      !expectDim(dim(*in1, 1), 4, "Input[1] has incorrect dimension at index 2. Expected 4 but got %u.\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* in2 = rankedInput(config, 2, {1}, {I32, U32});
  // in2 must have as many rows as in1 has boxes.
  if (in2 == nullptr ||
      !expectDims(dim(*in1, 0), dim(*in2, 0), "Num boxes is not the same between in[1] and in[2]. %u != %u.\n")) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2, 3})) return kValidationFailed;
  const Ume_Tensor_t* resizeDims = nextTensorParam(config, "resize_dims");
  uint32_t height = 0;
  uint32_t width = 0;
  if (resizeDims == nullptr || !checkDatatype(*resizeDims, {U32}) || !checkRank(*resizeDims, {1}) ||
      !expectDim(dim(*resizeDims, 0), 2, "Incorrect resize_dims dimension at index 0. Expected 2 but got %u.\n") ||
      !readOutputSize(*resizeDims, &height, &width)) {
    return kValidationFailed;
  }
  // found starts at 1 for the mandatory resize_dims; the optional interpolation_mode (0 or 1) and
  // extrapolation_value each add one when present.
  uint32_t found = 1;
  if (!optionalChoice(config, "interpolation_mode", {U32}, {0, 1}, &found) ||
      !countOptionalScalars(config, {"extrapolation_value"}, {F32}, &found) || !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output is one crop per box at the resize_dims size, keeping in0's channels: in0 [1, 64,
  // 64, 3], 5 boxes and resize_dims {14, 14} expect [5, 14, 14, 3].
  return toStatus(out0 != nullptr && checkRank(*out0, {4}) && checkSameDatatype(*in0, *out0) &&
                  checkExpectedDimensions(*out0, {dim(*in1, 0), height, width, dim(*in0, 3)},
                                          "Incorrect out[0] dimension at index %u. Expected %u but got %u.\n"));
}

Ume_ErrorHandle_t validateExtractGlimpse(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "ExtractGlimpse")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {2}, {4});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = rankedInput(config, 1, {2});
  // in1 must have one row per batch element of in0.
  if (in1 == nullptr ||
      !expectDims(dim(*in0, 0), dim(*in1, 0), "Batch mismatch between in[0] and in[1]. %u != %u.\n")) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {1, 2, 3, 4})) return kValidationFailed;
  const Ume_Tensor_t* size = nextTensorParam(config, "size");
  uint32_t height = 0;
  uint32_t width = 0;
  // size is declared I32 but its two values are read as unsigned words, height first, then width.
  if (size == nullptr || !checkDatatype(*size, {I32}) || !checkRank(*size, {1}) ||
      !readOutputSize(*size, &height, &width)) {
    return kValidationFailed;
  }
  uint32_t found = 1;
  if (!countOptionalScalars(config, {"centered", "normalized"}, {B8}, &found) ||
      !optionalChoice(config, "noise", {I32}, {0, 1, 2}, &found) || !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  // The output keeps in0's batch and channels, with the height and width taken from size.
  return toStatus(out0 != nullptr && checkRank(*out0, {4}) &&
                  checkExpectedDimensions(*out0, {dim(*in0, 0), height, width, dim(*in0, 3)},
                                          "Incorrect out[0] dimension at index %u. Expected %u but got %u.\n") &&
                  checkSameDatatype(*in0, *out0));
}

Ume_ErrorHandle_t validateGridSample(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "GridSample")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {2}, {4, 5});
  if (in0 == nullptr) return kValidationFailed;
  // The rank of in0, 4 or 5, sets the rank that in1 and the output must have.
  const uint32_t rank = tensorRank(*in0);
  const Ume_Tensor_t* in1 = rankedInput(config, 1, {rank});
  if (in1 == nullptr ||
      !expectDims(dim(*in0, 0), dim(*in1, 0), "Incorrect Input[1] dimension at index 0. Expected %u but got %u.\n")) {
    return kValidationFailed;
  }
  // The grid's last dimension must be 3 for 5-D inputs and 2 for 4-D ones.
  if (rank == 5 && !expectDim(dim(*in1, 4), 3, "Incorrect Input[1] dimension at index 4. Expected 3 but got %u.\n")) {
    return kValidationFailed;
  }
  if (rank == 4 && !expectDim(dim(*in1, 3), 2, "Incorrect Input[1] dimension at index 3. Expected 2 but got %u.\n")) {
    return kValidationFailed;
  }

  beginPhase(kKindParam);
  if (!checkCount(config, {0, 1, 2, 3})) return kValidationFailed;
  // Every param is optional, so found starts at 0 and checkCount accepts none to three.
  uint32_t found = 0;
  if (!countOptionalScalars(config, {"align_corners"}, {B8}, &found) ||
      !optionalChoice(config, "mode", {U32}, {0, 1}, &found) ||
      !optionalChoice(config, "padding_mode", {U32}, {0, 1, 2}, &found) || !checkFoundParams(config, found)) {
    return kValidationFailed;
  }

  const Ume_Tensor_t* out0 = singleOutput(config);
  if (out0 == nullptr || !checkRank(*out0, {rank})) return kValidationFailed;
  // The result of warnDatatype is not used, so this step never refuses the op.
  warnDatatype(*out0, {F32, F16});
  const char* const kIndex3 = "Incorrect Output[0] dimension at index 3. Expected %u but got %u.\n";
  // The output takes its batch from in0, its next two sizes from in1's dimensions 1 and 2, and its
  // channels from in0's last dimension: in0 [2, 32, 32, 8] with grid [2, 10, 12, 2] expects [2,
  // 10, 12, 8].
  if (!expectDims(dim(*in0, 0), dim(*out0, 0), "Incorrect Output[0] dimension at index 0. Expected %u but got %u.\n") ||
      !expectDims(dim(*in1, 1), dim(*out0, 1), "Incorrect Output[0] dimension at index 1. Expected %u but got %u.\n") ||
      !expectDims(dim(*in1, 2), dim(*out0, 2), "Incorrect Output[0] dimension at index 2. Expected %u but got %u.\n")) {
    return kValidationFailed;
  }
  if (rank == 4) return toStatus(expectDims(dim(*in0, 3), dim(*out0, 3), kIndex3));
  // For 5-D, dimension 3 also comes from the grid, and in0's dimension 4 supplies the channels.
  return toStatus(
      expectDims(dim(*in1, 3), dim(*out0, 3), kIndex3) &&
      expectDims(dim(*in0, 4), dim(*out0, 4), "Incorrect Output[0] dimension at index 4. Expected %u but got %u.\n"));
}

Ume_ErrorHandle_t validateHeatMapMaxKeyPoint(const Ume_OpConfig_t& config) {
  if (!checkOpType(config, "HeatMapMaxKeyPoint")) return kValidationFailed;
  const Ume_Tensor_t* in0 = firstInput(config, {2}, {4});
  if (in0 == nullptr) return kValidationFailed;
  const Ume_Tensor_t* in1 = rankedInput(config, 1, {2});
  if (in1 == nullptr ||
      !expectDims(dim(*in0, 0), dim(*in1, 0), "Num boxes not equal between in[0] and in[1]. %u != %u\n") ||
      !expectDim(dim(*in1, 1), 4, "In[1] does not have dimension 4 at index 1. Got %u.\n") || !checkNoParams(config)) {
    return kValidationFailed;
  }

  beginPhase(kKindOutput);
  if (!checkCount(config, {2})) return kValidationFailed;
  // out0 is [boxes, keypoints], with keypoints taken from in0's last dimension; out1 is [boxes,
  // keypoints, 2] in in1's data type. in0 [3, 56, 56, 17] expects [3, 17] and [3, 17, 2].
  const Ume_Tensor_t* out0 = rankedOutput(config, 0, {2});
  if (out0 == nullptr || !checkSameDatatype(*in0, *out0) ||
      !expectDims(dim(*in0, 0), dim(*out0, 0), "Num boxes not equal between in[0] and out[0]. %u != %u\n") ||
      !expectDims(dim(*in0, 3), dim(*out0, 1), "Num keypoints not equal between in[0] and out[0]. %u != %u\n")) {
    return kValidationFailed;
  }
  const Ume_Tensor_t* out1 = rankedOutput(config, 1, {3});
  return toStatus(
      out1 != nullptr &&
      expectDims(dim(*in0, 0), dim(*out1, 0), "Num boxes not equal between in[0] and out[1]. %u != %u\n") &&
      expectDims(dim(*in0, 3), dim(*out1, 1), "Num keypoints not equal between in[0] and out[1]. %u != %u\n") &&
      expectDim(dim(*out1, 2), 2, "Out[1] does not have dimension 2 at index 2. Got %u.\n") &&
      checkSameDatatype(*in1, *out1));
}

ValidatorTable roiImageValidators() {
  // The entries are static, so they outlive the call that builds the table from them.
  static constexpr ValidatorEntry kEntries[] = {
      {"ArgbToRgb", validateArgbToRgb},
      {"BatchPermutation", validateBatchPermutation},
      {"Correlation1D", validateCorrelation1D},
      {"CropAndResize", validateCropAndResize},
      {"ExtractGlimpse", validateExtractGlimpse},
      {"GridSample", validateGridSample},
      {"HeatMapMaxKeyPoint", validateHeatMapMaxKeyPoint},
  };
  return makeValidatorTable(kEntries);
}

}  // namespace ume::core

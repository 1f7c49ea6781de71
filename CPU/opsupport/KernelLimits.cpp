#include "CPU/opsupport/KernelLimits.hpp"

#include <algorithm>
#include <vector>

#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "common/DataTypeNames.hpp"
#include "common/RecordFields.hpp"

namespace ume::cpu {

namespace {

using core::dimensionsToString;
using core::inputAt;
using core::isOneOf;
using core::kLevelError;
using core::logValidationMessage;
using core::opTypeName;
using core::outputAt;
using core::tensorDataType;
using core::tensorDimensions;

bool isFixedPoint(uint32_t dataType) { return isOneOf(dataType, {SQ8, UQ8, SQ16, UQ16}); }

// The types of Convert's support rows.
bool isConvertRowType(uint32_t dataType) { return isFixedPoint(dataType) || isOneOf(dataType, {F32, F16, I32, B8}); }

// The Convert kernel copies a type into itself and otherwise goes through
// real values, with a fixed-point type on one side and no float32 on
// either: int32, bool and float16 neither convert into one another nor
// leave or reach float32. Types outside the support rows are theirs to
// refuse.
bool convertComputes(uint32_t from, uint32_t to) {
  if (from == to) return true;
  if (from == F32 || to == F32) return false;
  return isFixedPoint(from) || isFixedPoint(to);
}

Ume_ErrorHandle_t checkConvert(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = inputAt(config, 0);
  const Ume_Tensor_t* out0 = outputAt(config, 0);
  if (in0 == nullptr || out0 == nullptr) return UME_SUCCESS;
  const uint32_t from = tensorDataType(*in0);
  const uint32_t to = tensorDataType(*out0);
  if (!isConvertRowType(from) || !isConvertRowType(to) || convertComputes(from, to)) return UME_SUCCESS;
  logValidationMessage(kLevelError, "Convert of in[0] 0x%x to out[0] 0x%x is not supported.\n", from, to);
  return UME_BACKEND_ERROR_NOT_SUPPORTED;
}

// The Quantize kernel derives a scale and offset from the input's range
// for 8-bit outputs only; it derives them for an axis record and for a
// scale-offset record left to the implementation.
Ume_ErrorHandle_t checkQuantize(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* out0 = outputAt(config, 0);
  if (out0 == nullptr || !isTensorV1(*out0)) return UME_SUCCESS;
  const uint32_t dataType = tensorDataType(*out0);
  if (!isOneOf(dataType, {SQ16, UQ16})) return UME_SUCCESS;
  const Ume_QuantizeParams_t& q = out0->v1.quantizeParams;
  const uint32_t encoding = fieldWord(q.quantizationEncoding);
  const bool derived =
      encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET ||
      (encoding == UME_QUANTIZATION_ENCODING_SCALE_OFFSET && fieldWord(q.encodingDefinition) != UME_DEFINITION_DEFINED);
  if (!derived) return UME_SUCCESS;
  logValidationMessage(kLevelError,
                       "Quantize into out[0] 0x%x needs a defined scale-offset encoding: only 8-bit outputs take "
                       "scales derived from the input.\n",
                       dataType);
  return UME_BACKEND_ERROR_NOT_SUPPORTED;
}

// The element-wise kernels walk a broadcast over a fixed number of
// dimensions and take inputs of identical shapes in one flat loop, at any
// rank.
Ume_ErrorHandle_t checkBroadcastRank(const Ume_OpConfig_t& config, uint32_t walkRank) {
  const Ume_Tensor_t* in0 = inputAt(config, 0);
  const Ume_Tensor_t* in1 = inputAt(config, 1);
  if (in0 == nullptr || in1 == nullptr) return UME_SUCCESS;
  const std::vector<uint32_t> dims0 = tensorDimensions(*in0);
  const std::vector<uint32_t> dims1 = tensorDimensions(*in1);
  const size_t rank = std::max(dims0.size(), dims1.size());
  if (dims0 == dims1 || rank <= walkRank) return UME_SUCCESS;
  logValidationMessage(kLevelError, "%s broadcasts over at most %u dimensions: in[0] %s and in[1] %s need %zu.\n",
                       opTypeName(config), walkRank, dimensionsToString(dims0).c_str(),
                       dimensionsToString(dims1).c_str(), rank);
  return UME_BACKEND_ERROR_NOT_SUPPORTED;
}

Ume_ErrorHandle_t checkFourDimensionalWalk(const Ume_OpConfig_t& config) { return checkBroadcastRank(config, 4); }
Ume_ErrorHandle_t checkFiveDimensionalWalk(const Ume_OpConfig_t& config) { return checkBroadcastRank(config, 5); }

// Equal compares 8-bit quantized inputs on the four-dimensional walk and
// the other types on the five-dimensional one.
Ume_ErrorHandle_t checkEqual(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = inputAt(config, 0);
  const bool quantized = in0 != nullptr && isOneOf(tensorDataType(*in0), {SQ8, UQ8});
  return checkBroadcastRank(config, quantized ? 4 : 5);
}

struct LimitEntry {
  const char* opType;
  Ume_ErrorHandle_t (*check)(const Ume_OpConfig_t&);
};

constexpr LimitEntry kLimits[] = {
    {"Convert", checkConvert},
    {"ElementWiseAnd", checkFourDimensionalWalk},
    {"ElementWiseEqual", checkEqual},
    {"ElementWiseFloorDiv", checkFourDimensionalWalk},
    {"ElementWiseFmod", checkFiveDimensionalWalk},
    {"ElementWiseGreater", checkFourDimensionalWalk},
    {"ElementWiseGreaterEqual", checkFourDimensionalWalk},
    {"ElementWiseLess", checkFourDimensionalWalk},
    {"ElementWiseLessEqual", checkFourDimensionalWalk},
    {"ElementWiseMod", checkFiveDimensionalWalk},
    {"ElementWiseNotEqual", checkFourDimensionalWalk},
    {"ElementWiseOr", checkFourDimensionalWalk},
    {"ElementWiseSquaredDifference", checkFiveDimensionalWalk},
    {"ElementWiseXor", checkFourDimensionalWalk},
    {"Quantize", checkQuantize},
};

}  // namespace

Ume_ErrorHandle_t checkKernelLimits(const Ume_OpConfig_t& opConfig) {
  const LimitEntry* entry = core::rowOfOpType(kLimits, core::opTypeName(opConfig));
  return entry != nullptr ? entry->check(opConfig) : UME_SUCCESS;
}

}  // namespace ume::cpu

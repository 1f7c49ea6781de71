#include "CPU/opsupport/KernelLimits.hpp"

#include <algorithm>
#include <vector>

#include "CPU/src/QuantizationConventions.hpp"
#include "CPU/src/ScalarParam.hpp"
#include "Core/Validation/src/Operations/ValidationCommonUtil.hpp"
#include "common/DataTypeNames.hpp"
#include "common/RecordFields.hpp"

namespace ume::cpu {

namespace {

using core::ClientDataStatus;
using core::dimensionsToString;
using core::getParamByName;
using core::inputAt;
using core::isOneOf;
using core::kLevelError;
using core::loadWord;
using core::logValidationMessage;
using core::opTypeName;
using core::outputAt;
using core::readClientData;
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

// The stored values of a STATIC tensor of one- or four-byte elements (zero-
// extended): its values are fixed when the node is added, so a kernel's
// refusal of them can be said then. Empty for other tensors, whose values
// arrive with each execute, and for other element sizes.
std::vector<uint32_t> staticValues(const Ume_Tensor_t& tensor, uint32_t width) {
  if (!isTensorV1(tensor) || fieldWord(tensor.v1.type) != UME_TENSOR_TYPE_STATIC) return {};
  if (core::getDataTypeSize(tensor) != width || (width != 1 && width != sizeof(uint32_t))) return {};
  const uint32_t count = tensor.v1.clientBuf.dataSize / width;
  const core::ClientDataView view = readClientData(tensor, uint64_t{count} * width);
  if (view.status != ClientDataStatus::Available) return {};
  std::vector<uint32_t> values(count);
  for (uint32_t i = 0; i < count; ++i) values[i] = width == 1 ? view.bytes[i] : loadWord(view.bytes, i);
  return values;
}

std::vector<uint32_t> staticWords(const Ume_Tensor_t& tensor) { return staticValues(tensor, sizeof(uint32_t)); }

// The Divide kernel refuses a stored 0 in an int32 or uint8 divisor (the
// stored value, not the real one: a uint8 0 under any zero point); a STATIC
// divisor holds its values from the start.
Ume_ErrorHandle_t checkDivide(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in1 = inputAt(config, 1);
  if (in1 == nullptr) return UME_SUCCESS;
  const uint32_t dataType = tensorDataType(*in1);
  if (!isOneOf(dataType, {I32, UQ8})) return UME_SUCCESS;
  const std::vector<uint32_t> values = staticValues(*in1, dataType == I32 ? 4 : 1);
  for (uint32_t i = 0; i < values.size(); ++i) {
    if (values[i] != 0) continue;
    logValidationMessage(kLevelError, "ElementWiseDivide divisor in[1] 0x%x holds a stored 0 at element %u.\n",
                         dataType, i);
    return UME_BACKEND_ERROR_NOT_SUPPORTED;
  }
  return UME_SUCCESS;
}

// The kernel fills the output it was given: a STATIC shape must list the
// output's own dimensions, or every execute would refuse it.
Ume_ErrorHandle_t checkConstantOfShape(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = inputAt(config, 0);
  const Ume_Tensor_t* out0 = outputAt(config, 0);
  if (in0 == nullptr || out0 == nullptr) return UME_SUCCESS;
  const std::vector<uint32_t> listed = staticWords(*in0);
  const std::vector<uint32_t> dims = tensorDimensions(*out0);
  if (listed.empty() || listed.size() != dims.size()) return UME_SUCCESS;
  for (size_t i = 0; i < listed.size(); ++i) {
    // The kernel reads the shape as int32 values.
    if (static_cast<int32_t>(listed[i]) >= 0 && listed[i] == dims[i]) continue;
    logValidationMessage(kLevelError, "ConstantOfShape shape in[0] %s does not match out[0] %s.\n",
                         dimensionsToString(listed).c_str(), dimensionsToString(dims).c_str());
    return UME_BACKEND_ERROR_NOT_SUPPORTED;
  }
  return UME_SUCCESS;
}

// The ExtractGlimpse kernel samples float32 images only: it has no codes
// to copy an 8-bit image with, nor to write its noise or zeros outside the
// image in.
Ume_ErrorHandle_t checkExtractGlimpse(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = inputAt(config, 0);
  if (in0 == nullptr || tensorDataType(*in0) == UME_DATATYPE_FLOAT_32) return UME_SUCCESS;
  logValidationMessage(kLevelError, "ExtractGlimpse in[0] 0x%x: the kernel samples float32 images only.\n",
                       tensorDataType(*in0));
  return UME_BACKEND_ERROR_NOT_SUPPORTED;
}

// The Gather node takes indices from 0 up; a STATIC negative one would be
// refused by every execute.
Ume_ErrorHandle_t checkGather(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in1 = inputAt(config, 1);
  if (in1 == nullptr) return UME_SUCCESS;
  const std::vector<uint32_t> indices = staticWords(*in1);
  for (size_t i = 0; i < indices.size(); ++i) {
    const int32_t index = static_cast<int32_t>(indices[i]);
    if (index >= 0) continue;
    logValidationMessage(kLevelError, "Gather index %d at in[1] element %zu is negative: indices count from 0.\n",
                         index, i);
    return UME_BACKEND_ERROR_NOT_SUPPORTED;
  }
  return UME_SUCCESS;
}

// The ScatterElements kernel writes only within the output's extent along
// the axis; a STATIC index outside it would be refused by every execute.
Ume_ErrorHandle_t checkScatterElements(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in1 = inputAt(config, 1);
  const Ume_Tensor_t* out0 = outputAt(config, 0);
  if (in1 == nullptr || out0 == nullptr) return UME_SUCCESS;
  const uint32_t indexType = tensorDataType(*in1);
  if (!isOneOf(indexType, {I32, U32})) return UME_SUCCESS;
  // Read as the node reads it: the last "axis", 0 without one.
  const Ume_Param_t* axisParam = getParamByName(config, "axis", UME_PARAMTYPE_SCALAR);
  uint32_t axis = 0;
  if (axisParam != nullptr && axisParam->paramType == UME_PARAMTYPE_SCALAR) {
    axis = getScalarParam<uint32_t>(axisParam->scalarParam.dataType, scalarValueWord(axisParam->scalarParam));
  }
  const std::vector<uint32_t> dims = tensorDimensions(*out0);
  if (axis >= dims.size()) return UME_SUCCESS;
  const int64_t extent = dims[axis];
  const std::vector<uint32_t> indices = staticWords(*in1);
  for (size_t i = 0; i < indices.size(); ++i) {
    const int64_t index = indexType == I32 ? int64_t{static_cast<int32_t>(indices[i])} : int64_t{indices[i]};
    if (index >= 0 && index < extent) continue;
    logValidationMessage(kLevelError,
                         "ScatterElements index %lld at in[1] element %zu is outside [0, %lld) of out[0] along axis "
                         "%u.\n",
                         static_cast<long long>(index), i, static_cast<long long>(extent), axis);
    return UME_BACKEND_ERROR_NOT_SUPPORTED;
  }
  return UME_SUCCESS;
}

// The GatherElements kernel walks data of two to four dimensions and reads
// int32 indices.
Ume_ErrorHandle_t checkGatherElements(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = inputAt(config, 0);
  const Ume_Tensor_t* in1 = inputAt(config, 1);
  if (in0 == nullptr || in1 == nullptr) return UME_SUCCESS;
  const uint32_t rank = core::tensorRank(*in0);
  if (rank < 2 || rank > 4) {
    logValidationMessage(kLevelError, "GatherElements gathers from data of 2 to 4 dimensions: in[0] has %u.\n", rank);
    return UME_BACKEND_ERROR_NOT_SUPPORTED;
  }
  if (tensorDataType(*in1) != I32) {
    logValidationMessage(kLevelError, "GatherElements reads int32 indices: in[1] is 0x%x.\n", tensorDataType(*in1));
    return UME_BACKEND_ERROR_NOT_SUPPORTED;
  }
  return UME_SUCCESS;
}

// Of the nine neuron operations (ELU 0 ... TANH 8) only RELU_MIN_MAX has an
// int32 kernel; the others take float32 data. Other codes are the node's
// to refuse.
constexpr uint32_t kReluMinMaxOperation = 5;
constexpr uint32_t kNeuronOperationCount = 9;

Ume_ErrorHandle_t checkElementWiseNeuron(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = inputAt(config, 0);
  const Ume_Param_t* operation = getParamByName(config, "operation", UME_PARAMTYPE_SCALAR);
  if (in0 == nullptr || operation == nullptr || operation->paramType != UME_PARAMTYPE_SCALAR) return UME_SUCCESS;
  if (tensorDataType(*in0) != I32) return UME_SUCCESS;
  // Read as the node reads it.
  const uint32_t code =
      getScalarParam<uint32_t>(operation->scalarParam.dataType, scalarValueWord(operation->scalarParam));
  if (code == kReluMinMaxOperation || code >= kNeuronOperationCount) return UME_SUCCESS;
  logValidationMessage(kLevelError,
                       "ElementWiseNeuron operation %u of in[0] 0x%x is not supported: int32 data takes "
                       "RELU_MIN_MAX (%u) only.\n",
                       code, I32, kReluMinMaxOperation);
  return UME_BACKEND_ERROR_NOT_SUPPORTED;
}

// Dequantize takes one scale and offset per index along an axis for data
// of at most 32 bits that fit int32; uint32 data has its one pair only.
Ume_ErrorHandle_t checkDequantize(const Ume_OpConfig_t& config) {
  const Ume_Tensor_t* in0 = inputAt(config, 0);
  if (in0 == nullptr || tensorDataType(*in0) != UQ32) return UME_SUCCESS;
  const OperandQuantization q = cpuQuantization(*in0);
  if (!q.isPerAxis() || q.count() <= 1) return UME_SUCCESS;
  logValidationMessage(kLevelError,
                       "Dequantize of in[0] 0x%x takes one scale and offset: a record along axis %d is not "
                       "supported.\n",
                       UQ32, q.axis);
  return UME_BACKEND_ERROR_NOT_SUPPORTED;
}

struct LimitEntry {
  const char* opType;
  Ume_ErrorHandle_t (*check)(const Ume_OpConfig_t&);
};

constexpr LimitEntry kLimits[] = {
    {"ConstantOfShape", checkConstantOfShape},
    {"Convert", checkConvert},
    {"Dequantize", checkDequantize},
    {"ElementWiseAnd", checkFourDimensionalWalk},
    {"ElementWiseDivide", checkDivide},
    {"ElementWiseEqual", checkEqual},
    {"ElementWiseFloorDiv", checkFourDimensionalWalk},
    {"ElementWiseFmod", checkFiveDimensionalWalk},
    {"ElementWiseGreater", checkFourDimensionalWalk},
    {"ElementWiseGreaterEqual", checkFourDimensionalWalk},
    {"ElementWiseLess", checkFourDimensionalWalk},
    {"ElementWiseLessEqual", checkFourDimensionalWalk},
    {"ElementWiseMod", checkFiveDimensionalWalk},
    {"ElementWiseNeuron", checkElementWiseNeuron},
    {"ElementWiseNotEqual", checkFourDimensionalWalk},
    {"ElementWiseOr", checkFourDimensionalWalk},
    {"ElementWiseSquaredDifference", checkFiveDimensionalWalk},
    {"ElementWiseXor", checkFourDimensionalWalk},
    {"ExtractGlimpse", checkExtractGlimpse},
    {"Gather", checkGather},
    {"GatherElements", checkGatherElements},
    {"Quantize", checkQuantize},
    {"ScatterElements", checkScatterElements},
};

}  // namespace

Ume_ErrorHandle_t checkKernelLimits(const Ume_OpConfig_t& opConfig) {
  const LimitEntry* entry = core::rowOfOpType(kLimits, core::opTypeName(opConfig));
  return entry != nullptr ? entry->check(opConfig) : Ume_ErrorHandle_t{UME_SUCCESS};
}

}  // namespace ume::cpu

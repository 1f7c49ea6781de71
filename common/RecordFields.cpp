#include "common/RecordFields.hpp"

namespace ume {

namespace {

// The API's enums end at 0x7FFFFFFF (their UNDEFINED values).
constexpr uint32_t kLargestEnumWord = 0x7FFFFFFF;

template <size_t N>
bool inSet(uint32_t word, const uint32_t (&set)[N]) {
  for (uint32_t candidate : set) {
    if (candidate == word) return true;
  }
  return false;
}

// Inputs, outputs or parameters of a config: the first bad field, or null.
const char* unknownInTensors(const Ume_Tensor_t* records, uint32_t count) {
  if (records == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (const char* field = unknownTensorField(records[i])) return field;
  }
  return nullptr;
}

}  // namespace

bool isKnownTensorType(uint32_t word) {
  static constexpr uint32_t kSet[] = {UME_TENSOR_TYPE_APP_WRITE, UME_TENSOR_TYPE_APP_READ,
                                      UME_TENSOR_TYPE_APP_READWRITE, UME_TENSOR_TYPE_NATIVE,
                                      UME_TENSOR_TYPE_STATIC,    UME_TENSOR_TYPE_NULL};
  return inSet(word, kSet);
}

bool isKnownDataType(uint32_t word) {
  static constexpr uint32_t kSet[] = {
      UME_DATATYPE_INT_8,           UME_DATATYPE_INT_16,          UME_DATATYPE_INT_32,
      UME_DATATYPE_INT_64,          UME_DATATYPE_UINT_8,          UME_DATATYPE_UINT_16,
      UME_DATATYPE_UINT_32,         UME_DATATYPE_UINT_64,         UME_DATATYPE_FLOAT_16,
      UME_DATATYPE_FLOAT_32,        UME_DATATYPE_FLOAT_64,        UME_DATATYPE_SFIXED_POINT_4,
      UME_DATATYPE_SFIXED_POINT_8,  UME_DATATYPE_SFIXED_POINT_16, UME_DATATYPE_SFIXED_POINT_32,
      UME_DATATYPE_UFIXED_POINT_4,  UME_DATATYPE_UFIXED_POINT_8,  UME_DATATYPE_UFIXED_POINT_16,
      UME_DATATYPE_UFIXED_POINT_32, UME_DATATYPE_BOOL_8,          UME_DATATYPE_STRING,
      UME_DATATYPE_UNDEFINED};
  return inSet(word, kSet);
}

bool isKnownMemType(uint32_t word) {
  static constexpr uint32_t kSet[] = {UME_TENSORMEMTYPE_RAW, UME_TENSORMEMTYPE_MEMHANDLE, UME_TENSORMEMTYPE_UNDEFINED};
  return inSet(word, kSet);
}

bool isKnownEncoding(uint32_t word) {
  static constexpr uint32_t kSet[] = {
      UME_QUANTIZATION_ENCODING_SCALE_OFFSET, UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET,
      UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET, UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET,
      UME_QUANTIZATION_ENCODING_UNDEFINED};
  return inSet(word, kSet);
}

bool isKnownDefinition(uint32_t word) {
  static constexpr uint32_t kSet[] = {UME_DEFINITION_IMPL_GENERATED, UME_DEFINITION_DEFINED, UME_DEFINITION_UNDEFINED};
  return inSet(word, kSet);
}

bool isKnownParamType(uint32_t word) {
  static constexpr uint32_t kSet[] = {UME_PARAMTYPE_SCALAR, UME_PARAMTYPE_TENSOR, UME_PARAMTYPE_UNDEFINED};
  return inSet(word, kSet);
}

const char* unknownTensorField(const Ume_Tensor_t& record) {
  // Only version 1 has a body. Other versions the enum can hold keep their
  // meaning ("not version 1", refused or skipped by each reader); a word
  // past the enum's range is refused here.
  if (!isTensorV1(record)) return fieldWord(record.version) > kLargestEnumWord ? "version" : nullptr;
  const Ume_TensorV1_t& t = record.v1;
  if (!isKnownTensorType(fieldWord(t.type))) return "type";
  if (!isKnownDataType(fieldWord(t.dataType))) return "dataType";
  if (!isKnownMemType(fieldWord(t.memType))) return "memType";
  if (!isKnownEncoding(fieldWord(t.quantizeParams.quantizationEncoding))) {
    return "quantizeParams.quantizationEncoding";
  }
  if (!isKnownDefinition(fieldWord(t.quantizeParams.encodingDefinition))) {
    return "quantizeParams.encodingDefinition";
  }
  return nullptr;
}

const char* perAxisProblem(const Ume_TensorV1_t& t) {
  const Ume_QuantizeParams_t& q = t.quantizeParams;
  const uint32_t encoding = fieldWord(q.quantizationEncoding);
  int32_t axis = 0;
  uint32_t count = 0;
  bool arraysPresent = true;
  if (encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    axis = q.axisScaleOffsetEncoding.axis;
    count = q.axisScaleOffsetEncoding.numScaleOffsets;
    arraysPresent = q.axisScaleOffsetEncoding.scaleOffset != nullptr;
  } else if (encoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) {
    axis = q.bwAxisScaleOffsetEncoding.axis;
    count = q.bwAxisScaleOffsetEncoding.numElements;
    arraysPresent = q.bwAxisScaleOffsetEncoding.scales != nullptr && q.bwAxisScaleOffsetEncoding.offsets != nullptr;
  } else {
    return nullptr;
  }
  if (count != 0 && !arraysPresent) return "per-axis quantization values with NULL arrays";
  if (axis < 0 || static_cast<uint32_t>(axis) >= t.rank || t.dimensions == nullptr) {
    return "per-axis quantization axis outside the rank";
  }
  if (count != t.dimensions[axis]) return "per-axis quantization count differs from the axis's size";
  return nullptr;
}

const char* unknownOpConfigField(const Ume_OpConfig_t& config) {
  if (!isOpConfigV1(config)) return fieldWord(config.version) > kLargestEnumWord ? "version" : nullptr;
  const Ume_OpConfigV1_t& c = config.v1;
  if (c.params != nullptr) {
    for (uint32_t i = 0; i < c.numOfParams; ++i) {
      const Ume_Param_t& param = c.params[i];
      const uint32_t type = fieldWord(param.paramType);
      if (!isKnownParamType(type)) return "paramType";
      if (type == UME_PARAMTYPE_SCALAR && !isKnownDataType(fieldWord(param.scalarParam.dataType))) {
        return "scalarParam.dataType";
      }
      if (type == UME_PARAMTYPE_TENSOR) {
        if (const char* field = unknownTensorField(param.tensorParam)) return field;
      }
    }
  }
  if (const char* field = unknownInTensors(c.inputTensors, c.numOfInputs)) return field;
  return unknownInTensors(c.outputTensors, c.numOfOutputs);
}

}  // namespace ume

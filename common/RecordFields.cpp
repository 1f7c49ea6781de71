#include "common/RecordFields.hpp"

#include <cmath>
#include <cstdint>

namespace ume {

namespace {

// The API's enums end at 0x7FFFFFFF (their UNDEFINED values).
constexpr uint32_t kLargestEnumWord = 0x7FFFFFFF;

// Inputs, outputs or parameters of a config: the first bad field, or null.
const char* unknownInTensors(const Ume_Tensor_t* records, uint32_t count) {
  if (records == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    if (const char* field = unknownTensorField(records[i])) return field;
  }
  return nullptr;
}

}  // namespace

// The sets are switches: every execute checks each bound record's fields,
// and a switch answers in a few compares where a list scan takes dozens.

bool isKnownTensorType(uint32_t word) {
  switch (word) {
    case UME_TENSOR_TYPE_APP_WRITE:
    case UME_TENSOR_TYPE_APP_READ:
    case UME_TENSOR_TYPE_APP_READWRITE:
    case UME_TENSOR_TYPE_NATIVE:
    case UME_TENSOR_TYPE_STATIC:
    case UME_TENSOR_TYPE_NULL: return true;
    default: return false;
  }
}

bool isKnownDataType(uint32_t word) {
  switch (word) {
    case UME_DATATYPE_INT_8:
    case UME_DATATYPE_INT_16:
    case UME_DATATYPE_INT_32:
    case UME_DATATYPE_INT_64:
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_UINT_16:
    case UME_DATATYPE_UINT_32:
    case UME_DATATYPE_UINT_64:
    case UME_DATATYPE_FLOAT_16:
    case UME_DATATYPE_FLOAT_32:
    case UME_DATATYPE_FLOAT_64:
    case UME_DATATYPE_SFIXED_POINT_4:
    case UME_DATATYPE_SFIXED_POINT_8:
    case UME_DATATYPE_SFIXED_POINT_16:
    case UME_DATATYPE_SFIXED_POINT_32:
    case UME_DATATYPE_UFIXED_POINT_4:
    case UME_DATATYPE_UFIXED_POINT_8:
    case UME_DATATYPE_UFIXED_POINT_16:
    case UME_DATATYPE_UFIXED_POINT_32:
    case UME_DATATYPE_BOOL_8:
    case UME_DATATYPE_STRING:
    case UME_DATATYPE_UNDEFINED: return true;
    default: return false;
  }
}

bool isKnownMemType(uint32_t word) {
  switch (word) {
    case UME_TENSORMEMTYPE_RAW:
    case UME_TENSORMEMTYPE_MEMHANDLE:
    case UME_TENSORMEMTYPE_UNDEFINED: return true;
    default: return false;
  }
}

bool isKnownEncoding(uint32_t word) {
  switch (word) {
    case UME_QUANTIZATION_ENCODING_SCALE_OFFSET:
    case UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET:
    case UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET:
    case UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET:
    case UME_QUANTIZATION_ENCODING_UNDEFINED: return true;
    default: return false;
  }
}

bool isKnownDefinition(uint32_t word) {
  switch (word) {
    case UME_DEFINITION_IMPL_GENERATED:
    case UME_DEFINITION_DEFINED:
    case UME_DEFINITION_UNDEFINED: return true;
    default: return false;
  }
}

bool isKnownParamType(uint32_t word) {
  switch (word) {
    case UME_PARAMTYPE_SCALAR:
    case UME_PARAMTYPE_TENSOR:
    case UME_PARAMTYPE_UNDEFINED: return true;
    default: return false;
  }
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

namespace {

bool finiteAndPositive(float scale) { return std::isfinite(scale) && scale > 0.0f; }

bool isPerAxisEncoding(uint32_t encoding) {
  return encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET ||
         encoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
}

// Calls visit(scale, offset) for each value pair the selected encoding
// holds, in order, until it answers true; true when one did. Per-tensor
// encodings hold one pair, per-axis ones their arrays' entries (none behind
// null arrays; null bit-width offsets read as zeros, as the tensor's copy
// fills them). An encoding outside the four holds none.
template <typename Visit>
bool anyScaleOffset(const Ume_QuantizeParams_t& q, Visit visit) {
  switch (fieldWord(q.quantizationEncoding)) {
    case UME_QUANTIZATION_ENCODING_SCALE_OFFSET:
      return visit(q.scaleOffsetEncoding.scale, q.scaleOffsetEncoding.offset);
    case UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET:
      return visit(q.bwScaleOffsetEncoding.scale, q.bwScaleOffsetEncoding.offset);
    case UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: {
      const Ume_AxisScaleOffset_t& e = q.axisScaleOffsetEncoding;
      if (e.scaleOffset == nullptr) return false;
      for (uint32_t i = 0; i < e.numScaleOffsets; ++i) {
        if (visit(e.scaleOffset[i].scale, e.scaleOffset[i].offset)) return true;
      }
      return false;
    }
    case UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET: {
      const Ume_BwAxisScaleOffset_t& e = q.bwAxisScaleOffsetEncoding;
      if (e.scales == nullptr) return false;
      for (uint32_t i = 0; i < e.numElements; ++i) {
        if (visit(e.scales[i], e.offsets != nullptr ? e.offsets[i] : 0)) return true;
      }
      return false;
    }
    default: return false;
  }
}

bool isDefined(const Ume_QuantizeParams_t& q) { return fieldWord(q.encodingDefinition) == UME_DEFINITION_DEFINED; }

}  // namespace

const char* quantizationScaleProblem(const Ume_TensorV1_t& t) {
  const Ume_QuantizeParams_t& q = t.quantizeParams;
  // An undefined per-tensor encoding leaves the values to be derived; the
  // per-axis arrays are copied with the tensor whatever its definition.
  if (!isDefined(q) && !isPerAxisEncoding(fieldWord(q.quantizationEncoding))) return nullptr;
  const bool bad = anyScaleOffset(q, [](float scale, int32_t) { return !finiteAndPositive(scale); });
  return bad ? "quantization scale not finite and positive" : nullptr;
}

const char* quantizationOffsetProblem(const Ume_TensorV1_t& t) {
  constexpr int32_t kNoZeroPoint = INT32_MIN;
  const Ume_QuantizeParams_t& q = t.quantizeParams;
  if (!isDefined(q)) return nullptr;
  const bool bad = anyScaleOffset(q, [](float, int32_t offset) { return offset == kNoZeroPoint; });
  return bad ? "quantization offset INT32_MIN has no zero point" : nullptr;
}

namespace {

std::optional<ZeroPointRange> eightBitZeroPointRange(uint32_t dataType) {
  switch (dataType) {
    case UME_DATATYPE_UINT_8:
    case UME_DATATYPE_UFIXED_POINT_8: return ZeroPointRange{0, 255};
    case UME_DATATYPE_INT_8:
    case UME_DATATYPE_SFIXED_POINT_8: return ZeroPointRange{-128, 127};
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<OffsetOutsideRange> eightBitOffsetOutsideRange(const Ume_TensorV1_t& t) {
  const std::optional<ZeroPointRange> range = eightBitZeroPointRange(fieldWord(t.dataType));
  const Ume_QuantizeParams_t& q = t.quantizeParams;
  if (!range || !isDefined(q)) return std::nullopt;
  // The first offset whose zero point (-offset) is outside.
  std::optional<OffsetOutsideRange> outside;
  anyScaleOffset(q, [&range, &outside](float, int32_t offset) {
    const int64_t zeroPoint = -int64_t{offset};
    if (zeroPoint >= range->low && zeroPoint <= range->high) return false;
    outside = OffsetOutsideRange{offset, *range};
    return true;
  });
  return outside;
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

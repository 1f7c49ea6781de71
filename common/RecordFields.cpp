/*
 * Checks an application's tensor and op-config records before they are used. Switch-based sets say
 * whether an enum word is one the API defines; unknownTensorField and unknownOpConfigField name
 * the first field holding any other word. The problem functions check a version-1 tensor's
 * per-axis layout, its scales, its offsets and its 8-bit zero points, reading values through
 * readQuantization as written. Each returns null or nullopt when it finds nothing, so a caller
 * tests the result and reports the name or value it gives.
 */
#include "common/RecordFields.hpp"

#include <cmath>
#include <cstdint>

#include "common/QuantizationReading.hpp"
#include "common/QuantizationRecords.hpp"

namespace ume {

namespace {

// The API's enums end at 0x7FFFFFFF (their UNDEFINED values).
constexpr uint32_t kLargestEnumWord = 0x7FFFFFFF;

// Inputs, outputs or parameters of a config: the first bad field, or null.
const char* unknownInTensors(const Ume_Tensor_t* records, uint32_t count) {
  // A null array passes whatever its count says.
  if (records == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    // Stops at the first record with an unknown field; the returned name does not say which record
    // held it.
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
  // The body's fields are checked in a fixed order, so a record with several bad words is reported
  // by the first in this order.
  if (!isKnownTensorType(fieldWord(t.type))) return "type";
  if (!isKnownDataType(fieldWord(t.dataType))) return "dataType";
  if (!isKnownMemType(fieldWord(t.memType))) return "memType";
  // Only the two enum words of the quantization record are checked here; its arrays and values are
  // left to perAxisProblem and the value checks.
  if (!isKnownEncoding(fieldWord(t.quantizeParams.quantizationEncoding))) {
    return "quantizeParams.quantizationEncoding";
  }
  if (!isKnownDefinition(fieldWord(t.quantizeParams.encodingDefinition))) {
    return "quantizeParams.encodingDefinition";
  }
  return nullptr;
}

const char* perAxisProblem(const Ume_TensorV1_t& t) {
  const PerAxisLayout layout = perAxisLayout(t.quantizeParams);
  // Encodings without per-axis arrays have no layout to check.
  if (!layout.perAxis) return nullptr;
  // Null bit-width offsets are zeros (the tensor's copy fills them).
  if (layout.count != 0 && !layout.scalesGiven) return "per-axis quantization values with NULL arrays";
  // The negative test comes before the cast, so -1 is refused rather than read as a huge index.
  // Example: rank 4 allows axes 0 to 3; axis 4 is refused.
  if (layout.axis < 0 || static_cast<uint32_t>(layout.axis) >= t.rank || t.dimensions == nullptr) {
    return "per-axis quantization axis outside the rank";
  }
  // Example: dimensions {1, 3, 3, 16} with axis 3 require a count of exactly 16.
  if (layout.count != t.dimensions[layout.axis]) return "per-axis quantization count differs from the axis's size";
  return nullptr;
}

namespace {

// isfinite refuses NaN and infinities; the comparison refuses zero and negatives.
bool finiteAndPositive(float scale) { return std::isfinite(scale) && scale > 0.0f; }

bool isPerAxisEncoding(uint32_t encoding) {
  return encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET ||
         encoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
}

// Calls visit(scale, offset) for each pair a reading holds, in order, until
// it answers true; true when one did.
template <typename Visit>
bool anyScaleOffset(const OperandQuantization& values, Visit visit) {
  // A None reading, from an unknown encoding for instance, has no pairs and is never visited, so
  // it passes every value check.
  for (uint32_t i = 0; i < values.count(); ++i) {
    if (visit(values.scaleAt(i), values.offsetAt(i))) return true;
  }
  return false;
}

bool isDefined(const Ume_QuantizeParams_t& q) { return fieldWord(q.encodingDefinition) == UME_DEFINITION_DEFINED; }

}  // namespace

const char* quantizationScaleProblem(const Ume_TensorV1_t& t) {
  const Ume_QuantizeParams_t& q = t.quantizeParams;
  // An undefined per-tensor encoding leaves the values to be derived; the
  // per-axis arrays are copied with the tensor whatever its definition.
  if (!isDefined(q) && !isPerAxisEncoding(fieldWord(q.quantizationEncoding))) return nullptr;
  // Read as written, so the scales of a generated or undefined per-axis record are checked too; a
  // per-axis record without entries has no pairs and passes.
  const bool bad = anyScaleOffset(readQuantization(q, RecordDefinitions::AsWritten),
                                  [](float scale, int32_t) { return !finiteAndPositive(scale); });
  return bad ? "quantization scale not finite and positive" : nullptr;
}

const char* quantizationOffsetProblem(const Ume_TensorV1_t& t) {
  // -INT32_MIN does not fit in int32_t, so this offset has no zero point to give.
  constexpr int32_t kNoZeroPoint = INT32_MIN;
  const Ume_QuantizeParams_t& q = t.quantizeParams;
  // Only defined records have their offsets checked; generated and undefined ones pass.
  if (!isDefined(q)) return nullptr;
  const bool bad = anyScaleOffset(readQuantization(q, RecordDefinitions::AsWritten),
                                  [](float, int32_t offset) { return offset == kNoZeroPoint; });
  return bad ? "quantization offset INT32_MIN has no zero point" : nullptr;
}

namespace {

// Ranges are those of the zero point, the negated offset, for the 8-bit types only.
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
  // Other data types and records not defined give nullopt without being read.
  if (!range || !isDefined(q)) return std::nullopt;
  // The first offset whose zero point (-offset) is outside.
  std::optional<OffsetOutsideRange> outside;
  anyScaleOffset(readQuantization(q, RecordDefinitions::AsWritten), [&range, &outside](float, int32_t offset) {
    // Negated in 64 bits, so INT32_MIN gives 2147483648 without overflow. Example: uint8 with
    // offset -300 gives zero point 300, above 255, and is reported with offset -300 and range 0 to
    // 255; offset -128 gives 128, inside.
    const int64_t zeroPoint = -int64_t{offset};
    if (zeroPoint >= range->low && zeroPoint <= range->high) return false;
    outside = OffsetOutsideRange{offset, *range};
    return true;
  });
  return outside;
}

const char* unknownOpConfigField(const Ume_OpConfig_t& config) {
  // Same version rule as for tensor records.
  if (!isOpConfigV1(config)) return fieldWord(config.version) > kLargestEnumWord ? "version" : nullptr;
  const Ume_OpConfigV1_t& c = config.v1;
  // Null params skip the parameter checks whatever numOfParams says.
  if (c.params != nullptr) {
    for (uint32_t i = 0; i < c.numOfParams; ++i) {
      const Ume_Param_t& param = c.params[i];
      const uint32_t type = fieldWord(param.paramType);
      if (!isKnownParamType(type)) return "paramType";
      // A scalar's data type is checked, and a tensor parameter's fields below; an UNDEFINED
      // parameter type has neither checked.
      if (type == UME_PARAMTYPE_SCALAR && !isKnownDataType(fieldWord(param.scalarParam.dataType))) {
        return "scalarParam.dataType";
      }
      if (type == UME_PARAMTYPE_TENSOR) {
        if (const char* field = unknownTensorField(param.tensorParam)) return field;
      }
    }
  }
  // Parameters, then inputs, then outputs: the first unknown field in that order is returned, and
  // its name does not say which list held it.
  if (const char* field = unknownInTensors(c.inputTensors, c.numOfInputs)) return field;
  return unknownInTensors(c.outputTensors, c.numOfOutputs);
}

}  // namespace ume

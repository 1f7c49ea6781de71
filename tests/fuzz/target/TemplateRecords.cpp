/*
 * Builds the API records for a template's operands, tensors and scalar params. Each record keeps
 * pointers into the template's own name string, dims, scale list and data, so the template must
 * outlive any use of the record.
 */
#include "TemplateRecords.hpp"

#include <cstring>

namespace ume::fuzz {

void* bufferOf(std::vector<uint8_t>& bytes) {
  // One static byte, so an empty vector still yields a non-null pointer.
  static uint8_t emptyBuffer[1];
  return bytes.empty() ? emptyBuffer : bytes.data();
}

Ume_Tensor_t tensorRecord(const std::string& name, TemplateTensor& t) {
  Ume_Tensor_t r{};
  r.version = UME_TENSOR_VERSION_1;
  r.v1.name = name.c_str();
  // Copies the four bytes as they stand, so any value the template holds reaches the record
  // unchanged.
  std::memcpy(&r.v1.type, &t.type, 4);
  std::memcpy(&r.v1.dataType, &t.dataType, 4);
  r.v1.memType = UME_TENSORMEMTYPE_RAW;
  r.v1.rank = static_cast<uint32_t>(t.dims.size());
  r.v1.dimensions = t.dims.empty() ? nullptr : t.dims.data();
  Ume_QuantizeParams_t& q = r.v1.quantizeParams;
  q.encodingDefinition = UME_DEFINITION_UNDEFINED;
  // Even an undefined encoding carries the template's chosen encoding value.
  std::memcpy(&q.quantizationEncoding, &t.undefinedEncoding, 4);
  if (t.quant == TemplateTensor::Quant::ScaleOffset) {
    q.encodingDefinition = UME_DEFINITION_DEFINED;
    q.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
    q.scaleOffsetEncoding = {t.scale, t.offset};
  } else if (t.quant == TemplateTensor::Quant::PerAxis) {
    q.encodingDefinition = UME_DEFINITION_DEFINED;
    q.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    q.axisScaleOffsetEncoding = {t.axis, static_cast<uint32_t>(t.axisScaleOffsets.size()),
                                 t.axisScaleOffsets.empty() ? nullptr : t.axisScaleOffsets.data()};
  }
  // Only STATIC tensors get a client buffer; others keep the zeroed one.
  if (t.type == UME_TENSOR_TYPE_STATIC) r.v1.clientBuf = {bufferOf(t.data), static_cast<uint32_t>(t.data.size())};
  return r;
}

Ume_Param_t scalarParamRecord(const TemplateScalar& s) {
  Ume_Param_t param{};
  param.paramType = UME_PARAMTYPE_SCALAR;
  param.name = s.name.c_str();
  std::memcpy(&param.scalarParam.dataType, &s.dataType, 4);
  // The 32-bit word is stored as is, whatever the data type says.
  param.scalarParam.uint32Value = s.word;
  return param;
}

}  // namespace ume::fuzz

// The op templates the graph API fuzzer starts from: single nodes that the
// API operation tests ran without a failure (OpTemplates.inc, written by
// tests/fuzz/harvest_templates.py), with the test family that covers each.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/UmeInterface.h"

namespace ume::fuzz {

struct TemplateTensor {
  std::string paramName;  // tensor params only
  uint32_t type = UME_TENSOR_TYPE_APP_WRITE;
  uint32_t dataType = UME_DATATYPE_FLOAT_32;
  std::vector<uint32_t> dims;
  enum class Quant { None, ScaleOffset, PerAxis } quant = Quant::None;
  // The encoding word of an undefined quantization (None).
  uint32_t undefinedEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  float scale = 0.0f;
  int32_t offset = 0;
  int32_t axis = 0;
  std::vector<Ume_ScaleOffset_t> axisScaleOffsets;
  std::vector<uint8_t> data;
};

struct TemplateScalar {
  std::string name;
  uint32_t dataType = UME_DATATYPE_UINT_32;
  uint32_t word = 0;
};

// A param in the order the test passed it: a scalar or a tensor.
struct TemplateParam {
  bool isTensor = false;
  TemplateScalar scalar;
  TemplateTensor tensor;
};

struct OpTemplate {
  std::string family;
  std::string opType;
  std::vector<TemplateParam> params;
  std::vector<TemplateTensor> inputs;
  std::vector<TemplateTensor> outputs;
};

// Every template by op type, parsed once.
const std::map<std::string, std::vector<OpTemplate>>& opTemplates();

}  // namespace ume::fuzz

// Builds op configs for validator tests. The builder owns every byte the
// config points to (names, dimensions, client data, tensor and param
// arrays), so a config stays valid for the builder's lifetime; copying a
// builder copies the description and build() points the copy's config at
// its own storage.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "api/UmeOpConfig.h"

namespace ume::test {
// The op test harness has its own TensorSpec and ParamSpec: the inline
// namespace gives these their own link names, so a program that links both
// support libraries cannot mix the two layouts (a file that includes both
// headers fails to compile instead).
inline namespace validation_builder {

struct TensorSpec {
  uint32_t version = UME_TENSOR_VERSION_1;
  uint32_t id = 0;
  std::optional<std::string> name;
  Ume_TensorType_t type = UME_TENSOR_TYPE_NATIVE;
  Ume_DataType_t dataType = UME_DATATYPE_FLOAT_32;
  std::vector<uint32_t> dims;  // rank = dims.size() unless rankOverride is set
  std::optional<uint32_t> rankOverride;
  bool nullDimensions = false;  // a null dimension pointer whatever the rank
  Ume_TensorMemType_t memType = UME_TENSORMEMTYPE_RAW;
  bool hasClientData = false;
  std::vector<uint8_t> clientData;
  std::optional<uint32_t> dataSizeOverride;  // claim another clientBuf.dataSize
  // Left zeroed when not set.
  std::optional<Ume_QuantizeParams_t> quantizeParams;

  TensorSpec& withId(uint32_t value) {
    id = value;
    return *this;
  }
  TensorSpec& withType(Ume_TensorType_t value) {
    type = value;
    return *this;
  }
  TensorSpec& withDataType(Ume_DataType_t value) {
    dataType = value;
    return *this;
  }
  TensorSpec& withDims(std::vector<uint32_t> value) {
    dims = std::move(value);
    return *this;
  }
  TensorSpec& withVersion(uint32_t value) {
    version = value;
    return *this;
  }
  TensorSpec& withMemType(Ume_TensorMemType_t value) {
    memType = value;
    return *this;
  }
  TensorSpec& withBytes(std::vector<uint8_t> bytes) {
    clientData = std::move(bytes);
    hasClientData = true;
    return *this;
  }
  template <typename T>
  TensorSpec& withData(const std::vector<T>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return withBytes(std::move(bytes));
  }
  TensorSpec& withDataSize(uint32_t size) {
    dataSizeOverride = size;
    return *this;
  }
  TensorSpec& withQuantization(Ume_Definition_t definition, Ume_QuantizationEncoding_t encoding) {
    Ume_QuantizeParams_t params{};
    params.encodingDefinition = definition;
    params.quantizationEncoding = encoding;
    quantizeParams = params;
    return *this;
  }
  // A defined scale-offset encoding (offset = -zero point).
  TensorSpec& withScaleOffset(float scale, int32_t offset) {
    withQuantization(UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_SCALE_OFFSET);
    quantizeParams->scaleOffsetEncoding = {scale, offset};
    return *this;
  }
};

// A tensor of the given data type and dimensions (id assigned by the builder
// when left 0).
TensorSpec tensor(Ume_DataType_t dataType, std::vector<uint32_t> dims);

struct ParamSpec {
  std::optional<std::string> name;
  uint32_t paramType = UME_PARAMTYPE_SCALAR;  // any code, to test the kind steps
  Ume_DataType_t scalarType = UME_DATATYPE_UINT_32;
  uint32_t scalarBits = 0;  // the scalar's value as its 32 low bits
  TensorSpec tensor;
};

ParamSpec scalarParam(std::string name, Ume_DataType_t dataType, uint32_t bits);
ParamSpec floatParam(std::string name, float value);
ParamSpec uint32Param(std::string name, uint32_t value);
ParamSpec int32Param(std::string name, int32_t value);
ParamSpec boolParam(std::string name, bool value);
ParamSpec tensorParam(std::string name, TensorSpec tensor);
// An unsigned 32-bit tensor whose client buffer holds `values`.
TensorSpec words(std::vector<uint32_t> dims, std::vector<uint32_t> values);

class OpConfigBuilder {
public:
  explicit OpConfigBuilder(std::string typeName, std::string name = "op", std::string packageName = "oru.nexo");

  OpConfigBuilder& input(TensorSpec spec);
  OpConfigBuilder& output(TensorSpec spec);
  OpConfigBuilder& param(ParamSpec spec);

  TensorSpec& in(size_t position) { return m_inputs.at(position); }
  TensorSpec& out(size_t position) { return m_outputs.at(position); }
  // The first param of that name.
  ParamSpec& paramNamed(const std::string& name);
  OpConfigBuilder& removeInput(size_t position);
  OpConfigBuilder& removeOutput(size_t position);
  OpConfigBuilder& removeParam(const std::string& name);

  OpConfigBuilder& setTypeName(std::optional<std::string> value) {
    m_typeName = std::move(value);
    return *this;
  }
  OpConfigBuilder& setName(std::optional<std::string> value) {
    m_name = std::move(value);
    return *this;
  }
  OpConfigBuilder& setPackageName(std::optional<std::string> value) {
    m_packageName = std::move(value);
    return *this;
  }
  OpConfigBuilder& setVersion(uint32_t value) {
    m_version = value;
    return *this;
  }
  // Counts that disagree with the arrays, and null arrays.
  OpConfigBuilder& setInputCount(uint32_t count) {
    m_inputCount = count;
    return *this;
  }
  OpConfigBuilder& setOutputCount(uint32_t count) {
    m_outputCount = count;
    return *this;
  }
  OpConfigBuilder& setParamCount(uint32_t count) {
    m_paramCount = count;
    return *this;
  }
  OpConfigBuilder& nullInputArray() {
    m_nullInputs = true;
    return *this;
  }
  OpConfigBuilder& nullOutputArray() {
    m_nullOutputs = true;
    return *this;
  }
  OpConfigBuilder& nullParamArray() {
    m_nullParams = true;
    return *this;
  }

  // The config, pointing into this builder. Valid until the builder changes.
  const Ume_OpConfig_t& build();

private:
  void fillTensor(TensorSpec& spec, Ume_Tensor_t& record);

  std::optional<std::string> m_typeName;
  std::optional<std::string> m_name;
  std::optional<std::string> m_packageName;
  uint32_t m_version = UME_OPCONFIG_VERSION_1;
  std::vector<TensorSpec> m_inputs;
  std::vector<TensorSpec> m_outputs;
  std::vector<ParamSpec> m_params;
  std::optional<uint32_t> m_inputCount;
  std::optional<uint32_t> m_outputCount;
  std::optional<uint32_t> m_paramCount;
  bool m_nullInputs = false;
  bool m_nullOutputs = false;
  bool m_nullParams = false;
  uint32_t m_nextId = 1;

  std::vector<Ume_Tensor_t> m_inputRecords;
  std::vector<Ume_Tensor_t> m_outputRecords;
  std::vector<Ume_Param_t> m_paramRecords;
  Ume_OpConfig_t m_config{};
};

// Replaces the tensor of the builder's tensor param `name` with
// words(dims, values), keeping its name.
void setWords(OpConfigBuilder& builder, const std::string& name, std::vector<uint32_t> dims,
              std::vector<uint32_t> values);

}  // namespace validation_builder
}  // namespace ume::test

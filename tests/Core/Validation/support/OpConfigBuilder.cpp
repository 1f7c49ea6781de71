/*
 * Turns editable tensor and param descriptions into the C records a validator reads. input, output
 * and param store specs and hand out ids from one counter. in, out and paramNamed let a test
 * change a spec afterwards. build then rewrites the record vectors and the config from the specs,
 * aiming every pointer at the builder's own strings and vectors. Count overrides and null-array
 * flags are applied after the records are filled, so a test can make the config inconsistent on
 * purpose. Any change to a spec, or another build, can move storage, so a config must be rebuilt
 * before each use.
 */
#include "Core/Validation/support/OpConfigBuilder.hpp"

#include <algorithm>
#include <stdexcept>

namespace ume::test {
inline namespace validation_builder {

namespace {
// Stands in for a registered memory handle; never dereferenced.
int g_memHandleStandIn = 0;

// A missing optional becomes a null pointer, which lets tests drop a name. Otherwise the pointer
// is valid while the string stays unchanged.
const char* cString(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }
}  // namespace

TensorSpec tensor(Ume_DataType_t dataType, std::vector<uint32_t> dims) {
  TensorSpec spec;
  spec.dataType = dataType;
  spec.dims = std::move(dims);
  return spec;
}

ParamSpec scalarParam(std::string name, Ume_DataType_t dataType, uint32_t bits) {
  ParamSpec spec;
  spec.name = std::move(name);
  spec.paramType = UME_PARAMTYPE_SCALAR;
  spec.scalarType = dataType;
  spec.scalarBits = bits;
  return spec;
}

ParamSpec floatParam(std::string name, float value) {
  uint32_t bits = 0;
  // The float's bit pattern is copied rather than its value converted: 1.0f is stored as
  // 0x3F800000.
  std::memcpy(&bits, &value, sizeof bits);
  return scalarParam(std::move(name), UME_DATATYPE_FLOAT_32, bits);
}

ParamSpec uint32Param(std::string name, uint32_t value) {
  return scalarParam(std::move(name), UME_DATATYPE_UINT_32, value);
}

ParamSpec int32Param(std::string name, int32_t value) {
  // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF.
  return scalarParam(std::move(name), UME_DATATYPE_INT_32, static_cast<uint32_t>(value));
}

ParamSpec boolParam(std::string name, bool value) {
  // True is stored as 1 and false as 0.
  return scalarParam(std::move(name), UME_DATATYPE_BOOL_8, value ? 1u : 0u);
}

ParamSpec tensorParam(std::string name, TensorSpec tensorSpec) {
  ParamSpec spec;
  spec.name = std::move(name);
  spec.paramType = UME_PARAMTYPE_TENSOR;
  spec.tensor = std::move(tensorSpec);
  return spec;
}

TensorSpec words(std::vector<uint32_t> dims, std::vector<uint32_t> values) {
  // Values are copied as raw bytes, four per word, in host byte order: {7, 9} gives an 8-byte
  // buffer.
  return tensor(UME_DATATYPE_UINT_32, std::move(dims)).withData(values);
}

void setWords(OpConfigBuilder& builder, const std::string& name, std::vector<uint32_t> dims,
              std::vector<uint32_t> values) {
  // The new spec has id 0 and no name, and build does not assign ids, so the replaced tensor param
  // is built with id 0.
  builder.paramNamed(name).tensor = words(std::move(dims), std::move(values));
}

OpConfigBuilder::OpConfigBuilder(std::string typeName, std::string name, std::string packageName)
    : m_typeName(std::move(typeName)), m_name(std::move(name)), m_packageName(std::move(packageName)) {}

OpConfigBuilder& OpConfigBuilder::input(TensorSpec spec) {
  // Only an unset id draws from the counter, which outputs and tensor params share: in cast() the
  // input gets 1 and the output 2. An explicit id does not advance the counter.
  if (spec.id == 0) spec.id = m_nextId++;
  m_inputs.push_back(std::move(spec));
  return *this;
}

OpConfigBuilder& OpConfigBuilder::output(TensorSpec spec) {
  if (spec.id == 0) spec.id = m_nextId++;
  m_outputs.push_back(std::move(spec));
  return *this;
}

OpConfigBuilder& OpConfigBuilder::param(ParamSpec spec) {
  // Scalar params take no id; only tensor params consume one.
  if (spec.paramType == UME_PARAMTYPE_TENSOR && spec.tensor.id == 0) spec.tensor.id = m_nextId++;
  m_params.push_back(std::move(spec));
  return *this;
}

ParamSpec& OpConfigBuilder::paramNamed(const std::string& name) {
  // Nameless params are skipped, and when several share a name the first one wins.
  for (ParamSpec& spec : m_params) {
    if (spec.name && *spec.name == name) return spec;
  }
  // A missing name throws out_of_range, so the test fails at the mutation that asked for it.
  throw std::out_of_range("no param named " + name);
}

OpConfigBuilder& OpConfigBuilder::removeInput(size_t position) {
  m_inputs.erase(m_inputs.begin() + static_cast<std::ptrdiff_t>(position));
  return *this;
}

OpConfigBuilder& OpConfigBuilder::removeOutput(size_t position) {
  m_outputs.erase(m_outputs.begin() + static_cast<std::ptrdiff_t>(position));
  return *this;
}

OpConfigBuilder& OpConfigBuilder::removeParam(const std::string& name) {
  // Removes every param with that name, whereas paramNamed finds only the first; an unknown name
  // removes nothing.
  m_params.erase(std::remove_if(m_params.begin(), m_params.end(),
                                [&](const ParamSpec& spec) { return spec.name && *spec.name == name; }),
                 m_params.end());
  return *this;
}

// spec is non-const because a present but empty client buffer is given capacity here, so that its
// pointer is non-null.
void OpConfigBuilder::fillTensor(TensorSpec& spec, Ume_Tensor_t& record) {
  record = Ume_Tensor_t{};
  // Records of other versions still carry v1 contents, so that tests show
  // the readers ignore them.
  record.version = static_cast<Ume_TensorVersion_t>(spec.version);
  Ume_TensorV1_t& t = record.v1;
  t.id = spec.id;
  t.name = cString(spec.name);
  t.type = spec.type;
  t.dataType = spec.dataType;
  // rankOverride may disagree with dims, for example dims {1} with rank 0.
  t.rank = spec.rankOverride.value_or(static_cast<uint32_t>(spec.dims.size()));
  // An empty dims vector gives a null pointer, so a rank-0 tensor gets null dimensions unless dims
  // are set.
  t.dimensions = spec.nullDimensions || spec.dims.empty() ? nullptr : spec.dims.data();
  t.memType = spec.memType;
  if (spec.quantizeParams) t.quantizeParams = *spec.quantizeParams;
  if (spec.memType == UME_TENSORMEMTYPE_MEMHANDLE) {
    // A memory-handle tensor points at a file-local int and never gets a client buffer, even when
    // bytes were given.
    t.memHandle = &g_memHandleStandIn;
  } else if (spec.hasClientData) {
    // A present buffer never reads as null, even when it holds no bytes.
    if (spec.clientData.empty()) spec.clientData.reserve(1);
    t.clientBuf.data = spec.clientData.data();
    // dataSizeOverride lets the declared size differ from the bytes actually held.
    t.clientBuf.dataSize = spec.dataSizeOverride.value_or(static_cast<uint32_t>(spec.clientData.size()));
  }
}

const Ume_OpConfig_t& OpConfigBuilder::build() {
  // assign replaces every record, so records from an earlier build do not survive and pointers
  // into them cannot be relied on.
  m_inputRecords.assign(m_inputs.size(), Ume_Tensor_t{});
  for (size_t i = 0; i < m_inputs.size(); ++i) fillTensor(m_inputs[i], m_inputRecords[i]);
  m_outputRecords.assign(m_outputs.size(), Ume_Tensor_t{});
  for (size_t i = 0; i < m_outputs.size(); ++i) fillTensor(m_outputs[i], m_outputRecords[i]);
  m_paramRecords.assign(m_params.size(), Ume_Param_t{});
  for (size_t i = 0; i < m_params.size(); ++i) {
    ParamSpec& spec = m_params[i];
    Ume_Param_t& record = m_paramRecords[i];
    // paramType is copied as it stands, so an unknown kind code reaches the validator unchanged.
    record.paramType = static_cast<Ume_ParamType_t>(spec.paramType);
    record.name = cString(spec.name);
    if (spec.paramType == UME_PARAMTYPE_TENSOR) {
      fillTensor(spec.tensor, record.tensorParam);
    } else {
      record.scalarParam.dataType = spec.scalarType;
      // The scalar's bits go into uint32Value whatever scalarType says.
      record.scalarParam.uint32Value = spec.scalarBits;
    }
  }

  m_config = Ume_OpConfig_t{};
  m_config.version = static_cast<Ume_OpConfigVersion_t>(m_version);
  Ume_OpConfigV1_t& op = m_config.v1;
  op.name = cString(m_name);
  op.packageName = cString(m_packageName);
  op.typeName = cString(m_typeName);
  // Counts default to the vector sizes. An override is stored as given, so a count can promise
  // more or fewer records than the array holds.
  op.numOfInputs = m_inputCount.value_or(static_cast<uint32_t>(m_inputs.size()));
  // An empty vector yields a null array, just as the null flag does.
  op.inputTensors = m_nullInputs || m_inputRecords.empty() ? nullptr : m_inputRecords.data();
  op.numOfOutputs = m_outputCount.value_or(static_cast<uint32_t>(m_outputs.size()));
  op.outputTensors = m_nullOutputs || m_outputRecords.empty() ? nullptr : m_outputRecords.data();
  op.numOfParams = m_paramCount.value_or(static_cast<uint32_t>(m_params.size()));
  op.params = m_nullParams || m_paramRecords.empty() ? nullptr : m_paramRecords.data();
  // The returned reference is to m_config, valid until the builder is changed or destroyed.
  return m_config;
}

}  // namespace validation_builder
}  // namespace ume::test

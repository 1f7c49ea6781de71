/*
 * Builds tensor and parameter specifications, turns an OpCase into a one-node graph, and drives a
 * backend's C interface through a full graph life cycle while recording the status of every call.
 * runGraphOn serializes runs, points the global log sink at the result and hands a GraphRun to
 * buildAndRun. buildAndRun opens the log, backend, context, optional profile and graph, creates
 * every tensor, adds nodes, finalizes and executes the requested number of times; close then frees
 * the handles. GraphRun keeps each tensor's spec and API record together in heap storage because
 * the records point into the spec's vectors. The result collects statuses, log lines, output bytes
 * per execute and any inputs the backend altered.
 */
#include "support/OpHarness.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "CPU/src/UmeCpuGraphConfig.h"
#include "support/OpHarvest.hpp"

namespace ume::test {

// Sets per-tensor scale/offset quantization and returns *this so it can chain after a tensor
// builder, as tensorU8 does.
TensorSpec& TensorSpec::quantized(float scale, int32_t offset) {
  quant.encodingDefinition = UME_DEFINITION_DEFINED;
  quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  quant.scaleOffsetEncoding = {scale, offset};
  return *this;
}

// Copies the pairs into axisScaleOffsets and uses offset 0 for any scale past the offsets' end.
// The record's array pointer is left null here; createTensor points it at the stored copy, so
// copying this spec is harmless.
TensorSpec& TensorSpec::quantizedPerAxis(int32_t axis, const std::vector<float>& scales,
                                         const std::vector<int32_t>& offsets) {
  axisScaleOffsets.clear();
  for (size_t i = 0; i < scales.size(); ++i)
    axisScaleOffsets.push_back({scales[i], i < offsets.size() ? offsets[i] : 0});
  quant.encodingDefinition = UME_DEFINITION_DEFINED;
  quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  quant.axisScaleOffsetEncoding = {axis, static_cast<uint32_t>(axisScaleOffsets.size()), nullptr};
  return *this;
}

TensorSpec& TensorSpec::quantizedPerAxisBitWidth(uint32_t bitwidth, int32_t axis, const std::vector<float>& scales,
                                                 const std::vector<int32_t>& offsets) {
  // The offsets are padded with 0 or truncated to the scale count: 3 scales and 1 offset give {o,
  // 0, 0}. As with per-axis quantization, createTensor fills in the array pointers.
  bitWidthScales = scales;
  bitWidthOffsets = offsets;
  bitWidthOffsets.resize(scales.size(), 0);
  quant.encodingDefinition = UME_DEFINITION_DEFINED;
  quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
  quant.bwAxisScaleOffsetEncoding = {bitwidth, axis, static_cast<uint32_t>(scales.size()), nullptr, nullptr};
  return *this;
}

namespace {

TensorSpec makeTensor(std::string name, Ume_TensorType_t type, Ume_DataType_t dataType, std::vector<uint32_t> dims,
                      std::vector<uint8_t> data) {
  TensorSpec t;
  t.name = std::move(name);
  t.type = type;
  t.dataType = dataType;
  t.dims = std::move(dims);
  t.data = std::move(data);
  return t;
}

ParamSpec makeScalar(std::string name, Ume_DataType_t dataType) {
  ParamSpec p;
  p.name = std::move(name);
  p.scalar.dataType = dataType;
  return p;
}

}  // namespace

TensorSpec tensorF32(std::string name, std::vector<uint32_t> dims, const std::vector<float>& values) {
  return makeTensor(std::move(name), UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, std::move(dims),
                    toBytes(values));
}

TensorSpec tensorI32(std::string name, std::vector<uint32_t> dims, const std::vector<int32_t>& values) {
  return makeTensor(std::move(name), UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_INT_32, std::move(dims), toBytes(values));
}

TensorSpec tensorU8(std::string name, std::vector<uint32_t> dims, const std::vector<uint8_t>& values, float scale,
                    int32_t offset) {
  return makeTensor(std::move(name), UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, std::move(dims), values)
      .quantized(scale, offset);
}

TensorSpec outputF32(std::string name, std::vector<uint32_t> dims) {
  return makeTensor(std::move(name), UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, std::move(dims), {});
}

TensorSpec outputU8(std::string name, std::vector<uint32_t> dims, float scale, int32_t offset) {
  return makeTensor(std::move(name), UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_8, std::move(dims), {})
      .quantized(scale, offset);
}

TensorSpec outputI32(std::string name, std::vector<uint32_t> dims) {
  return makeTensor(std::move(name), UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_INT_32, std::move(dims), {});
}

ParamSpec scalarF32(std::string name, float value) {
  ParamSpec p = makeScalar(std::move(name), UME_DATATYPE_FLOAT_32);
  p.scalar.floatValue = value;
  return p;
}

ParamSpec scalarU32(std::string name, uint32_t value) {
  ParamSpec p = makeScalar(std::move(name), UME_DATATYPE_UINT_32);
  p.scalar.uint32Value = value;
  return p;
}

ParamSpec scalarI32(std::string name, int32_t value) {
  ParamSpec p = makeScalar(std::move(name), UME_DATATYPE_INT_32);
  p.scalar.int32Value = value;
  return p;
}

ParamSpec scalarBool(std::string name, bool value) {
  ParamSpec p = makeScalar(std::move(name), UME_DATATYPE_BOOL_8);
  p.scalar.bool8Value = value ? 1 : 0;
  return p;
}

// Allows a scalar of any data type to be set by its raw bits, including types without a typed
// helper.
ParamSpec scalarRaw(std::string name, Ume_DataType_t dataType, uint64_t word) {
  ParamSpec p = makeScalar(std::move(name), dataType);
  // The value union follows the data type; it is the value word's width.
  std::memcpy(reinterpret_cast<unsigned char*>(&p.scalar) + offsetof(Ume_Scalar_t, int32Value), &word, sizeof word);
  return p;
}

// Parameter tensors are STATIC, so createTensor hands their bytes to the backend at creation. The
// name is copied into the param before it is moved into the tensor.
ParamSpec tensorParamU32(std::string name, std::vector<uint32_t> dims, const std::vector<uint32_t>& values) {
  ParamSpec p;
  p.name = name;
  p.isTensor = true;
  p.tensor =
      makeTensor(std::move(name), UME_TENSOR_TYPE_STATIC, UME_DATATYPE_UINT_32, std::move(dims), toBytes(values));
  return p;
}

ParamSpec tensorParamF32(std::string name, const std::vector<float>& values) {
  ParamSpec p;
  p.name = name;
  p.isTensor = true;
  p.tensor = tensorF32(std::move(name), {static_cast<uint32_t>(values.size())}, values).as(UME_TENSOR_TYPE_STATIC);
  return p;
}

ParamSpec tensorParamI32(std::string name, const std::vector<int32_t>& values) {
  ParamSpec p;
  p.name = name;
  p.isTensor = true;
  p.tensor = tensorI32(std::move(name), {static_cast<uint32_t>(values.size())}, values).as(UME_TENSOR_TYPE_STATIC);
  return p;
}

// Builds a single node named "op" whose input and output names follow the order of inputs and
// outputs, and declares each of those tensors in the graph.
GraphCase OpCase::toGraph() const {
  GraphCase graph;
  NodeSpec node;
  node.name = "op";
  node.opType = opType;
  node.params = params;
  node.package = package;
  for (const TensorSpec& t : inputs) {
    graph.tensors.push_back(t);
    node.inputs.push_back(t.name);
  }
  for (const TensorSpec& t : outputs) {
    graph.tensors.push_back(t);
    node.outputs.push_back(t.name);
  }
  graph.nodes.push_back(std::move(node));
  return graph;
}

size_t elementSize(Ume_DataType_t dataType) {
  // The low byte of a data-type code spells its bit width in hex digits.
  switch (static_cast<uint32_t>(dataType) & 0xFFu) {
    case 0x04:
    case 0x08: return 1;
    case 0x16: return 2;
    case 0x32: return 4;
    case 0x64: return 8;
    // Unlisted widths give 0, so an output of such a type gets an empty buffer.
    default: return 0;
  }
}

// Loads the CPU library once through a thread-safe static initializer and caches the first
// provider's interface table. A failure caches null for the whole process, and later calls do not
// retry.
const UME_INTERFACE_VER_TYPE* cpuApi() {
  static const UME_INTERFACE_VER_TYPE* table = []() -> const UME_INTERFACE_VER_TYPE* {
    void* library = dlopen(UME_CPU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", UME_CPU_LIBRARY, dlerror());
      return nullptr;
    }
    auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library, "UmeInterface_getProviders"));
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    // A missing symbol, a failed call or an empty provider list all yield null.
    if (getProviders == nullptr || getProviders(&list, &count) != UME_SUCCESS || count == 0) return nullptr;
    return &list[0]->UME_INTERFACE_VER_NAME;
  }();
  return table;
}

namespace {

// The bytes past an input's end the backend asks an application buffer to
// hold before it reads the buffer in place instead of copying it.
constexpr size_t kInputSlackBytes = 16;

// The profiling level that records one event per node.
constexpr UmeProfile_Level_t kDetailedProfiling = 2;

// The logger callback has no user pointer: one run at a time owns the sink.
std::mutex g_logMutex;
// Points at the current run's RunResult::log while runGraphOn owns it and is null otherwise, so
// log calls made outside a run are dropped.
std::vector<std::string>* g_logSink = nullptr;

// Formats into a fixed 1024-byte line, truncating longer messages, before taking the lock.
void collectLog(const char* fmt, UmeLog_Level_t /*level*/, uint64_t /*timestamp*/, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof line, fmt, args);
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logSink != nullptr) g_logSink->push_back(line);
}

// Copies a node callback's tensor record into owned storage. Only version-1 records are read, and
// data bytes are copied only for raw-memory tensors that have a buffer.
CapturedTensor capture(const Ume_Tensor_t& record) {
  CapturedTensor t;
  if (record.version != UME_TENSOR_VERSION_1) return t;
  t.name = record.v1.name != nullptr ? record.v1.name : "";
  t.dataType = record.v1.dataType;
  if (record.v1.dimensions != nullptr) t.dims.assign(record.v1.dimensions, record.v1.dimensions + record.v1.rank);
  if (record.v1.memType == UME_TENSORMEMTYPE_RAW && record.v1.clientBuf.data != nullptr) {
    const auto* bytes = static_cast<const uint8_t*>(record.v1.clientBuf.data);
    t.data.assign(bytes, bytes + record.v1.clientBuf.dataSize);
  }
  return t;
}

// The node callback installed through the custom graph config; userData is the run's
// RunResult::nodes. A null config or one that is not version 1 is ignored but still reported as
// success.
Ume_ErrorHandle_t captureNode(const Ume_OpConfig_t* config, void* userData) {
  auto* nodes = static_cast<std::vector<CapturedNode>*>(userData);
  if (config == nullptr || config->version != UME_OPCONFIG_VERSION_1) return UME_SUCCESS;
  CapturedNode node;
  node.name = config->v1.name != nullptr ? config->v1.name : "";
  node.typeName = config->v1.typeName != nullptr ? config->v1.typeName : "";
  for (uint32_t i = 0; i < config->v1.numOfInputs; ++i) node.inputs.push_back(capture(config->v1.inputTensors[i]));
  for (uint32_t i = 0; i < config->v1.numOfOutputs; ++i) node.outputs.push_back(capture(config->v1.outputTensors[i]));
  nodes->push_back(std::move(node));
  return UME_SUCCESS;
}

// The product of dims; empty dims give 1, a single scalar element.
uint64_t elementCount(const std::vector<uint32_t>& dims) {
  uint64_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// One run's API objects and the storage its records point into.
class GraphRun {
public:
  GraphRun(const UME_INTERFACE_VER_TYPE& api, RunResult& result) : m_api(api), m_result(result) {}

  // Records each API call's status in call order. Callers stop at the first false, which is why
  // RunResult::ok can treat all-success as all-ran.
  bool step(const std::string& name, Ume_ErrorHandle_t status) {
    m_result.statuses.emplace_back(name, status);
    return status == UME_SUCCESS;
  }

  // Creates the handles in dependency order. A refused op package ends the run unless
  // runAfterPackageRefusal is set. Without countNodes the profile handle stays 0, and finalize and
  // execute pass that 0.
  bool open(const RunOptions& options) {
    m_validateNodes = options.validateNodes;
    if (!step("logCreate", m_api.logCreate(collectLog, UME_LOG_LEVEL_DEBUG, &m_log))) return false;
    if (!step("backendCreate", m_api.backendCreate(m_log, nullptr, &m_backend))) return false;
    if (!options.opPackagePath.empty() &&
        !step("backendRegisterOpPackage", m_api.backendRegisterOpPackage(m_backend, options.opPackagePath.c_str(),
                                                                         options.opPackageProvider.c_str(), "CPU")) &&
        !options.runAfterPackageRefusal) {
      return false;
    }
    if (!step("contextCreate", m_api.contextCreate(m_backend, 0, nullptr, &m_context))) return false;
    if (options.countNodes && !step("profileCreate", m_api.profileCreate(m_backend, kDetailedProfiling, &m_profile))) {
      return false;
    }
    // The capture config points at the member m_custom, so the pointer graphCreate receives stays
    // valid for the whole run. It is passed only when captureNodes is set.
    m_custom = {UME_CPU_GRAPH_MODE_NODE_CALLBACK, &m_result.nodes, captureNode};
    UmeGraph_Config_t custom{};
    custom.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
    custom.customConfig = &m_custom;
    const UmeGraph_Config_t* configs[] = {&custom, nullptr};
    return step("graphCreate",
                m_api.graphCreate(m_context, "harness", options.captureNodes ? configs : nullptr, &m_graph));
  }

  // Creates the tensor and keeps its record (with the id the backend wrote).
  bool createTensor(const TensorSpec& spec) {
    auto stored = std::make_unique<Stored>();
    stored->spec = spec;
    // An application hands over a valid pointer even for a tensor without
    // elements: its buffers are never null.
    stored->spec.data.reserve(1);
    Ume_Tensor_t& r = stored->record;
    r.version = UME_TENSOR_VERSION_1;
    r.v1.name = stored->spec.name.c_str();
    r.v1.type = spec.type;
    r.v1.dataType = spec.dataType;
    r.v1.quantizeParams = spec.quant;
    // The record starts as a copy of spec.quant, whose array pointers are null; they are pointed
    // at the Stored copy's vectors, which live as long as the map entry.
    if (spec.quant.quantizationEncoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
      r.v1.quantizeParams.axisScaleOffsetEncoding.scaleOffset = stored->spec.axisScaleOffsets.data();
    }
    if (spec.quant.quantizationEncoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) {
      r.v1.quantizeParams.bwAxisScaleOffsetEncoding.scales = stored->spec.bitWidthScales.data();
      r.v1.quantizeParams.bwAxisScaleOffsetEncoding.offsets =
          spec.nullBitWidthOffsets ? nullptr : stored->spec.bitWidthOffsets.data();
    }
    r.v1.rank = static_cast<uint32_t>(spec.dims.size());
    // A rank-0 tensor passes null dimensions.
    r.v1.dimensions = stored->spec.dims.empty() ? nullptr : stored->spec.dims.data();
    r.v1.memType = spec.memType;
    // Only static tensors carry bytes at creation; application tensors get theirs when they are
    // bound at execute.
    if (spec.type == UME_TENSOR_TYPE_STATIC) {
      r.v1.clientBuf = {stored->spec.data.data(), static_cast<uint32_t>(stored->spec.data.size())};
    }
    // The backend writes the tensor id into stored->record. Moving the unique_ptr into the map
    // keeps that record at the same address, so later bindings carry the id. The entry is stored
    // even when creation fails.
    const bool created = step("tensorCreate " + spec.name, m_api.tensorCreateGraphTensor(m_graph, &r));
    m_tensors[spec.name] = std::move(stored);
    return created;
  }

  bool addNode(const NodeSpec& node, const RunOptions& options) {
    std::vector<Ume_Param_t> params;
    for (const ParamSpec& p : node.params) {
      Ume_Param_t param{};
      param.name = p.name.c_str();
      if (p.isTensor) {
        // Each tensor parameter becomes its own static tensor named by node, parameter and
        // position, such as "op/indices#0", so a repeated parameter name still gets a distinct
        // tensor.
        const std::string key = node.name + "/" + p.name + "#" + std::to_string(params.size());
        TensorSpec spec = p.tensor;
        spec.name = key;
        if (!createTensor(spec)) return false;
        param.paramType = UME_PARAMTYPE_TENSOR;
        // Reads the record after creation so the parameter carries the id the backend assigned.
        param.tensorParam = m_tensors[key]->record;
      } else {
        param.paramType = UME_PARAMTYPE_SCALAR;
        param.scalarParam = p.scalar;
      }
      params.push_back(param);
    }
    std::vector<Ume_Tensor_t> inputs;
    std::vector<Ume_Tensor_t> outputs;
    for (const std::string& name : node.inputs) inputs.push_back(recordOf(name));
    for (const std::string& name : node.outputs) outputs.push_back(recordOf(name));
    Ume_OpConfig_t config{};
    config.version = UME_OPCONFIG_VERSION_1;
    config.v1 = {node.name.c_str(),
                 node.package.c_str(),
                 node.opType.c_str(),
                 static_cast<uint32_t>(params.size()),
                 params.empty() ? nullptr : params.data(),
                 static_cast<uint32_t>(inputs.size()),
                 inputs.empty() ? nullptr : inputs.data(),
                 static_cast<uint32_t>(outputs.size()),
                 outputs.empty() ? nullptr : outputs.data()};
    // Validation is queried before the node is added, and its status goes to validations rather
    // than statuses, so a refusal there does not stop the run; graphAddNode's status decides the
    // outcome.
    if (m_validateNodes) m_result.validations.emplace_back(node.name, m_api.backendValidateOpConfig(m_backend, config));
    return step("graphAddNode " + node.name, m_api.graphAddNode(m_graph, config));
  }

  bool finalize() { return step("graphFinalize", m_api.graphFinalize(m_graph, m_profile, 0)); }

  // The node sub-events of the last execute's event.
  bool countNodes() {
    const UmeProfile_EventId_t* events = nullptr;
    uint32_t count = 0;
    if (!step("profileGetEvents", m_api.profileGetEvents(m_profile, &events, &count))) return false;
    if (count == 0) return true;
    const UmeProfile_EventId_t* nodeEvents = nullptr;
    // Only the last event, from the final execute, is expanded; its sub-event count goes to
    // nodesRun. With no events, nodesRun is left unchanged.
    return step("profileGetSubEvents", m_api.profileGetSubEvents(events[count - 1], &nodeEvents, &m_result.nodesRun));
  }

  bool execute(const GraphCase& graphCase, int run, const RunOptions& options) {
    std::vector<Ume_Tensor_t> inputs;
    std::vector<Ume_Tensor_t> outputs;
    std::vector<std::vector<uint8_t>> buffers;
    for (const TensorSpec& t : graphCase.tensors) {
      if (t.type == UME_TENSOR_TYPE_APP_READ) {
        // Output buffers are prefilled with 0xCD so bytes the backend leaves unwritten show up.
        // reserve(1) keeps data() non-null even for an empty output.
        buffers.emplace_back(elementCount(t.dims) * elementSize(t.dataType), 0xCD);
        buffers.back().reserve(1);
      }
    }
    // Odd executes bind each full-size input in a buffer that also holds
    // the slack kernels may read past its end, which the backend may read in
    // place; even ones bind the exact bytes, which it copies. Either way the
    // application's bytes must come back unchanged.
    std::vector<std::vector<uint8_t>> inputBuffers;
    std::vector<std::string> inputNames;
    for (const TensorSpec& t : graphCase.tensors) {
      if (t.type != UME_TENSOR_TYPE_APP_WRITE && t.type != UME_TENSOR_TYPE_APP_READWRITE) continue;
      const std::vector<uint8_t>& data = inputData(t.name, run, options);
      // Slack is added only when the bytes match the declared size. A 4-element float input of 16
      // bytes binds 32 bytes on run indices 1, 3 and so on, and binds exactly 16 bytes on the
      // others.
      const bool slack = run % 2 == 1 && data.size() == elementCount(t.dims) * elementSize(t.dataType);
      inputBuffers.push_back(data);
      inputBuffers.back().reserve(1);
      if (slack) inputBuffers.back().resize(data.size() + kInputSlackBytes, 0xCD);
      inputNames.push_back(t.name);
    }
    size_t k = 0;
    size_t input = 0;
    for (const TensorSpec& t : graphCase.tensors) {
      // Bindings walk graphCase.tensors in the same order the buffers were made, so k and input
      // stay in step with their vectors.
      Stored& stored = *m_tensors[t.name];
      Ume_Tensor_t binding = stored.record;
      if (t.type == UME_TENSOR_TYPE_APP_WRITE || t.type == UME_TENSOR_TYPE_APP_READWRITE) {
        std::vector<uint8_t>& buffer = inputBuffers[input++];
        binding.v1.clientBuf = {buffer.data(), static_cast<uint32_t>(buffer.size())};
        inputs.push_back(binding);
      } else if (t.type == UME_TENSOR_TYPE_APP_READ) {
        binding.v1.clientBuf = {buffers[k].data(), static_cast<uint32_t>(buffers[k].size())};
        ++k;
        outputs.push_back(binding);
      }
    }
    // Cleared before each execute so the captured nodes belong to this execute only.
    m_result.nodes.clear();
    if (options.beforeExecute) options.beforeExecute(run);
    // Odd executes also log nothing below INFO, so that the CPU graph runs
    // the nodes that describe a plain call through its program; even ones
    // run every node's own execute, and executionsAgree compares the two.
    const bool quiet = run % 2 == 1;
    if (quiet) (void)m_api.logSetLevel(m_log, UME_LOG_LEVEL_INFO);
    const bool executed =
        step("graphExecute " + std::to_string(run + 1),
             m_api.graphExecute(m_graph, inputs.empty() ? nullptr : inputs.data(), static_cast<uint32_t>(inputs.size()),
                                outputs.empty() ? nullptr : outputs.data(), static_cast<uint32_t>(outputs.size()),
                                m_profile, 0));
    if (quiet) (void)m_api.logSetLevel(m_log, UME_LOG_LEVEL_DEBUG);
    if (options.afterExecute) options.afterExecute(run);
    // Outputs are kept only for successful executes, so after a failure tolerated through
    // executeAfterRefusal an outputs index no longer equals the run index.
    if (executed) m_result.outputs.push_back(std::move(buffers));
    if (executed && options.captureNodes) m_result.nodeRuns.push_back(m_result.nodes);
    // Compares each bound buffer's leading bytes with the source data to detect a backend writing
    // into its inputs; the slack bytes past the end are not compared.
    for (size_t i = 0; i < inputBuffers.size(); ++i) {
      const std::vector<uint8_t>& data = inputData(inputNames[i], run, options);
      if (!std::equal(data.begin(), data.end(), inputBuffers[i].begin())) {
        m_result.changedInputs.push_back(inputNames[i] + " after graphExecute " + std::to_string(run + 1));
      }
    }
    return executed;
  }

  // Handles still 0 were never created and are skipped.
  void close() {
    if (m_context != 0) step("contextFree", m_api.contextFree(m_context, 0));
    if (m_profile != 0) step("profileFree", m_api.profileFree(m_profile));
    if (m_backend != 0) step("backendFree", m_api.backendFree(m_backend));
    if (m_log != 0) step("logFree", m_api.logFree(m_log));
  }

private:
  // The bytes an input binds in this execute: the run's own, else the case's.
  const std::vector<uint8_t>& inputData(const std::string& name, int run, const RunOptions& options) {
    // runInputs[run] overrides inputs by name; an input it does not name, or a run past its size,
    // falls back to the tensor's creation data.
    if (static_cast<size_t>(run) < options.runInputs.size()) {
      auto found = options.runInputs[static_cast<size_t>(run)].find(name);
      if (found != options.runInputs[static_cast<size_t>(run)].end()) return found->second;
    }
    return m_tensors[name]->spec.data;
  }

  struct Stored {
    TensorSpec spec;
    Ume_Tensor_t record{};
  };

  // Returns a copy of the stored record, which includes the id tensorCreate wrote.
  Ume_Tensor_t recordOf(const std::string& name) {
    auto found = m_tensors.find(name);
    if (found != m_tensors.end()) return found->second->record;
    Ume_Tensor_t unknown{};  // a name the case never declared: an id no graph has
    unknown.version = UME_TENSOR_VERSION_1;
    unknown.v1.id = 0xFFFFFFFFu;
    return unknown;
  }

  const UME_INTERFACE_VER_TYPE& m_api;
  RunResult& m_result;
  Ume_LogHandle_t m_log = 0;
  Ume_BackendHandle_t m_backend = 0;
  Ume_ContextHandle_t m_context = 0;
  Ume_GraphHandle_t m_graph = 0;
  Ume_ProfileHandle_t m_profile = 0;
  UmeCpuGraph_CustomConfig_t m_custom{};
  bool m_validateNodes = false;
  // The unique_ptr keeps each Stored at a fixed address because its record points into its own
  // spec.
  std::map<std::string, std::unique_ptr<Stored>> m_tensors;
};

// Stops at the first failed stage. Later executes run after a failure only with
// executeAfterRefusal, but any failed execute still makes the result false. Nodes are counted only
// after every execute succeeded.
bool buildAndRun(GraphRun& run, const GraphCase& graphCase, const RunOptions& options) {
  if (!run.open(options)) return false;
  for (const TensorSpec& t : graphCase.tensors) {
    if (!run.createTensor(t)) return false;
  }
  for (const NodeSpec& node : graphCase.nodes) {
    if (!run.addNode(node, options)) return false;
  }
  if (!run.finalize()) return false;
  bool executed = true;
  for (int i = 0; i < options.executions; ++i) {
    // The execute is called before the && so it still runs once executed is already false.
    executed = run.execute(graphCase, i, options) && executed;
    if (!executed && !options.executeAfterRefusal) return false;
  }
  if (!executed) return false;
  return !options.countNodes || run.countNodes();
}

}  // namespace

RunResult runGraph(const GraphCase& graphCase, const RunOptions& options) {
  return runGraphOn(cpuApi(), graphCase, options);
}

RunResult runGraphOn(const UME_INTERFACE_VER_TYPE* api, const GraphCase& graphCase, const RunOptions& options) {
  RunResult result;
  for (const TensorSpec& t : graphCase.tensors) {
    if (t.type == UME_TENSOR_TYPE_APP_READ) result.outputNames.push_back(t.name);
  }
  // Without an interface the result holds a single loading-error status and nothing runs, so ok()
  // is false.
  if (api == nullptr) {
    result.statuses.emplace_back("load libUmeCpu.so", UME_COMMON_ERROR_LOADING_BINARIES);
    return result;
  }
  // A function-local mutex serializes whole runs because g_logSink is process-wide.
  std::lock_guard<std::mutex> runLock([]() -> std::mutex& {
    static std::mutex oneRunAtATime;
    return oneRunAtATime;
  }());
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_logSink = &result.log;
  }
  GraphRun run(*api, result);
  buildAndRun(run, graphCase, options);
  run.close();
  // Only successful runs on the CPU interface are passed to harvestNodes.
  if (api == cpuApi() && result.ok()) harvestNodes(graphCase);
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    // The sink is cleared before result is returned so that no later log call writes into this
    // local object.
    g_logSink = nullptr;
  }
  return result;
}

RunResult runOp(const OpCase& opCase, const RunOptions& options) { return runGraph(opCase.toGraph(), options); }

// Empty statuses mean nothing ran, so the result is not ok; an altered input also fails it.
bool RunResult::ok() const {
  // Steps after a failure are skipped, so all-success means all ran.
  return !statuses.empty() && firstFailure() == UME_SUCCESS && changedInputs.empty();
}

// Returns the first status recorded under that step name. A step that was never reached reads as
// success, so check ok() or firstFailure alongside it.
Ume_ErrorHandle_t RunResult::status(const std::string& step) const {
  for (const auto& [name, status] : statuses) {
    if (name == step) return status;
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t RunResult::firstFailure() const {
  for (const auto& [name, status] : statuses) {
    if (status != UME_SUCCESS) return status;
  }
  return UME_SUCCESS;
}

// Compares each kept execute's output bytes with the first; with fewer than two executes it agrees
// trivially. Odd and even executes bind inputs and set log levels differently, so a disagreement
// isolates one of the two paths.
bool RunResult::executionsAgree() const {
  for (size_t run = 1; run < outputs.size(); ++run) {
    if (outputs[run] != outputs[0]) return false;
  }
  return true;
}

// Lists one line per step status, then each captured log line, for use in failure messages.
std::string RunResult::describe() const {
  std::ostringstream text;
  for (const auto& [name, status] : statuses) text << name << " -> " << status << "\n";
  for (const std::string& line : log) text << "  log: " << line << "\n";
  return text.str();
}

}  // namespace ume::test

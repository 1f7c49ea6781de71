// libFuzzer target: the CPU backend driven through its interface table as an
// application would. The first byte picks one of three kinds of graph:
// - (low two bits 0) records built from the input bytes: graph tensors (any
//   type, data type, memory type, version, quantization), nodes of built-in
//   operations whose records may disagree with the graph's tensors, then
//   validate, add, finalize and two executes with input and output lists
//   that may repeat, omit or mis-size a tensor;
// - (low two bits 3) a graph of tested configs driven in an order the
//   input chooses: finalize twice, nodes added after a finalize, executes
//   with changed, shared or READWRITE buffers, refused executes, calls back
//   into the API from the node callback; each run compared with the same
//   graph run straight (CallOrderWalker.hpp);
// - (otherwise) a graph of any op type the backend lists, composed from a
//   tested config and mutated toward hostile values (TemplateGraphs.hpp).
// Every entry must refuse what it cannot take without touching memory it
// does not own.
//
// Started with --differential (libFuzzer leaves flags of two dashes to the
// target), every input is instead a pair of graphs that the node factory
// should send one to XNNPACK and one to the project's kernel, run and
// compared (DifferentialGraphs.hpp); a disagreement aborts, so libFuzzer
// keeps the input. --keep-going prints each disagreement and carries on.
// Reproduce a saved input with the same flags.
//
// The bytes are read front to back (FuzzInput.hpp), so seeds can be written
// by hand: see write_seeds.py beside this file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CallOrderWalker.hpp"
#include "DifferentialGraphs.hpp"
#include "FuzzInput.hpp"
#include "TemplateGraphs.hpp"
#include "api/UmeInterface.h"

namespace {

const UME_INTERFACE_VER_TYPE* g_api = nullptr;
Ume_BackendHandle_t g_backend = 0;
bool g_differential = false;

using ume::fuzz::elementBytes;
using GraphInput = ume::fuzz::FuzzInput;

constexpr uint32_t kTensorTypes[] = {UME_TENSOR_TYPE_APP_WRITE, UME_TENSOR_TYPE_APP_READ,
                                     UME_TENSOR_TYPE_NATIVE,    UME_TENSOR_TYPE_STATIC,
                                     UME_TENSOR_TYPE_NULL,      UME_TENSOR_TYPE_APP_READWRITE};
constexpr uint32_t kDataTypes[] = {UME_DATATYPE_FLOAT_32, UME_DATATYPE_UFIXED_POINT_8, UME_DATATYPE_INT_32,
                                   UME_DATATYPE_UINT_32,  UME_DATATYPE_SFIXED_POINT_8, UME_DATATYPE_BOOL_8,
                                   UME_DATATYPE_FLOAT_16, UME_DATATYPE_INT_64,         UME_DATATYPE_UNDEFINED};
constexpr uint32_t kEncodings[] = {UME_QUANTIZATION_ENCODING_UNDEFINED, UME_QUANTIZATION_ENCODING_SCALE_OFFSET,
                                   UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET,
                                   UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET};
constexpr uint32_t kVersions[] = {UME_TENSOR_VERSION_1};
constexpr uint32_t kMemTypes[] = {UME_TENSORMEMTYPE_RAW};
constexpr uint32_t kParamTypes[] = {UME_PARAMTYPE_SCALAR, UME_PARAMTYPE_TENSOR};
constexpr const char* kOpTypes[] = {"Relu",     "ElementWiseAdd", "Softmax", "Reshape",     "FullyConnected",
                                    "Conv2d",   "PoolAvg2d",      "Concat",  "Transpose",   "ElementWiseMultiply",
                                    "Quantize", "Dequantize",     "Gather",  "StridedSlice"};
constexpr const char* kParamNames[] = {"axis", "beta", "stride", "filter_size", "pad_amount", "perm", "keep_dims"};

constexpr uint32_t kMaxTensors = 6;
constexpr uint32_t kMaxDim = 6;

// One graph tensor as the application keeps it: its record and the storage
// the record points into.
struct Tensor {
  std::string name;
  std::vector<uint32_t> dims;
  std::vector<uint8_t> data;
  std::vector<float> scales;
  std::vector<int32_t> offsets;
  std::vector<Ume_ScaleOffset_t> scaleOffsets;
  Ume_Tensor_t record{};
  bool created = false;
};

// Enum fields are written as raw words: the bytes may hold any value, as
// they may from an application compiled elsewhere.
template <typename Enum>
void setRaw(Enum& field, uint32_t value) {
  static_assert(sizeof(Enum) == sizeof(uint32_t), "API enums are 32-bit words");
  std::memcpy(&field, &value, sizeof value);
}

// And read back the same way: the word may be outside the enum.
template <typename Enum>
uint32_t raw(const Enum& field) {
  uint32_t value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

void buildTensor(GraphInput& in, uint32_t index, Tensor& t) {
  t.name = "t" + std::to_string(index);
  Ume_Tensor_t& r = t.record;
  setRaw(r.version, in.pick(kVersions, 1));
  r.v1.name = t.name.c_str();
  setRaw(r.v1.type, in.pick(kTensorTypes, sizeof kTensorTypes / sizeof *kTensorTypes));
  setRaw(r.v1.dataType, in.pick(kDataTypes, sizeof kDataTypes / sizeof *kDataTypes));
  setRaw(r.v1.memType, in.pick(kMemTypes, 1));
  const uint32_t rank = in.byte() % 5;
  uint64_t elements = 1;
  for (uint32_t d = 0; d < rank; ++d) {
    t.dims.push_back(1 + in.byte() % kMaxDim);
    elements *= t.dims.back();
  }
  r.v1.rank = rank;
  r.v1.dimensions = t.dims.empty() ? nullptr : t.dims.data();

  Ume_QuantizeParams_t& q = r.v1.quantizeParams;
  setRaw(q.encodingDefinition, UME_DEFINITION_DEFINED);
  setRaw(q.quantizationEncoding, in.pick(kEncodings, sizeof kEncodings / sizeof *kEncodings));
  const uint8_t quantSelector = in.byte();
  const uint32_t count = (quantSelector & 0x80) != 0 ? in.word() : quantSelector % kMaxDim + 1;
  const bool nullArrays = (quantSelector & 0x40) != 0;
  const uint32_t stored = count <= kMaxDim + 1 ? count : 0;
  if (raw(q.quantizationEncoding) == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET) {
    t.scaleOffsets.assign(stored, Ume_ScaleOffset_t{0.5f, 0});
    q.axisScaleOffsetEncoding.axis = static_cast<int32_t>(in.byte() % 5);
    q.axisScaleOffsetEncoding.numScaleOffsets = count;
    q.axisScaleOffsetEncoding.scaleOffset = nullArrays || stored != count ? nullptr : t.scaleOffsets.data();
  } else if (raw(q.quantizationEncoding) == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET) {
    t.scales.assign(stored, 0.25f);
    t.offsets.assign(stored, 0);
    q.bwAxisScaleOffsetEncoding.bitwidth = 8;
    q.bwAxisScaleOffsetEncoding.axis = static_cast<int32_t>(in.byte() % 5);
    q.bwAxisScaleOffsetEncoding.numElements = count;
    const bool present = !nullArrays && stored == count;
    q.bwAxisScaleOffsetEncoding.scales = present ? t.scales.data() : nullptr;
    q.bwAxisScaleOffsetEncoding.offsets = present ? t.offsets.data() : nullptr;
  } else {
    q.scaleOffsetEncoding = {0.5f, 0};
  }

  if (raw(r.v1.type) == UME_TENSOR_TYPE_STATIC) {
    // Mostly the right size; sometimes short, which must be refused.
    size_t bytes = elements * elementBytes(raw(r.v1.dataType));
    if ((in.byte() & 0x7) == 0 && bytes > 0) bytes -= 1;
    t.data.resize(bytes);
    for (auto& b : t.data) b = in.byte();
    r.v1.clientBuf = {t.data.empty() ? nullptr : t.data.data(), static_cast<uint32_t>(t.data.size())};
  }
}

// A node's record of a graph tensor: usually the tensor's own record, but
// the application may change any field, including the id.
Ume_Tensor_t nodeRecord(GraphInput& in, std::vector<std::unique_ptr<Tensor>>& tensors,
                        std::vector<std::unique_ptr<std::vector<uint32_t>>>& keep) {
  const uint8_t selector = in.byte();
  Ume_Tensor_t record = tensors[selector % tensors.size()]->record;
  if ((selector & 0x80) == 0) return record;
  switch (in.byte() % 5) {
    case 0: record.v1.name = "ghost"; break;
    case 1: {
      keep.push_back(std::make_unique<std::vector<uint32_t>>(1, 1 + in.byte() % kMaxDim));
      record.v1.rank = 1;
      record.v1.dimensions = keep.back()->data();
      break;
    }
    case 2: record.v1.id = tensors[in.byte() % tensors.size()]->record.v1.id; break;
    case 3: setRaw(record.v1.dataType, in.pick(kDataTypes, sizeof kDataTypes / sizeof *kDataTypes)); break;
    default: setRaw(record.v1.type, in.pick(kTensorTypes, sizeof kTensorTypes / sizeof *kTensorTypes)); break;
  }
  return record;
}

void addNode(GraphInput& in, Ume_GraphHandle_t graph, std::vector<std::unique_ptr<Tensor>>& tensors, uint32_t index) {
  std::vector<std::unique_ptr<std::vector<uint32_t>>> keep;
  const std::string name = "n" + std::to_string(index);
  const char* opType = kOpTypes[in.byte() % (sizeof kOpTypes / sizeof *kOpTypes)];

  std::vector<Ume_Param_t> params(in.byte() % 3);
  for (Ume_Param_t& p : params) {
    setRaw(p.paramType, in.pick(kParamTypes, 2));
    p.name = kParamNames[in.byte() % (sizeof kParamNames / sizeof *kParamNames)];
    if (raw(p.paramType) == UME_PARAMTYPE_TENSOR) {
      p.tensorParam = nodeRecord(in, tensors, keep);
    } else {
      setRaw(p.scalarParam.dataType, in.pick(kDataTypes, sizeof kDataTypes / sizeof *kDataTypes));
      p.scalarParam.uint32Value = in.word();
    }
  }
  std::vector<Ume_Tensor_t> inputs(in.byte() % 4);
  for (Ume_Tensor_t& t : inputs) t = nodeRecord(in, tensors, keep);
  std::vector<Ume_Tensor_t> outputs(1 + in.byte() % 2);
  for (Ume_Tensor_t& t : outputs) t = nodeRecord(in, tensors, keep);

  Ume_OpConfig_t config{};
  setRaw(config.version, (in.byte() & 0x1F) == 0 ? in.word() : uint32_t{UME_OPCONFIG_VERSION_1});
  config.v1 = {name.c_str(),
               UME_OP_PACKAGE_NAME_BUILTIN,
               opType,
               static_cast<uint32_t>(params.size()),
               params.empty() ? nullptr : params.data(),
               static_cast<uint32_t>(inputs.size()),
               inputs.empty() ? nullptr : inputs.data(),
               static_cast<uint32_t>(outputs.size()),
               outputs.data()};
  if (g_api->backendValidateOpConfig(g_backend, config) != UME_SUCCESS && (in.byte() & 1) == 0) return;
  g_api->graphAddNode(graph, config);
}

// One execute: each listed tensor gets a buffer of exactly the size its
// binding claims, so any access past it is the backend's.
void execute(GraphInput& in, Ume_GraphHandle_t graph, std::vector<std::unique_ptr<Tensor>>& tensors) {
  std::vector<std::vector<uint8_t>> buffers;
  auto bindings = [&](uint32_t count) {
    std::vector<Ume_Tensor_t> list;
    for (uint32_t i = 0; i < count; ++i) {
      const Tensor& t = *tensors[in.byte() % tensors.size()];
      Ume_Tensor_t binding = t.record;
      uint64_t bytes = elementBytes(raw(binding.v1.dataType));
      for (uint32_t d : t.dims) bytes *= d;
      if ((in.byte() & 0xF) == 0) bytes = in.byte();
      buffers.emplace_back(bytes, uint8_t{0x3C});
      binding.v1.clientBuf = {buffers.back().empty() ? nullptr : buffers.back().data(), static_cast<uint32_t>(bytes)};
      list.push_back(binding);
    }
    return list;
  };
  buffers.reserve(2 * kMaxTensors);
  std::vector<Ume_Tensor_t> inputs = bindings(in.byte() % (kMaxTensors + 1));
  std::vector<Ume_Tensor_t> outputs = bindings(in.byte() % (kMaxTensors + 1));
  g_api->graphExecute(graph, inputs.empty() ? nullptr : inputs.data(), static_cast<uint32_t>(inputs.size()),
                      outputs.empty() ? nullptr : outputs.data(), static_cast<uint32_t>(outputs.size()), 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  bool keepGoing = false;
  for (int i = 1; argc != nullptr && argv != nullptr && i < *argc; ++i) {
    if (std::strcmp((*argv)[i], "--differential") == 0) g_differential = true;
    if (std::strcmp((*argv)[i], "--keep-going") == 0) keepGoing = true;
  }
  const UmeInterface_t** providers = nullptr;
  uint32_t count = 0;
  if (UmeInterface_getProviders(&providers, &count) != UME_SUCCESS || count == 0) std::abort();
  g_api = &providers[0]->UME_INTERFACE_VER_NAME;
  const Ume_ErrorHandle_t created = g_api->backendCreate(0, nullptr, &g_backend);
  if (created != UME_SUCCESS) {
    std::fprintf(stderr, "backendCreate failed: %llu\n", static_cast<unsigned long long>(created));
    std::abort();
  }
  if (g_differential) {
    ume::fuzz::startDifferential(g_api, g_backend, keepGoing);
  } else {
    ume::fuzz::startTemplateGraphs(g_api, g_backend);
    ume::fuzz::startCallOrders(g_api, g_backend);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GraphInput in(data, size);
  if (g_differential) {
    ume::fuzz::runDifferential(in);
    return 0;
  }
  const uint8_t mode = in.byte() & 3;
  if (mode == 3) {
    ume::fuzz::runCallOrders(in);
    return 0;
  }
  // Graphs are freed only with their context: one context per input, so
  // that nothing one input made outlives it (and any leak is its own).
  Ume_ContextHandle_t context = 0;
  if (g_api->contextCreate(g_backend, 0, nullptr, &context) != UME_SUCCESS) std::abort();
  Ume_GraphHandle_t graph = 0;
  if (g_api->graphCreate(context, "fuzz", nullptr, &graph) != UME_SUCCESS) std::abort();

  if (mode != 0) {
    ume::fuzz::runTemplateGraph(in, graph);
    if (g_api->contextFree(context, 0) != UME_SUCCESS) std::abort();
    return 0;
  }
  std::vector<std::unique_ptr<Tensor>> tensors;
  const uint32_t tensorCount = 1 + in.byte() % kMaxTensors;
  for (uint32_t i = 0; i < tensorCount; ++i) {
    tensors.push_back(std::make_unique<Tensor>());
    Tensor& t = *tensors.back();
    buildTensor(in, i, t);
    Ume_Tensor_t copy = t.record;
    t.created = g_api->tensorCreateGraphTensor(graph, &copy) == UME_SUCCESS;
    // A refused record must come back as it went in.
    if (!t.created && std::memcmp(&copy, &t.record, sizeof copy) != 0) std::abort();
    t.record = copy;
  }
  const uint32_t nodeCount = 1 + in.byte() % 3;
  for (uint32_t i = 0; i < nodeCount; ++i) addNode(in, graph, tensors, i);
  g_api->graphFinalize(graph, 0, 0);
  for (int run = 0; run < 2 && !in.done(); ++run) execute(in, graph, tensors);
  if (g_api->contextFree(context, 0) != UME_SUCCESS) std::abort();
  return 0;
}

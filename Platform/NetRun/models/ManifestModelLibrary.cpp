// A model library whose network is one of the manifests written by
// generate_mobilenet_v2.py. The build makes one library per manifest and
// names the manifest in UME_MODEL_MANIFEST; the files lie beside the library.
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Platform/NetRun/UmeModelLibrary.h"
#include "Platform/NetRun/models/ModelManifest.hpp"
#include "common/EntryBoundary.hpp"

#ifndef UME_MODEL_MANIFEST
#error "UME_MODEL_MANIFEST names the manifest this library composes"
#endif

namespace ume::models {
namespace {

// Forwards error messages to the runner's log callback, and only when a callback was given and its
// maximum level admits errors.
class ComposeLog {
public:
  ComposeLog(UmeLog_Callback_t callback, UmeLog_Level_t maxLevel) : m_callback(callback), m_maxLevel(maxLevel) {}

  // Format arguments are 2 and 3 because the implicit this counts as argument 1.
  void error(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (m_callback == nullptr || m_maxLevel < UME_LOG_LEVEL_ERROR) return;
    va_list args;
    va_start(args, fmt);
    m_callback(fmt, UME_LOG_LEVEL_ERROR, 0, args);
    va_end(args);
  }

private:
  UmeLog_Callback_t m_callback;
  UmeLog_Level_t m_maxLevel;
};

// dladdr on a function of this library yields the shared object's path. The result is its
// directory, so "/opt/m/libnet.so" gives "/opt/m"; it is "." when the path is unknown or has no
// slash.
std::string ownDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ownDirectory), &info) == 0 || info.dli_fname == nullptr) return ".";
  const std::string path = info.dli_fname;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A value outside the four kinds falls through to UNDEFINED.
Ume_TensorType_t apiTensorType(TensorKind kind) {
  switch (kind) {
    case TensorKind::Input: return UME_TENSOR_TYPE_APP_WRITE;
    case TensorKind::Output: return UME_TENSOR_TYPE_APP_READ;
    case TensorKind::Activation: return UME_TENSOR_TYPE_NATIVE;
    case TensorKind::Constant: return UME_TENSOR_TYPE_STATIC;
  }
  return UME_TENSOR_TYPE_UNDEFINED;
}

// Example: scale 0.5 with zero point 128 gives offset -128; an unquantized tensor gets scale 0,
// offset 0 and undefined encodings.
Ume_QuantizeParams_t apiQuantization(bool quantized, float scale, int32_t zeroPoint) {
  Ume_QuantizeParams_t q{};
  q.encodingDefinition = quantized ? UME_DEFINITION_DEFINED : UME_DEFINITION_UNDEFINED;
  q.quantizationEncoding = quantized ? UME_QUANTIZATION_ENCODING_SCALE_OFFSET : UME_QUANTIZATION_ENCODING_UNDEFINED;
  // The API's offset is the negated zero point.
  q.scaleOffsetEncoding = {quantized ? scale : 0.0f, quantized ? -zeroPoint : 0};
  return q;
}

// The manifest's double is converted to the declared type; BOOL_8 becomes 1 for any nonzero value,
// and every type not listed is truncated into uint8Value.
Ume_Scalar_t apiScalar(const ManifestParam& p) {
  Ume_Scalar_t s{};
  s.dataType = p.dataType;
  switch (p.dataType) {
    case UME_DATATYPE_FLOAT_32: s.floatValue = static_cast<float>(p.scalar); break;
    case UME_DATATYPE_INT_32: s.int32Value = static_cast<int32_t>(p.scalar); break;
    case UME_DATATYPE_UINT_32: s.uint32Value = static_cast<uint32_t>(p.scalar); break;
    case UME_DATATYPE_BOOL_8: s.bool8Value = p.scalar != 0.0 ? 1 : 0; break;
    default: s.uint8Value = static_cast<uint8_t>(p.scalar); break;
  }
  return s;
}

// Frees each record's name and dimensions, then the array; null is ignored. count may include
// zero-filled records, since freeing null pointers does nothing.
void freeRecords(Ume_Tensor_t* records, uint32_t count) {
  if (records == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    std::free(const_cast<char*>(records[i].v1.name));
    std::free(records[i].v1.dimensions);
  }
  std::free(records);
}

// Composes one graph. The records live in `records` (a deque keeps them in
// place) until every node has been added; the backend copies what it keeps.
class GraphComposer {
public:
  // Only references are held, so the interface table, the log and the manifest graph must outlive
  // the composer.
  GraphComposer(const UME_INTERFACE_VER_TYPE& api, ComposeLog& log, const ManifestGraph& graph)
      : m_api(api), m_log(log), m_graph(graph) {}

  // The order matters: every tensor is created in manifest order before any node, because nodes
  // look tensors up by manifest index in m_tensors. On failure the created graph is left to the
  // context.
  bool compose(Ume_ContextHandle_t context, const UmeGraph_Config_t** configs, UmeModel_GraphInfo_t* info) {
    Ume_ErrorHandle_t status = m_api.graphCreate(context, m_graph.name.c_str(), configs, &m_handle);
    if (!check(status, "graphCreate", "graph '" + m_graph.name + "'")) return false;
    // Sized up front so createTensor can store each record at its manifest index.
    m_tensors.resize(m_graph.tensors.size());
    for (size_t i = 0; i < m_graph.tensors.size(); ++i) {
      if (!createTensor(i)) return false;
    }
    for (const ManifestOp& op : m_graph.ops) {
      if (!addNode(op)) return false;
    }
    return describe(info);
  }

private:
  // Logs the call, what it was for, the backend's message (or "unknown status") and the numeric
  // status, and returns false for any status but success.
  bool check(Ume_ErrorHandle_t status, const char* call, const std::string& what) {
    if (status == UME_SUCCESS) return true;
    const char* text = nullptr;
    if (m_api.errorGetMessage(status, &text) != UME_SUCCESS || text == nullptr) text = "unknown status";
    m_log.error("%s of %s failed: %s (%llu)", call, what.c_str(), text, static_cast<unsigned long long>(status));
    return false;
  }

  // The record points at name and dims without copying them, so both must stay in place until the
  // graph is composed; the deques never move earlier elements when one is added.
  Ume_Tensor_t record(const char* name, Ume_TensorType_t type, Ume_DataType_t dataType, std::vector<uint32_t>& dims) {
    Ume_Tensor_t t{};
    t.version = UME_TENSOR_VERSION_1;
    t.v1.name = name;
    t.v1.type = type;
    t.v1.dataType = dataType;
    t.v1.quantizeParams = apiQuantization(false, 0.0f, 0);
    t.v1.rank = static_cast<uint32_t>(dims.size());
    t.v1.dimensions = dims.data();
    t.v1.memType = UME_TENSORMEMTYPE_RAW;
    return t;
  }

  bool createTensor(size_t index) {
    const ManifestTensor& src = m_graph.tensors[index];
    m_dims.emplace_back(src.shape);
    Ume_Tensor_t t = record(src.name.c_str(), apiTensorType(src.kind), src.dataType, m_dims.back());
    t.v1.quantizeParams =
        src.perAxis() ? axisQuantization(src) : apiQuantization(src.quantized, src.scale, src.zeroPoint);
    if (src.kind == TensorKind::Constant) {
      // The backend copies STATIC data when it creates the tensor.
      t.v1.clientBuf = {const_cast<uint8_t*>(src.data), static_cast<uint32_t>(src.size)};
    }
    // The record is stored only once the backend has accepted it; nodes and the description copy
    // it from m_tensors.
    if (!check(m_api.tensorCreateGraphTensor(m_handle, &t), "tensorCreateGraphTensor", "tensor '" + src.name + "'"))
      return false;
    m_tensors[index] = t;
    return true;
  }

  // One scale and offset per channel of the tensor's axis; the pairs live
  // in m_scaleOffsets until the graph is composed.
  Ume_QuantizeParams_t axisQuantization(const ManifestTensor& src) {
    // Each tensor's pairs get their own deque element, so the pointer in q stays valid. The zero
    // points are negated as in apiQuantization and must be at least as many as the scales: scales
    // {0.5, 0.25} with zero points {3, 0} give pairs {0.5, -3} and {0.25, 0}.
    std::vector<Ume_ScaleOffset_t>& pairs = m_scaleOffsets.emplace_back();
    for (size_t i = 0; i < src.scales.size(); ++i) pairs.push_back({src.scales[i], -src.zeroPoints[i]});
    Ume_QuantizeParams_t q{};
    q.encodingDefinition = UME_DEFINITION_DEFINED;
    q.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    q.axisScaleOffsetEncoding = {src.axis, static_cast<uint32_t>(pairs.size()), pairs.data()};
    return q;
  }

  // Scalar parameters go into the node config directly; each tensor parameter first becomes a
  // STATIC graph tensor. The node's inputs and outputs are copies of the records in m_tensors,
  // picked by manifest index, and the op comes from the builtin package.
  bool addNode(const ManifestOp& op) {
    std::vector<Ume_Param_t> params;
    for (const ManifestParam& p : op.params) {
      Ume_Param_t param{};
      param.name = p.name.c_str();
      if (!p.isTensor) {
        param.paramType = UME_PARAMTYPE_SCALAR;
        param.scalarParam = apiScalar(p);
        params.push_back(param);
        continue;
      }
      // Tensor parameters are STATIC graph tensors of their own.
      m_names.push_back(op.name + "_" + p.name);
      m_dims.emplace_back(p.shape);
      m_values.emplace_back(p.values);
      Ume_Tensor_t t = record(m_names.back().c_str(), UME_TENSOR_TYPE_STATIC, p.dataType, m_dims.back());
      // The values are 32-bit words, so 4 values make a buffer of 16 bytes.
      t.v1.clientBuf = {m_values.back().data(), static_cast<uint32_t>(m_values.back().size() * sizeof(uint32_t))};
      if (!check(m_api.tensorCreateGraphTensor(m_handle, &t), "tensorCreateGraphTensor",
                 "tensor '" + m_names.back() + "'")) {
        return false;
      }
      param.paramType = UME_PARAMTYPE_TENSOR;
      param.tensorParam = t;
      params.push_back(param);
    }
    std::vector<Ume_Tensor_t> inputs;
    std::vector<Ume_Tensor_t> outputs;
    for (size_t i : op.inputs) inputs.push_back(m_tensors[i]);
    for (size_t i : op.outputs) outputs.push_back(m_tensors[i]);
    Ume_OpConfig_t config{};
    config.version = UME_OPCONFIG_VERSION_1;
    config.v1 = {
        op.name.c_str(), UME_OP_PACKAGE_NAME_BUILTIN,          op.type.c_str(), static_cast<uint32_t>(params.size()),
        params.data(),   static_cast<uint32_t>(inputs.size()), inputs.data(),   static_cast<uint32_t>(outputs.size()),
        outputs.data()};
    return check(m_api.graphAddNode(m_handle, config), "graphAddNode", "node '" + op.name + "' (" + op.type + ")");
  }

  // Copies of the application tensors' records that outlive this composer;
  // null, with nothing left allocated, when any part could not be copied.
  static Ume_Tensor_t* copyRecords(const std::vector<Ume_Tensor_t>& all, const std::vector<size_t>& which) {
    // One spare element means an empty list still gets a non-null array, since describe treats
    // null as allocation failure; the rank + 1 below does the same for rank 0. On a failed copy
    // the i + 1 records freed include the current, partly filled one.
    auto* out = static_cast<Ume_Tensor_t*>(std::calloc(which.size() + 1, sizeof(Ume_Tensor_t)));
    if (out == nullptr) return nullptr;
    for (size_t i = 0; i < which.size(); ++i) {
      out[i] = all[which[i]];
      out[i].v1.name = strdup(all[which[i]].v1.name);
      const uint32_t rank = out[i].v1.rank;
      auto* dims = static_cast<uint32_t*>(std::calloc(rank + 1, sizeof(uint32_t)));
      if (dims != nullptr) std::memcpy(dims, all[which[i]].v1.dimensions, rank * sizeof(uint32_t));
      out[i].v1.dimensions = dims;
      // The description's buffers start empty; constant data is not passed on.
      out[i].v1.clientBuf = {nullptr, 0};
      if (out[i].v1.name == nullptr || dims == nullptr) {
        freeRecords(out, static_cast<uint32_t>(i + 1));
        return nullptr;
      }
    }
    return out;
  }

  bool describe(UmeModel_GraphInfo_t* info) {
    info->graphName = strdup(m_graph.name.c_str());
    info->graph = m_handle;
    info->numInputs = static_cast<uint32_t>(m_graph.inputs.size());
    info->inputs = copyRecords(m_tensors, m_graph.inputs);
    info->numOutputs = static_cast<uint32_t>(m_graph.outputs.size());
    info->outputs = copyRecords(m_tensors, m_graph.outputs);
    // Nothing is freed here: the entry was already counted by PendingGraphsInfo::next, whose
    // destructor frees it with the others as the exception unwinds.
    if (info->graphName == nullptr || info->inputs == nullptr || info->outputs == nullptr) throw std::bad_alloc();
    return true;
  }

  const UME_INTERFACE_VER_TYPE& m_api;
  ComposeLog& m_log;
  const ManifestGraph& m_graph;
  Ume_GraphHandle_t m_handle = 0;
  std::vector<Ume_Tensor_t> m_tensors;
  std::deque<std::vector<uint32_t>> m_dims;
  std::deque<std::vector<uint32_t>> m_values;
  std::deque<std::string> m_names;
  std::deque<std::vector<Ume_ScaleOffset_t>> m_scaleOffsets;
};

// Frees each graph's name and tensor records, then the array; null is ignored. The graph handles
// are left alone, since graphs belong to the context.
UmeModel_Error_t freeInfo(UmeModel_GraphInfo_t* graphs, uint32_t numGraphs) {
  if (graphs == nullptr) return UME_MODEL_NO_ERROR;
  for (uint32_t i = 0; i < numGraphs; ++i) {
    std::free(const_cast<char*>(graphs[i].graphName));
    freeRecords(graphs[i].inputs, graphs[i].numInputs);
    freeRecords(graphs[i].outputs, graphs[i].numOutputs);
  }
  std::free(graphs);
  return UME_MODEL_NO_ERROR;
}

// Returns the configurations of the first entry whose name matches and skips null entries. With no
// match, or no list at all, it returns null.
const UmeGraph_Config_t** configsFor(const std::string& graphName, const UmeModel_GraphConfigInfo_t** configs,
                                     uint32_t count) {
  for (uint32_t i = 0; configs != nullptr && i < count; ++i) {
    if (configs[i] != nullptr && configs[i]->graphName != nullptr && graphName == configs[i]->graphName) {
      return configs[i]->graphConfigs;
    }
  }
  return nullptr;
}

}  // namespace
}  // namespace ume::models

namespace ume::models {
namespace {

// What the entries answer when their body throws.
struct ModelAnswer {
  // The two statuses an entry answers with when its body throws instead of returning.
  static UmeModel_Error_t memory() noexcept { return UME_MODEL_ERROR_MEM_ALLOC; }
  static UmeModel_Error_t other() noexcept { return UME_MODEL_ERROR_API; }
};

// The graphs' descriptions while they are composed: freed unless handed out.
class PendingGraphsInfo {
public:
  // One spare element means a manifest without graphs still gets a non-null array; calloc zeroes
  // every entry, so unfilled fields free as null.
  explicit PendingGraphsInfo(uint32_t count)
      : m_info(static_cast<UmeModel_GraphInfo_t*>(std::calloc(count + 1, sizeof(UmeModel_GraphInfo_t)))) {
    if (m_info == nullptr) throw std::bad_alloc();
  }
  PendingGraphsInfo(const PendingGraphsInfo&) = delete;
  PendingGraphsInfo& operator=(const PendingGraphsInfo&) = delete;
  // Frees only the counted entries; after release m_info is null and freeInfo ignores it.
  ~PendingGraphsInfo() { freeInfo(m_info, m_described); }

  // The next graph's description, counted before it is filled so that a
  // half-filled one is freed too.
  UmeModel_GraphInfo_t* next() { return &m_info[m_described++]; }
  // Hands ownership to the caller, and the destructor then frees nothing.
  UmeModel_GraphInfo_t* release() {
    UmeModel_GraphInfo_t* info = m_info;
    m_info = nullptr;
    return info;
  }

private:
  UmeModel_GraphInfo_t* m_info;
  uint32_t m_described = 0;
};

// The backend handle is unused. On success both out-pointers are written together; on any failure
// they stay untouched, the half-built descriptions are freed on return and the graphs already made
// stay with the context.
UmeModel_Error_t composeGraphs(Ume_BackendHandle_t, const UME_INTERFACE_VER_TYPE* api, Ume_ContextHandle_t context,
                               const UmeModel_GraphConfigInfo_t** graphConfigs, uint32_t numGraphConfigs,
                               UmeLog_Callback_t logCallback, UmeLog_Level_t maxLogLevel,
                               UmeModel_GraphInfo_t** graphsInfo, uint32_t* numGraphs) {
  ComposeLog log(logCallback, maxLogLevel);
  if (api == nullptr || graphsInfo == nullptr || numGraphs == nullptr) {
    log.error("UmeModel_composeGraphs needs the interface table and both out-pointers");
    return UME_MODEL_ERROR_INVALID_ARGUMENT;
  }
  std::string error;
  // The manifest lies beside the library: directory "/opt/m" and manifest "net.json" give
  // "/opt/m/net.json".
  const std::string path = ownDirectory() + "/" + UME_MODEL_MANIFEST;
  std::unique_ptr<ModelManifest> manifest = loadModelManifest(path, &error);
  if (manifest == nullptr) {
    log.error("%s", error.c_str());
    return UME_MODEL_ERROR_DATA;
  }
  const uint32_t count = static_cast<uint32_t>(manifest->graphs.size());
  PendingGraphsInfo info(count);
  for (uint32_t i = 0; i < count; ++i) {
    const ManifestGraph& graph = manifest->graphs[i];
    GraphComposer composer(*api, log, graph);
    // next() counts the entry before compose fills it, so a graph that fails halfway still has its
    // partial description freed.
    if (!composer.compose(context, configsFor(graph.name, graphConfigs, numGraphConfigs), info.next())) {
      return UME_MODEL_ERROR_API;
    }
  }
  *graphsInfo = info.release();
  *numGraphs = count;
  return UME_MODEL_NO_ERROR;
}

}  // namespace
}  // namespace ume::models

// Exported unmangled and with default visibility, so the runner can find it under
// UME_MODEL_COMPOSE_GRAPHS_SYMBOL.
extern "C" __attribute__((visibility("default"))) UmeModel_Error_t UmeModel_composeGraphs(
    Ume_BackendHandle_t backend, const UME_INTERFACE_VER_TYPE* api, Ume_ContextHandle_t context,
    const UmeModel_GraphConfigInfo_t** graphConfigs, uint32_t numGraphConfigs, UmeLog_Callback_t logCallback,
    UmeLog_Level_t maxLogLevel, UmeModel_GraphInfo_t** graphsInfo, uint32_t* numGraphs) {
  using namespace ume::models;
  // AtBoundary runs composeGraphs and answers with a ModelAnswer status if the body throws.
  return ume::AtBoundary<&composeGraphs, ModelAnswer>::call(backend, api, context, graphConfigs, numGraphConfigs,
                                                            logCallback, maxLogLevel, graphsInfo, numGraphs);
}

extern "C" __attribute__((visibility("default"))) UmeModel_Error_t UmeModel_freeGraphsInfo(
    UmeModel_GraphInfo_t* graphsInfo, uint32_t numGraphs) {
  // Called without the boundary; freeInfo itself only calls std::free.
  return ume::models::freeInfo(graphsInfo, numGraphs);
}

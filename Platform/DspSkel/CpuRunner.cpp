// Graphs run by delegating to the CPU backend through its public API, so the
// simulated signal processor answers with the CPU backend's real results.
#include <dlfcn.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/DspSkel/GraphRunner.hpp"
#include "api/Ume.h"
#include "api/UmeInterface.h"
#include "common/ScalarWord.hpp"

namespace ume::dspskel {
namespace {

constexpr uint32_t kCpuBackendId = 3;
constexpr UmeProfile_Level_t kDetailedProfile = 2;
constexpr uint32_t kNodeEvent = 404;

// The code is printed as an unsigned decimal, e.g. "CPU backend graphFinalize failed with 1002".
std::string failure(const std::string& what, Ume_ErrorHandle_t code) {
  return "CPU backend " + what + " failed with " + std::to_string(static_cast<uint64_t>(code));
}

// libUmeCpu.so beside the skeleton, open while a backend or graph uses it.
class CpuLibrary {
public:
  // Loads the CPU library from the directory this code was loaded from and picks its CPU provider.
  // It returns null with *message set when either the load or the provider lookup fails.
  static std::shared_ptr<CpuLibrary> open(std::string* message) {
    Dl_info info{};
    std::string path = "libUmeCpu.so";
    // dladdr on one of this code's own functions gives its file path, so "/a/b/libskel.so" yields
    // "/a/b/libUmeCpu.so". With no slash in the name, rfind gives npos, npos + 1 wraps to 0, and
    // the bare name is left to the loader's search.
    if (dladdr(reinterpret_cast<void*>(&CpuLibrary::open), &info) != 0 && info.dli_fname != nullptr) {
      const std::string self = info.dli_fname;
      path = self.substr(0, self.rfind('/') + 1) + path;
    }
    // Kept loaded for the process: the backend's process-wide state (worker
    // threads, registries) is meant to live until the process ends.
    auto library =
        std::shared_ptr<CpuLibrary>(new CpuLibrary(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)));
    // The CpuLibrary exists before this check so that its destructor runs on each early return;
    // with a null handle it closes nothing.
    if (library->handle_ == nullptr) {
      *message = "cannot load " + path;
      return nullptr;
    }
    auto getProviders =
        reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(library->handle_, "UmeInterface_getProviders"));
    const UmeInterface_t** providers = nullptr;
    uint32_t count = 0;
    // Every provider is scanned and the last one whose backend id matches is kept; api points into
    // that provider's struct instead of copying it.
    if (getProviders != nullptr && getProviders(&providers, &count) == UME_SUCCESS) {
      for (uint32_t i = 0; i < count; ++i) {
        if (providers[i] != nullptr && providers[i]->backendId == kCpuBackendId) {
          library->api = &providers[i]->UME_INTERFACE_VER_NAME;
        }
      }
    }
    if (library->api == nullptr) {
      *message = "no CPU provider in " + path;
      return nullptr;
    }
    return library;
  }
  // RTLD_NODELETE keeps the library mapped after this dlclose, so the code it loaded stays in
  // place for the rest of the process.
  ~CpuLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }

  const UME_INTERFACE_VER_TYPE* api = nullptr;

private:
  explicit CpuLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// Any tensor type code not listed here becomes UME_TENSOR_TYPE_NULL instead of failing.
Ume_TensorType_t apiTensorType(uint32_t type) {
  switch (type) {
    case kTensorNative: return UME_TENSOR_TYPE_NATIVE;
    case kTensorAppRead: return UME_TENSOR_TYPE_APP_READ;
    case kTensorAppWrite: return UME_TENSOR_TYPE_APP_WRITE;
    case kTensorAppReadWrite: return UME_TENSOR_TYPE_APP_READWRITE;
    case kTensorStatic: return UME_TENSOR_TYPE_STATIC;
    default: return UME_TENSOR_TYPE_NULL;
  }
}

// An API tensor with the storage its pointers refer to; not movable once built.
struct ApiTensor {
  explicit ApiTensor(const TensorRecord& record) : dims(record.dims), name(std::to_string(record.id)) {
    for (const ScaleOffset& pair : record.pairs) pairs.push_back(Ume_ScaleOffset_t{pair.scale, pair.offset});
    tensor.version = UME_TENSOR_VERSION_1;
    Ume_TensorV1_t& v1 = tensor.v1;
    v1.id = record.id;
    v1.name = name.c_str();
    v1.type = apiTensorType(record.type);
    v1.dataFormat = record.dataFormat;
    v1.dataType = static_cast<Ume_DataType_t>(record.dataType);
    v1.rank = static_cast<uint32_t>(dims.size());
    v1.dimensions = dims.empty() ? nullptr : dims.data();
    v1.memType = UME_TENSORMEMTYPE_RAW;
    Ume_QuantizeParams_t& quant = v1.quantizeParams;
    quant.encodingDefinition = UME_DEFINITION_UNDEFINED;
    quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
    // When both codes are 1, every pair goes in as a per-axis encoding. Otherwise only the first
    // pair is used, as one scale and offset, and it counts as defined only when the record's
    // definition code is 1. With no pairs, both fields stay undefined.
    if (record.encodingDefinition == 1 && record.quantizationEncoding == 1) {
      quant.encodingDefinition = UME_DEFINITION_DEFINED;
      quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
      quant.axisScaleOffsetEncoding = {record.axis, static_cast<uint32_t>(pairs.size()), pairs.data()};
    } else if (!pairs.empty()) {
      quant.encodingDefinition =
          record.encodingDefinition == 1 ? UME_DEFINITION_DEFINED : UME_DEFINITION_IMPL_GENERATED;
      quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
      quant.scaleOffsetEncoding = pairs[0];
    }
    // Only a static tensor with data points clientBuf at the record's bytes, and that pointer is
    // valid only while the record lives. The const_cast is there because the API's buffer field
    // takes a non-const pointer.
    if (record.type == kTensorStatic && !record.data.empty()) {
      v1.clientBuf = {const_cast<uint8_t*>(record.data.data()), static_cast<uint32_t>(record.data.size())};
    }
  }
  // Copying is forbidden because tensor holds raw pointers into dims, pairs and name; a copy would
  // still point at this object's storage.
  ApiTensor(const ApiTensor&) = delete;
  ApiTensor& operator=(const ApiTensor&) = delete;

  Ume_Tensor_t tensor{};
  std::vector<uint32_t> dims;
  std::vector<Ume_ScaleOffset_t> pairs;
  std::string name;
};

// An op config built from decoded records; the API tensors it points to are
// looked up by the caller.
struct ApiOpConfig {
  // tensorOf returns API tensors by value. Those copies carry pointers into the caller's ApiTensor
  // objects, so those objects must stay alive while config is in use.
  template <typename TensorOf>
  ApiOpConfig(const std::string& nodeName, const std::string& package, const std::string& type,
              const std::vector<uint32_t>& inputIds, const std::vector<uint32_t>& outputIds,
              const std::vector<ParamRecord>& params, TensorOf tensorOf)
      : name(nodeName), packageName(package), typeName(type) {
    for (uint32_t id : inputIds) inputs.push_back(tensorOf(id));
    for (uint32_t id : outputIds) outputs.push_back(tensorOf(id));
    for (const ParamRecord& param : params) {
      Ume_Param_t entry{};
      paramNames.push_back(param.name);
      // A paramType of 0 marks a scalar, copied byte for byte from the record; any other value
      // makes a tensor param looked up by id.
      entry.paramType = param.paramType == 0 ? UME_PARAMTYPE_SCALAR : UME_PARAMTYPE_TENSOR;
      if (param.paramType == 0) {
        std::memcpy(&entry.scalarParam, param.scalar, sizeof(entry.scalarParam));
      } else {
        entry.tensorParam = tensorOf(param.tensorId);
      }
      apiParams.push_back(entry);
    }
    // Names are pointed at only once paramNames has stopped growing. A push_back that reallocates
    // moves the strings, and a short string stored inline would leave an earlier c_str pointer
    // dangling.
    for (size_t i = 0; i < apiParams.size(); ++i) apiParams[i].name = paramNames[i].c_str();
    config.version = UME_OPCONFIG_VERSION_1;
    // config.v1 points at this object's own strings and vectors, so config is only usable while
    // this ApiOpConfig stays where it was built.
    config.v1 = {name.c_str(),
                 packageName.c_str(),
                 typeName.c_str(),
                 static_cast<uint32_t>(apiParams.size()),
                 apiParams.empty() ? nullptr : apiParams.data(),
                 static_cast<uint32_t>(inputs.size()),
                 inputs.empty() ? nullptr : inputs.data(),
                 static_cast<uint32_t>(outputs.size()),
                 outputs.empty() ? nullptr : outputs.data()};
  }

  std::string name, packageName, typeName;
  std::vector<std::string> paramNames;
  std::vector<Ume_Param_t> apiParams;
  std::vector<Ume_Tensor_t> inputs, outputs;
  Ume_OpConfig_t config{};
};

class CpuGraph final : public IGraphRunner {
public:
  // The backend handle is borrowed from CpuBackend, which frees it; library_ keeps the API table
  // reachable for this graph's cleanup.
  CpuGraph(std::shared_ptr<CpuLibrary> library, Ume_BackendHandle_t backend) : library_(std::move(library)) {
    backend_ = backend;
  }
  // Frees only the context and profile this graph created; a handle left at 0 by a prepare that
  // stopped early is skipped.
  ~CpuGraph() override {
    const UME_INTERFACE_VER_TYPE& api = *library_->api;
    if (context_ != 0) api.contextFree(context_, 0);
    if (profile_ != 0) api.profileFree(profile_);
  }

  // Builds the graph in this order: context, graph, one API tensor per record, nodes, profile,
  // then finalize. A failure returns false with *message set and leaves the partial state to the
  // destructor. An unknown tensor id throws std::out_of_range instead.
  bool prepare(const GraphRecord& graph, std::string* message) {
    const UME_INTERFACE_VER_TYPE& api = *library_->api;
    Ume_ErrorHandle_t code = api.contextCreate(backend_, 0, nullptr, &context_);
    if (code != UME_SUCCESS) return (*message = failure("contextCreate", code), false);
    code = api.graphCreate(context_, graph.name.c_str(), nullptr, &graph_);
    if (code != UME_SUCCESS) return (*message = failure("graphCreate", code), false);
    for (const TensorRecord& record : graph.tensors) {
      // emplace_back on the deque never moves earlier ApiTensors, so pointers already given to the
      // API stay valid. A kTensorNull record still gets a slot, which keeps tensors_ aligned with
      // graph.tensors.
      ApiTensor& tensor = tensors_.emplace_back(record);
      if (record.type != kTensorNull) {
        code = api.tensorCreateGraphTensor(graph_, &tensor.tensor);
        if (code != UME_SUCCESS) {
          return (*message = failure("tensorCreateGraphTensor of tensor " + std::to_string(record.id), code), false);
        }
      }
    }
    // The API tensor of a record is at the record's place in the graph.
    const auto placeOf = [&graph](uint32_t id) {
      const TensorRecord* record = graph.findTensor(id);
      if (record == nullptr) throw std::out_of_range("no tensor " + std::to_string(id) + " in the graph");
      // The place is the record's distance from the start of graph.tensors, so a record at
      // graph.tensors[4] maps to tensors_[4].
      return static_cast<size_t>(record - graph.tensors.data());
    };
    for (const auto* list : {&graph.inputs, &graph.outputs}) {
      // emplace keeps the first place when an id is listed both as an input and as an output.
      for (uint32_t id : *list) ioPlaces_.emplace(id, placeOf(id));
    }
    for (const OpRecord& op : graph.ops) {
      // opNames_ is filled here and never changed afterwards, because slotOfName_ keys are views
      // into its strings.
      opNames_.push_back(op.name);
      ApiOpConfig config(op.name, op.packageName, op.typeName, op.inputs, op.outputs, op.params,
                         [&](uint32_t id) { return tensors_[placeOf(id)].tensor; });
      code = api.graphAddNode(graph_, config.config);
      if (code != UME_SUCCESS) return (*message = failure("graphAddNode of '" + op.name + "'", code), false);
    }
    indexOpNames();
    code = api.profileCreate(backend_, kDetailedProfile, &profile_);
    if (code != UME_SUCCESS) return (*message = failure("profileCreate", code), false);
    // The profile is created before finalize; readNodeTimes later reads node events from it.
    code = api.graphFinalize(graph_, 0, 0);
    if (code != UME_SUCCESS) return (*message = failure("graphFinalize", code), false);
    return true;
  }

  // Binds each input and output to the caller's buffer and runs the finalized graph. Node times
  // are gathered only when nodeMicros is given.
  bool execute(const std::vector<TensorBinding>& inputs, const std::vector<TensorBinding>& outputs,
               std::vector<uint64_t>* nodeMicros, std::string* message) override {
    std::vector<Ume_Tensor_t> in, out;
    for (const TensorBinding& binding : inputs) in.push_back(bound(binding));
    for (const TensorBinding& binding : outputs) out.push_back(bound(binding));
    const UME_INTERFACE_VER_TYPE& api = *library_->api;
    // Without a profile the CPU backend records no node events at all.
    const Ume_ProfileHandle_t profile = nodeMicros != nullptr ? profile_ : 0;
    const Ume_ErrorHandle_t code = api.graphExecute(graph_, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                                    static_cast<uint32_t>(out.size()), profile, 0);
    if (code != UME_SUCCESS) return (*message = failure("graphExecute", code), false);
    // nodeMicros ends up with one entry per op, in op order.
    if (nodeMicros != nullptr) readNodeTimes(nodeMicros);
    return true;
  }

private:
  // Copies the prepared API tensor and points its buffer at the binding's memory. ioPlaces_.at
  // throws std::out_of_range for an id that is not a graph input or output, so only those can be
  // bound.
  Ume_Tensor_t bound(const TensorBinding& binding) const {
    Ume_Tensor_t tensor = tensors_[ioPlaces_.at(binding.prepared->id)].tensor;
    tensor.v1.clientBuf = {binding.data, binding.size};
    return tensor;
  }

  // One slot per distinct op name, so that an execute matches node events
  // to ops without building strings or a map of its own.
  void indexOpNames() {
    opSlots_.reserve(opNames_.size());
    slotOfName_.reserve(opNames_.size());
    for (const std::string& name : opNames_) {
      // Ops that share a name share a slot: names a, b, a give slots 0, 1, 0, because emplace
      // returns the existing entry for a repeated name.
      opSlots_.push_back(slotOfName_.emplace(name, static_cast<uint32_t>(slotOfName_.size())).first->second);
    }
  }

  // Node times are the sub-events of the execute's event, named "_" and the
  // node's name. They are matched to the ops by name: a node that finalize
  // fused into the one before it has no time of its own and gets 0.
  void readNodeTimes(std::vector<uint64_t>* nodeMicros) {
    nodeMicros->assign(opNames_.size(), 0);
    const UME_INTERFACE_VER_TYPE& api = *library_->api;
    const UmeProfile_EventId_t* events = nullptr;
    uint32_t count = 0;
    // The last event is taken as the execute just run; with no events, or a failed query, every op
    // keeps 0.
    if (api.profileGetEvents(profile_, &events, &count) != UME_SUCCESS || count == 0) return;
    const UmeProfile_EventId_t* nodes = nullptr;
    uint32_t nodeCount = 0;
    if (api.profileGetSubEvents(events[count - 1], &nodes, &nodeCount) != UME_SUCCESS) return;
    // Times are summed per slot, then copied to each op using that slot. With op names a, b, a and
    // node events _a of 5 and _b of 3, the result is 5, 3, 5.
    slotMicros_.assign(slotOfName_.size(), 0);
    // The CPU backend's node times are typed (unsigned 64-bit microseconds),
    // which only the extended record carries.
    for (uint32_t i = 0; i < nodeCount; ++i) {
      UmeProfile_ExtendedEventData_t data{};
      if (api.profileGetExtendedEventData(nodes[i], &data) != UME_SUCCESS ||
          data.version != UME_PROFILE_DATA_VERSION_1 || data.v1.type != kNodeEvent || data.v1.identifier == nullptr ||
          data.v1.identifier[0] != '_') {
        continue;
      }
      // Skipping the leading '_' turns "_conv1" into the key "conv1", and a string_view lookup
      // avoids building a string. Events whose name matches no op are dropped.
      const auto slot = slotOfName_.find(std::string_view(data.v1.identifier + 1));
      if (slot != slotOfName_.end()) slotMicros_[slot->second] += scalarValueWord(data.v1.scalarValue);
    }
    for (size_t op = 0; op < opSlots_.size(); ++op) (*nodeMicros)[op] = slotMicros_[opSlots_[op]];
  }

  std::shared_ptr<CpuLibrary> library_;
  std::vector<std::string> opNames_;  // in op order
  // Views into opNames_, which no longer changes once they are taken.
  std::unordered_map<std::string_view, uint32_t> slotOfName_;
  std::vector<uint32_t> opSlots_;     // in op order
  std::vector<uint64_t> slotMicros_;  // per execute, one per slot
  Ume_BackendHandle_t backend_ = 0;
  Ume_ContextHandle_t context_ = 0;
  Ume_GraphHandle_t graph_ = 0;
  Ume_ProfileHandle_t profile_ = 0;
  // One per tensor record, in the graph's order; a deque keeps each in place.
  std::deque<ApiTensor> tensors_;
  // The places in tensors_ of the graph's inputs and outputs, by id.
  std::unordered_map<uint32_t, size_t> ioPlaces_;
};

class CpuBackend final : public IBackendRunner {
public:
  CpuBackend(std::shared_ptr<CpuLibrary> library, Ume_BackendHandle_t backend)
      : library_(std::move(library)), backend_(backend) {}
  // Frees the backend made in createCpuBackend; graphs prepared from it only borrow the handle.
  ~CpuBackend() override { library_->api->backendFree(backend_); }

  bool registerOpPackage(const OpPackageRecord& package, std::string* message) override {
    const Ume_ErrorHandle_t code = library_->api->backendRegisterOpPackage(
        backend_, package.path.c_str(), package.provider.c_str(), package.hasTarget ? package.target.c_str() : nullptr);
    if (code != UME_SUCCESS) *message = failure("backendRegisterOpPackage of " + package.path, code);
    return code == UME_SUCCESS;
  }

  // Builds a one-off op from the record's tensors and asks the backend to validate it. The
  // backend's code goes out as *verdict, and the method returns true whatever that code is,
  // leaving *message untouched.
  bool validateOp(const OpConfigRecord& record, uint32_t* verdict, std::string* message) override {
    std::map<uint32_t, std::unique_ptr<ApiTensor>> tensors;
    std::vector<uint32_t> inputIds, outputIds;
    for (const auto* list : {&record.inputs, &record.outputs, &record.paramTensors}) {
      // ApiTensors are held by unique_ptr because they cannot be moved into the map. A later
      // list's tensor with the same id replaces an earlier one, and a param tensor id absent from
      // all three lists makes tensors.at throw std::out_of_range.
      for (const TensorRecord& tensor : *list) tensors[tensor.id] = std::make_unique<ApiTensor>(tensor);
    }
    for (const TensorRecord& tensor : record.inputs) inputIds.push_back(tensor.id);
    for (const TensorRecord& tensor : record.outputs) outputIds.push_back(tensor.id);
    ApiOpConfig config("validation", record.packageName, record.typeName, inputIds, outputIds, record.params,
                       [&tensors](uint32_t id) { return tensors.at(id)->tensor; });
    *verdict = static_cast<uint32_t>(library_->api->backendValidateOpConfig(backend_, config.config));
    return true;
  }

  std::unique_ptr<IGraphRunner> prepare(const GraphRecord& graph, std::string* message) override {
    // On failure the runner is destroyed here, which frees whatever context and profile it had
    // made.
    auto runner = std::make_unique<CpuGraph>(library_, backend_);
    if (!runner->prepare(graph, message)) return nullptr;
    return runner;
  }

private:
  std::shared_ptr<CpuLibrary> library_;
  Ume_BackendHandle_t backend_;
};

}  // namespace

// Loads the library, creates one backend with no config and wraps both in a CpuBackend. It returns
// null with *message set when loading or backendCreate fails.
std::shared_ptr<IBackendRunner> createCpuBackend(std::string* message) {
  std::shared_ptr<CpuLibrary> library = CpuLibrary::open(message);
  if (!library) return nullptr;
  Ume_BackendHandle_t backend = 0;
  const Ume_ErrorHandle_t code = library->api->backendCreate(0, nullptr, &backend);
  if (code != UME_SUCCESS) {
    *message = failure("backendCreate", code);
    return nullptr;
  }
  // If allocating the CpuBackend throws, the backend is freed before rethrowing, since no
  // CpuBackend exists yet to free it.
  try {
    return std::make_shared<CpuBackend>(library, backend);
  } catch (...) {
    // No runner owns the backend yet: it goes here, or never.
    library->api->backendFree(backend);
    throw;
  }
}

}  // namespace ume::dspskel

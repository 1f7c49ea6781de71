/*
 * Implements the graph API entries on top of DspContext and IDspGraph: create, set config, add
 * node, finalize, execute, retrieve, and the unsupported ones. Each entry checks its handle and
 * arguments, then finds the context or graph. It reads shared state under a RefusedLocks watch, so
 * a lock refused from a log callback becomes the operation-not-permitted answer before anything
 * changes. It then calls the graph and maps the result to an API code through recordApiError.
 * Finalize and execute share openGraphRun for profile binding, lookup and the callback checks, and
 * record their own timing in the profile.
 */
#include "DSP/src/GraphEntries.hpp"

#include <chrono>
#include <cstring>
#include <memory>

#include "DSP/src/ApiErrorGuard.hpp"
#include "DSP/src/ContextEntries.hpp"
#include "DSP/src/CountedLock.hpp"
#include "DSP/src/DspDataTypes.hpp"
#include "DSP/src/DspExecuteTensor.hpp"
#include "DSP/src/DspGraphApi.hpp"
#include "DSP/src/DspGraphConfig.h"
#include "DSP/src/DspGraphContext.hpp"
#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspProfile.hpp"
#include "DSP/src/DspStrings.hpp"
#include "DSP/src/ErrorManager.hpp"
#include "DSP/src/GraphHandles.hpp"
#include "DSP/src/OpValidator.hpp"
#include "DSP/src/ProfileRecords.hpp"
#include "DSP/src/RpcBuffer.hpp"
#include "DSP/src/TensorEntries.hpp"
#include "api/UmeError.h"
#include "common/QuantizeOutputEncodings.hpp"
#include "common/RecordFields.hpp"

namespace ume::dsp {

namespace {

// Longest name that fits the parameter name field together with its NUL.
constexpr size_t kMaxParamNameLength = kParamNameBytes - 1;

// The code graphAddNode gives an output of each kind; 0 accepts it.
uint32_t outputKindCode(uint32_t kind) {
  // APP_WRITE and STATIC outputs are op-config errors, and NULL and UNDEFINED are not supported.
  // Any other kind passes with 0.
  switch (kind) {
    case UME_TENSOR_TYPE_APP_WRITE:
    case UME_TENSOR_TYPE_STATIC: return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
    case UME_TENSOR_TYPE_NULL:
    case UME_TENSOR_TYPE_UNDEFINED: return UME_COMMON_ERROR_NOT_SUPPORTED;
    default: return 0;
  }
}

const char* tensorKindName(uint32_t kind) {
  static const char* const names[] = {"APP_WRITE", "APP_READ", "APP_READWRITE", "NATIVE", "STATIC", "NULL"};
  // Values 0 to 5 index the table; any larger value prints UNDEFINED.
  return kind < sizeof names / sizeof names[0] ? names[kind] : "UNDEFINED";
}

// A record that is not v1 reads as id 0.
uint32_t recordId(const Ume_Tensor_t& tensor) { return isTensorV1(tensor) ? tensor.v1.id : 0; }

uint32_t recordKind(const Ume_Tensor_t& tensor) { return getTensorType(tensor); }

const char* printable(const char* text) { return text != nullptr ? text : "(null)"; }

// Only the low 32 bits of a context handle are logged as the context number.
uint32_t low32(uint64_t handle) { return static_cast<uint32_t>(handle); }

// Quantize writes codes for the output records the CPU node serves. A
// generated record reaches this backend's tensor as one pair, without its
// encoding or bit width, so the record the op config carries is read here.
bool quantizeOutputServed(const Ume_OpConfig_t& config) {
  // Any op other than the native package's Quantize is accepted. For Quantize, the first output
  // record's quantize parameters decide.
  if (!isNativeOpPackage(config) || std::strcmp(config.v1.typeName, "Quantize") != 0) return true;
  const Ume_Tensor_t& output = config.v1.outputTensors[0];
  // An output record that is not v1 is accepted.
  return !isTensorV1(output) || quantizeServesOutputEncoding(output.v1.quantizeParams);
}

bool isWellFormed(const Ume_OpConfig_t& config) {
  if (!isOpConfigV1(config)) return false;
  const Ume_OpConfigV1_t& c = config.v1;
  if (c.typeName == nullptr || c.name == nullptr || c.packageName == nullptr) return false;
  // A null params array is allowed only when numOfParams is 0.
  if (c.params == nullptr && c.numOfParams != 0) return false;
  // At least one input and one output, each with a non-null array.
  return c.numOfInputs != 0 && c.numOfOutputs != 0 && c.inputTensors != nullptr && c.outputTensors != nullptr;
}

// Turns one parameter into the op's form; 0 or the entry's code.
uint32_t convertParam(const IDspGraph& graph, const Ume_Param_t& param, uint32_t index, DspOpParam* out) {
  const uint32_t paramType = fieldWord(param.paramType);
  if (paramType == UME_PARAMTYPE_TENSOR) {
    const IDspTensor* tensor = graph.getTensor(recordId(param.tensorParam));
    if (tensor == nullptr) {
      UME_DSP_LOGE("exits with error code %u, invalid opConfig.params[%d].tensorParam tensor not found\n",
                   static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_OP_CONFIG), static_cast<int>(index));
      return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
    }
    // Either the parameter's own record or the graph's tensor may mark it static; one of the two
    // is enough.
    const bool isStatic =
        recordKind(param.tensorParam) == UME_TENSOR_TYPE_STATIC || tensor->getType() == kDspTensorStatic;
    if (!isStatic) {
      UME_DSP_LOGE("exits with error code %u, invalid opConfig.params[%d].tensorParam not static\n",
                   static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_OP_CONFIG), static_cast<int>(index));
      return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
    }
    // DspOpParam holds a non-const pointer, so the graph's tensor is cast to fit.
    out->tensor = const_cast<IDspTensor*>(tensor);
  } else if (paramType == UME_PARAMTYPE_SCALAR) {
    out->scalar = param.scalarParam;
  } else {
    UME_DSP_LOGE("exits with error code %u, invalid opConfig.params[%d].paramType\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_OP_CONFIG), static_cast<int>(index));
    return UME_GRAPH_ERROR_INVALID_OP_CONFIG;
  }
  // A null name is refused like a long one rather than read.
  if (param.name == nullptr || std::strlen(param.name) > kMaxParamNameLength) {
    UME_DSP_LOGE("exits with error code %u, invalid opConfig.params[%d].name\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT), static_cast<int>(index));
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  out->paramType = param.paramType;
  strlcpy(out->name, param.name, sizeof out->name);
  return 0;
}

// Binds the profile for one graph operation: 0 with the sink filled (or
// untouched without a handle), else 6000.
uint32_t bindProfile(Ume_ProfileHandle_t profile, ProfileEventSink& sink, ProfileEventSink** bound) {
  *bound = nullptr;
  // With no profile handle, nothing is reset or bound and the call runs without profiling.
  if (profile == 0) return 0;
  umeProfileReset(profile);
  // A profile that cannot be bound fails the entry with invalid-argument before the graph is
  // looked up.
  if (getDspProfile(sink, profile) != 0) {
    UME_DSP_LOGE("Fail to set profile pointer\n");
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  *bound = &sink;
  return 0;
}

// The start of finalize and execute: the profile bound for the call, then
// the graph found, and not refused from a callback. 0, or the code to
// return.
uint32_t openGraphRun(Ume_GraphHandle_t handle, Ume_ProfileHandle_t profile, ProfileEventSink& sink,
                      ProfileEventSink** bound, GraphRef* graph) {
  // The profile is bound first, so a bad profile handle is reported even when the graph handle is
  // also unknown.
  if (const uint32_t refused = bindProfile(profile, sink, bound)) return refused;
  *graph = lookupGraphHandle(handle);
  if (!*graph) {
    UME_DSP_LOGE("exits with error code %u, graph is NULL\n", static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT));
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  // A run sends its records through RPC memory: decided before it starts.
  if (callbackMustNotWaitForRpcMemory()) {
    UME_DSP_LOGE("Graph %s cannot be finalized or executed from a log callback of a call on RPC memory\n",
                 (*graph)->getName().c_str());
    return UME_COMMON_ERROR_OPERATION_NOT_PERMITTED;
  }
  // Last check: refuseFromCallback's code, 0 when the graph may run now.
  return static_cast<uint32_t>(refuseFromCallback(*graph));
}

// The answer of an entry one of whose locks was refused from the log
// callback, before it changed anything.
Ume_ErrorHandle_t refusedFromCallback(const char* entry) {
  UME_DSP_LOGE("%s exits with %u, called from a log callback while the graph or its context is busy\n", entry,
               static_cast<unsigned>(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED));
  return recordApiError(UME_COMMON_ERROR_OPERATION_NOT_PERMITTED);
}

uint64_t microsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// Converts the application's tensors into execute entries in the graph's
// order, matched by id; index[i] is the application tensor of entry i.
// 0, or 6004 with the reason logged.
uint32_t convertExecuteTensors(const Ume_Tensor_t* tensors, uint32_t count, const std::vector<IDspTensor*>& prepared,
                               bool inputs, std::vector<DspExecuteTensor>& entries, std::vector<uint32_t>& index) {
  // The count must equal the graph's prepared tensors exactly; a graph with 2 inputs given 3 fails
  // here.
  if (count != prepared.size()) {
    if (inputs)
      UME_DSP_LOGE("Expecting %d inputs but got %d\n", static_cast<int>(prepared.size()), static_cast<int>(count));
    else
      UME_DSP_LOGE("Expecting %d outputs but got %d\n", static_cast<int>(prepared.size()), static_cast<int>(count));
    return UME_GRAPH_ERROR_INVALID_TENSOR;
  }
  entries.assign(prepared.size(), DspExecuteTensor{});
  index.assign(prepared.size(), 0);
  // Entries follow the graph's order and are matched by id with a linear search. For a graph whose
  // inputs are ids 5 and 7, given tensors with ids [7, 5], index becomes {1, 0}. When two
  // application tensors share an id, the first one wins.
  for (size_t i = 0; i < prepared.size(); ++i) {
    const uint32_t id = prepared[i]->getId();
    uint32_t found = count;
    for (uint32_t j = 0; j < count && found == count; ++j)
      if (recordId(tensors[j]) == id) found = j;
    if (found == count) {
      if (inputs)
        UME_DSP_LOGE("Failed to convert in tensors, Expecting tensor id %d in inputs\n", static_cast<int>(id));
      else
        UME_DSP_LOGE("Failed to convert out tensors, Expecting tensor id %d in outputs\n", static_cast<int>(id));
      return UME_GRAPH_ERROR_INVALID_TENSOR;
    }
    // The application tensor is converted against the prepared one; any conversion failure is an
    // invalid tensor.
    if (convertExecuteTensorData(tensors[found], *prepared[i], &entries[i]) != 0) {
      UME_DSP_LOGE("fail to convert api tensor data for inputs for id %d\n", static_cast<int>(id));
      return UME_GRAPH_ERROR_INVALID_TENSOR;
    }
    // index lets writeBackQuantization reach each entry's own application record after the run.
    index[i] = found;
  }
  return 0;
}

// After a successful execute: the scale and offset the skeleton returned
// for each fixed-point scale-offset output, in the application's record.
void writeBackQuantization(const std::vector<DspExecuteTensor>& entries, const std::vector<uint32_t>& index,
                           Ume_Tensor_t* outputs) {
  for (size_t i = 0; i < entries.size(); ++i) {
    Ume_Tensor_t& record = outputs[index[i]];
    // Skips records that are not v1 and entries for which the skeleton returned no pair.
    if (!isTensorV1(record) || entries[i].scaleOffsets.empty()) continue;
    Ume_QuantizeParams_t& q = record.v1.quantizeParams;
    // Only fixed-point data with a defined scale-offset encoding is written back; every other
    // record keeps the application's values.
    if (!isFixedPointDataType(fieldWord(record.v1.dataType)) ||
        fieldWord(q.encodingDefinition) != UME_DEFINITION_DEFINED ||
        fieldWord(q.quantizationEncoding) != UME_QUANTIZATION_ENCODING_SCALE_OFFSET)
      continue;
    // Only the first pair is written, into the record's single scale-offset encoding.
    q.scaleOffsetEncoding.scale = entries[i].scaleOffsets[0].scale;
    q.scaleOffsetEncoding.offset = entries[i].scaleOffsets[0].offset;
  }
}

}  // namespace

bool checkGraphConfig(const UmeGraph_Config_t** config) {
  // A null array, or one whose first pointer is null, is accepted. The walk stops at the first
  // null entry.
  for (const UmeGraph_Config_t* const* entry = config; entry != nullptr && *entry != nullptr; ++entry) {
    const UmeGraph_Config_t& item = **entry;
    const uint32_t option = fieldWord(item.option);
    // A single entry whose option is not custom fails the whole list.
    if (option != UME_GRAPH_CONFIG_OPTION_CUSTOM) {
      UME_DSP_LOGE("Unsupported UME Cv2 graph config option type: %lu\n", static_cast<unsigned long>(option));
      return false;
    }
    const auto* custom = static_cast<const UmeDspGraph_CustomConfig_t*>(item.customConfig);
    if (custom == nullptr) {
      UME_DSP_LOGE("Graph config option is set to custom, but custom config pointer is nullptr\n");
      return false;
    }
    switch (custom->option) {
      // Value pairs are refused in a graph config, although appendContextGraphConfig still passes
      // a context's value pairs to the graph.
      case UME_DSP_GRAPH_CUSTOM_OPTION_VALUE_PAIR:
        UME_DSP_LOGE("Corvane NN v2 doestn't support custom graph config option type: %lu\n", 1ul);
        return false;
      case UME_DSP_GRAPH_CUSTOM_OPTION_ENCODING:
        // Encoding must be 1 or 2, and priority must be 0, 100 or 200; a priority of 150 fails.
        if (custom->value != 1 && custom->value != 2) {
          UME_DSP_LOGE("Unsupported UME Cv2 Graph encoding: %d\n", static_cast<int>(custom->value));
          return false;
        }
        break;
      case UME_DSP_GRAPH_CUSTOM_OPTION_PRIORITY:
        if (custom->value != 0 && custom->value != 100 && custom->value != 200) {
          UME_DSP_LOGE("Unsupported UME Cv2 Graph priority: %lu\n", static_cast<unsigned long>(custom->value));
          return false;
        }
        break;
      default:
        UME_DSP_LOGE("Unsupported UME Cv2 graph config option type: %lu\n", static_cast<unsigned long>(custom->option));
        return false;
    }
  }
  return true;
}

void appendContextGraphConfig(const std::vector<ContextConfigEntry>& context, std::vector<GraphConfigEntry>& out) {
  for (const ContextConfigEntry& entry : context) {
    // Entries of any other kind are left out. graphCreate appends these context entries before the
    // graph's own.
    if (entry.kind == kContextEntryValuePair) {
      float second;
      // The second value travels as raw bits; it is read as a float only for the log, and the
      // entry keeps the bits.
      std::memcpy(&second, &entry.secondValue, sizeof second);
      UME_DSP_LOGI("Set option %d : %f\n", static_cast<int>(entry.value), static_cast<double>(second));
      out.push_back({kGraphConfigValuePair, entry.value, entry.secondValue});
    } else if (entry.kind == kContextEntryPriority) {
      UME_DSP_LOGI("Set option for priority : %d\n", static_cast<int>(entry.value));
      out.push_back({kGraphConfigPriority, entry.value, 0});
    } else if (entry.kind == kContextEntryEncoding) {
      UME_DSP_LOGI("Set option for encoding : %d\n", static_cast<int>(entry.value));
      out.push_back({kGraphConfigEncoding, entry.value, 0});
    }
  }
}

void appendGraphCustomConfig(const UmeGraph_Config_t** config, std::vector<GraphConfigEntry>& out) {
  for (const UmeGraph_Config_t* const* entry = config; entry != nullptr && *entry != nullptr; ++entry) {
    const auto* custom = static_cast<const UmeDspGraph_CustomConfig_t*>((*entry)->customConfig);
    // Nothing is checked here, since both callers run checkGraphConfig first. A null custom
    // pointer is skipped, and value-pair options add no entry.
    if (custom == nullptr) continue;
    if (custom->option == UME_DSP_GRAPH_CUSTOM_OPTION_ENCODING) {
      UME_DSP_LOGI("Set option for encoding : %d\n", static_cast<int>(custom->value));
      out.push_back({kGraphConfigEncoding, custom->value, 0});
    } else if (custom->option == UME_DSP_GRAPH_CUSTOM_OPTION_PRIORITY) {
      UME_DSP_LOGI("Set option for priority : %d\n", static_cast<int>(custom->value));
      out.push_back({kGraphConfigPriority, custom->value, 0});
    }
  }
}

namespace api {

Ume_ErrorHandle_t graphCreate(Ume_ContextHandle_t contextHandle, const char* name, const UmeGraph_Config_t** config,
                              Ume_GraphHandle_t* graph) {
  // A zero context handle is refused before the config or the name is looked at.
  if (contextHandle == 0) return recordApiError(UME_GRAPH_ERROR_INVALID_HANDLE);
  if (!checkGraphConfig(config)) {
    UME_DSP_LOGE("exits with error code %u, invalid config\n", static_cast<unsigned>(UME_COMMON_ERROR_NOT_SUPPORTED));
    return recordApiError(UME_COMMON_ERROR_NOT_SUPPORTED);
  }
  const std::shared_ptr<DspContext> context = lookupDspContext(contextHandle);
  if (!context) {
    UME_DSP_LOGE("exits with error code %u, graph %s fail to find context\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT), printable(name));
    return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  if (name == nullptr) {
    UME_DSP_LOGE("exits with error code %u, graphName is NULL\n", static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_NAME));
    return recordApiError(UME_GRAPH_ERROR_INVALID_NAME);
  }
  // The skeleton keys graphs on the name as its records carry it: a longer
  // name would be cut there and could meet another graph's.
  if (strnlen(name, kMaxGraphNameLength + 1) > kMaxGraphNameLength) {
    UME_DSP_LOGE("exits with error code %u, graphName is longer than %u characters\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_NAME), static_cast<unsigned>(kMaxGraphNameLength));
    return recordApiError(UME_GRAPH_ERROR_INVALID_NAME);
  }
  // After each locked read, refusals.any() turns a lock refused from the log callback into the
  // refusal answer before anything is changed.
  const RefusedLocks refusals;
  // The lookup result is judged only after the refusal check, because a refused lock can make the
  // lookup come back empty.
  const bool taken = context->getGraphByName(name) != nullptr;
  if (refusals.any()) return refusedFromCallback("UmeGraph_create");
  if (taken) {
    UME_DSP_LOGE("exits with error code %u, graphName %s already exists\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_NAME), name);
    return recordApiError(UME_GRAPH_ERROR_INVALID_NAME);
  }
  // The out pointer is checked only after the name checks, so a bad name is reported before a null
  // out pointer.
  if (graph == nullptr) {
    UME_DSP_LOGE("exits with error code %u, graph is NULL\n", static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT));
    return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  const uint32_t contextNumber = low32(contextHandle);
  Ume_ErrorHandle_t code = UME_SUCCESS;
  IDspGraphContext* graphContext = createGraphContext(context.get());
  // Owned here until the context takes it; a throw on the way frees it.
  std::unique_ptr<IDspGraph> made;
  if (graphContext == nullptr) {
    UME_DSP_LOGE("fail to create IDspGraphContext for graph %s in context %u\n", name, contextNumber);
    code = UME_COMMON_ERROR_MEM_ALLOC;
  } else if (made.reset(createDspGraph(name, graphContext)), made == nullptr) {
    UME_DSP_LOGE("fail to create IDspGraph %s in context %u\n", name, contextNumber);
    code = UME_COMMON_ERROR_MEM_ALLOC;
  }
  if (code == UME_SUCCESS) {
    // A refusal while reading the context config returns before the graph is added, and made frees
    // the graph on the way out.
    const std::vector<ContextConfigEntry> contextConfig = context->getCustomConfig();
    if (refusals.any()) return refusedFromCallback("UmeGraph_create");
    // Entries are built only when either source has something. setConfig is called only when the
    // merged list is not empty.
    if (config != nullptr || !contextConfig.empty()) {
      std::vector<GraphConfigEntry> entries;
      appendContextGraphConfig(contextConfig, entries);
      appendGraphCustomConfig(config, entries);
      if (!entries.empty()) made->setConfig(entries);
    }
    IDspGraph* added = made.get();
    // The context's refusal code is answered as a callback refusal, and made still frees the
    // graph. Any other non-zero result maps to the allocation code.
    const uint32_t joined = context->addGraph(added);
    if (joined == UME_COMMON_ERROR_OPERATION_NOT_PERMITTED) return refusedFromCallback("UmeGraph_create");
    if (joined != 0) {
      UME_DSP_LOGE("fail to add DspGraph %s in context %u\n", name, contextNumber);
      // made still owns the graph here, so it is freed when the function returns.
      code = UME_COMMON_ERROR_MEM_ALLOC;
    } else {
      // A graph without a handle would hold its name for good.
      struct Unadd {
        DspContext& context;
        const char* name;
        bool keep = false;
        // Runs at scope exit: unless keep was set, the graph is removed from the context by name,
        // so a throw from registerGraphHandle leaves no graph without a handle.
        ~Unadd() {
          if (!keep) context.removeGraph(name);
        }
      } unadd{*context, name};
      made.release();  // the context owns it now
      *graph = registerGraphHandle(contextHandle, context, added);
      // keep is set only once the handle has been written out.
      unadd.keep = true;
    }
  }
  UME_DSP_LOGI("exits with code %u, graph %s in context %u\n", static_cast<unsigned>(code), name, contextNumber);
  return recordApiError(code);
}

Ume_ErrorHandle_t graphSetConfig(Ume_GraphHandle_t handle, const UmeGraph_Config_t** config) {
  const GraphRef graph = lookupGraphHandle(handle);
  if (!graph) {
    UME_DSP_LOGE("exits with error code %u, graph is NULL\n", static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_HANDLE));
    return recordApiError(UME_GRAPH_ERROR_INVALID_HANDLE);
  }
  // A refusal from the callback is answered before the config is even checked.
  if (const uint64_t refused = refuseFromCallback(graph)) return recordApiError(refused);
  if (!checkGraphConfig(config)) {
    UME_DSP_LOGE("exits with error code %u, invalid config\n", static_cast<unsigned>(UME_COMMON_ERROR_NOT_SUPPORTED));
    return recordApiError(UME_COMMON_ERROR_NOT_SUPPORTED);
  }
  // Config is accepted only on a finalized graph; before finalize this entry refuses it.
  if (!graph->isFinalized()) {
    UME_DSP_LOGE("dsp graph is not finialized\n");
    return recordApiError(UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  }
  std::vector<GraphConfigEntry> entries;
  // Only encoding and priority entries reach the graph; the context's config is not applied again
  // here.
  appendGraphCustomConfig(config, entries);
  const RefusedLocks refusals;
  // If a lock is refused during setConfig, the answer is the callback refusal rather than success.
  if (!entries.empty()) graph->setConfig(entries);
  if (refusals.any()) return refusedFromCallback("UmeGraph_setConfig");
  return recordApiError(UME_SUCCESS);
}

Ume_ErrorHandle_t graphAddNode(Ume_GraphHandle_t handle, Ume_OpConfig_t opConfig) {
  const GraphRef graph = lookupGraphHandle(handle);
  if (!graph) {
    UME_DSP_LOGE("exits with error code %u, graph is NULL\n", static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_HANDLE));
    return recordApiError(UME_GRAPH_ERROR_INVALID_HANDLE);
  }
  if (const uint64_t refused = refuseFromCallback(graph)) return recordApiError(refused);
  // A read refused on the way is why it failed: the node is not added.
  const RefusedLocks refusals;
  // Every later exit goes through answer, so a lock refused on the way is reported instead of that
  // exit's own code. answer(UME_SUCCESS) is used where only a refusal can have caused the stop.
  const auto answer = [&refusals](Ume_ErrorHandle_t code) {
    return refusals.any() ? refusedFromCallback("UmeGraph_addNode") : recordApiError(code);
  };
  if (!isWellFormed(opConfig)) {
    UME_DSP_LOGE("exits with error code %u, invalid opConfig\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_OP_CONFIG));
    return answer(UME_GRAPH_ERROR_INVALID_OP_CONFIG);
  }
  if (!quantizeOutputServed(opConfig)) {
    UME_DSP_LOGE("exits with error code %u, Quantize into a record of a bit width other than 8\n",
                 static_cast<unsigned>(UME_COMMON_ERROR_NOT_SUPPORTED));
    return answer(UME_COMMON_ERROR_NOT_SUPPORTED);
  }
  const Ume_OpConfigV1_t& config = opConfig.v1;
  // Sized up front; convertParam fills each slot in order and the loop stops at the first bad
  // parameter.
  std::vector<DspOpParam> params(config.numOfParams);
  for (uint32_t i = 0; i < config.numOfParams; ++i) {
    if (const uint32_t refused = convertParam(*graph.graph, config.params[i], i, &params[i])) return answer(refused);
  }
  std::vector<IDspTensor*> inputs;
  for (uint32_t j = 0; j < config.numOfInputs; ++j) {
    IDspTensor* tensor = graph->getTensor(recordId(config.inputTensors[j]));
    if (tensor == nullptr) {
      UME_DSP_LOGE("exits with error code %u, opConfig.inputs[%d] tensor not found\n",
                   static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT), static_cast<int>(j));
      return answer(UME_GRAPH_ERROR_INVALID_ARGUMENT);
    }
    inputs.push_back(tensor);
  }
  std::vector<IDspTensor*> outputs;
  for (uint32_t k = 0; k < config.numOfOutputs; ++k) {
    const Ume_Tensor_t& record = config.outputTensors[k];
    const uint32_t id = recordId(record);
    uint32_t kind = 0;
    // The kind comes from the graph's description of the id while it still has one, otherwise from
    // the output record. graphFinalize drops those descriptions, so after finalize the record
    // decides.
    if (!graph->describedTensorKind(id, &kind)) kind = recordKind(record);
    if (const uint32_t refused = outputKindCode(kind)) {
      UME_DSP_LOGE("exits with error code %u, opConfig.outputs[%d] cannot be %s\n", refused, static_cast<int>(k),
                   tensorKindName(kind));
      return answer(refused);
    }
    IDspTensor* tensor = graph->getTensor(id);
    if (tensor == nullptr) {
      UME_DSP_LOGE("exits with error code %u, opConfig.outputs[%d] tensor not found\n",
                   static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT), static_cast<int>(k));
      return answer(UME_GRAPH_ERROR_INVALID_ARGUMENT);
    }
    outputs.push_back(tensor);
  }
  // An op whose record could not be sized is refused here, not at finalize.
  if (!opRecordSizeFits(inputs.size(), outputs.size(), params.size())) {
    UME_DSP_LOGE("exits with error code %u, invalid opConfig\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_OP_CONFIG));
    return answer(UME_GRAPH_ERROR_INVALID_OP_CONFIG);
  }
  // Any refusal so far ends the entry here with the refusal answer, before an op is made.
  if (refusals.any()) return answer(UME_SUCCESS);
  Ume_ErrorHandle_t code = UME_SUCCESS;
  // Owned here until the graph takes it; a throw on the way frees it.
  std::unique_ptr<IDspOp> op(createDspOp(config.name, config.typeName, config.packageName, inputs, outputs, params));
  if (op == nullptr) {
    UME_DSP_LOGE("fail to create IDspOp type name %s from package %s in graph %s\n", config.typeName,
                 config.packageName, graph->getName().c_str());
    code = UME_COMMON_ERROR_MEM_ALLOC;
  } else if (const uint32_t connected = graph->validateOpConnection(op.get())) {
    // kGraphRefused is passed to answer without a code of its own, relying on the refusal
    // RefusedLocks recorded.
    if (connected == kGraphRefused) return answer(UME_SUCCESS);
    UME_DSP_LOGE("fail to find op connection for op %s\n", config.typeName);
    code = UME_GRAPH_ERROR_UNCONNECTED_NODE;
  } else if (const uint32_t added = graph->addOp(op.get())) {
    if (added == kGraphRefused) return answer(UME_SUCCESS);
    UME_DSP_LOGE("fail to dspGraph->addOp(dspOp)\n");
    code = UME_COMMON_ERROR_MEM_ALLOC;
  } else {
    op.release();  // the graph owns it now
  }
  UME_DSP_LOGI("%s exits with %u\n", "UmeGraph_addNode", static_cast<unsigned>(code));
  return answer(code);
}

Ume_ErrorHandle_t graphFinalize(Ume_GraphHandle_t handle, Ume_ProfileHandle_t profile, Ume_SignalHandle_t signal) {
  // Taken before binding and lookup, so the finalize time covers the whole entry.
  const auto start = std::chrono::steady_clock::now();
  ProfileEventSink sink;
  ProfileEventSink* bound = nullptr;
  GraphRef graph;
  if (const uint32_t refused = openGraphRun(handle, profile, sink, &bound, &graph)) return recordApiError(refused);
  // Signals are refused only after the handle and callback checks, so a bad handle is reported
  // first.
  if (signal != 0) {
    UME_DSP_LOGE("exits with error code %u, signal not yet supported\n",
                 static_cast<unsigned>(UME_COMMON_ERROR_NOT_SUPPORTED));
    return recordApiError(UME_COMMON_ERROR_NOT_SUPPORTED);
  }
  // finalizeInit gets the bound sink, or null without a profile. Tensor descriptions are dropped
  // after every result except a refusal, failed ones included.
  const uint32_t status = graph->finalizeInit(bound);
  if (status == kGraphRefused) return refusedFromCallback("UmeGraph_finalize");
  // From here on the op configs' own records tell the kinds.
  graph->dropTensorDescriptions();
  Ume_ErrorHandle_t code = UME_SUCCESS;
  if (status == kGraphConnectionLost) {
    UME_DSP_LOGE("CONN Reset\n");
    code = UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
  } else if (status == kGraphFinalized) {
    // A graph is finalized once; the error table names this case.
    code = UME_GRAPH_ERROR_GRAPH_FINALIZED;
  } else if (status != kGraphOk) {
    UME_DSP_LOGE("fail on dspGraph->finalizeInit()\n");
    code = UME_GRAPH_ERROR_FINALIZE_FAILED;
  }
  // Finalize time is recorded only on success. A failure to record replaces success with the
  // profile code.
  if (status == kGraphOk && bound != nullptr &&
      setProfileEventValue(bound, RECORD_PLAIN, kEventFinalizeTime, microsSince(start), kUnitMicroseconds, nullptr) !=
          0)
    code = UME_GRAPH_ERROR_SET_PROFILE;
  UME_DSP_LOGI("%s exits with %u\n", "UmeGraph_finalize", static_cast<unsigned>(code));
  // Unlike the non-run entries, the result is passed with the backend bucket handle.
  return recordApiError(code, kBackendErrorBucketHandle);
}

Ume_ErrorHandle_t graphExecute(Ume_GraphHandle_t handle, const Ume_Tensor_t* inputs, uint32_t numInputs,
                               Ume_Tensor_t* outputs, uint32_t numOutputs, Ume_ProfileHandle_t profile,
                               Ume_SignalHandle_t signal) {
  const auto start = std::chrono::steady_clock::now();
  ProfileEventSink sink;
  ProfileEventSink* bound = nullptr;
  GraphRef graph;
  if (const uint32_t refused = openGraphRun(handle, profile, sink, &bound, &graph)) return recordApiError(refused);
  if (inputs == nullptr || numInputs == 0) {
    UME_DSP_LOGE("exits with error code %u, inputs is NULL or numInputs is 0\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT));
    return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  if (outputs == nullptr || numOutputs == 0) {
    UME_DSP_LOGE("exits with error code %u, outputs is NULL or numOutputs is 0\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT));
    return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  if (signal != 0) {
    UME_DSP_LOGE("exits with error code %u, signal not yet supported\n",
                 static_cast<unsigned>(UME_COMMON_ERROR_NOT_SUPPORTED));
    return recordApiError(UME_COMMON_ERROR_NOT_SUPPORTED);
  }
  Ume_ErrorHandle_t code = UME_SUCCESS;
  // Execute on an unfinalized graph still records its time below when a profile is bound.
  if (!graph->isFinalized()) {
    UME_DSP_LOGE("dsp graph is not finialized\n");
    code = UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED;
  } else {
    std::vector<DspExecuteTensor> in, out;
    std::vector<uint32_t> inIndex, outIndex;
    const RefusedLocks refusals;
    // Both lists are read before the refusal check, so a refusal on either stops the call before
    // conversion.
    const std::vector<IDspTensor*> preparedInputs = graph->getInputs();
    const std::vector<IDspTensor*> preparedOutputs = graph->getOutputs();
    if (refusals.any()) return refusedFromCallback("UmeGraph_execute");
    // Outputs are converted only after the inputs succeeded.
    code = convertExecuteTensors(inputs, numInputs, preparedInputs, true, in, inIndex);
    if (code == UME_SUCCESS) code = convertExecuteTensors(outputs, numOutputs, preparedOutputs, false, out, outIndex);
    if (code == UME_SUCCESS) {
      const uint32_t status = graph->execute(bound, in, out);
      if (status == kGraphRefused) return refusedFromCallback("UmeGraph_execute");
      if (status == kGraphTensorMismatch) {
        UME_DSP_LOGE("input/output tensors are not valid\n");
        code = UME_GRAPH_ERROR_INVALID_TENSOR;
      } else if (status == kGraphConnectionLost) {
        UME_DSP_LOGE("CONN Reset\n");
        code = UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
      } else if (status != kGraphOk) {
        UME_DSP_LOGE("fail to dspGraph->execute(dspInputs, dspOutputs)\n");
        // Any other status from execute maps to not-supported.
        code = UME_COMMON_ERROR_NOT_SUPPORTED;
      } else {
        // Written back only after a successful run.
        writeBackQuantization(out, outIndex, outputs);
      }
    }
  }
  // Unlike finalize, the execute time is recorded whatever the result, once the argument checks
  // have passed. A recording failure overrides any earlier code.
  if (bound != nullptr && setProfileEventValue(bound, RECORD_EXECUTE, kEventExecuteTime, microsSince(start),
                                               kUnitMicroseconds, nullptr) != 0)
    code = UME_GRAPH_ERROR_SET_PROFILE;
  UME_DSP_LOGI("%s exits with %u\n", "UmeGraph_execute", static_cast<unsigned>(code));
  return recordApiError(code, kBackendErrorBucketHandle);
}

Ume_ErrorHandle_t graphRetrieve(Ume_ContextHandle_t contextHandle, const char* name, Ume_GraphHandle_t* graph) {
  // Here a zero context handle is an invalid argument, while graphCreate answers invalid handle.
  if (contextHandle == 0) {
    UME_DSP_LOGE("exits with error code %u, graph %s input nullptr context handle\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT), printable(name));
    return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  const std::shared_ptr<DspContext> context = lookupDspContext(contextHandle);
  if (!context) {
    UME_DSP_LOGE("exits with error code %u, graph %s fail to find context\n",
                 static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT), printable(name));
    return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  if (name == nullptr) {
    UME_DSP_LOGE("exits with error code %u, graphName is NULL\n", static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_NAME));
    return recordApiError(UME_GRAPH_ERROR_INVALID_NAME);
  }
  if (graph == nullptr) {
    UME_DSP_LOGE("exits with error code %u, graph is NULL\n", static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_ARGUMENT));
    return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
  }
  Ume_ErrorHandle_t code = UME_SUCCESS;
  const RefusedLocks refusals;
  IDspGraph* found = context->getGraphByName(name);
  if (refusals.any()) return refusedFromCallback("UmeGraph_retrieve");
  // The found graph gets its handle through registerGraphHandle, as in graphCreate.
  if (found != nullptr) {
    *graph = registerGraphHandle(contextHandle, context, found);
  } else {
    UME_DSP_LOGE("fail to get graph %s from context %u\n", name, low32(contextHandle));
    code = UME_GRAPH_ERROR_INVALID_HANDLE;
  }
  UME_DSP_LOGI("%s exits with %u\n", "UmeGraph_retrieve", static_cast<unsigned>(code));
  return recordApiError(code);
}

// Every argument is ignored and the entry always answers not-supported.
Ume_ErrorHandle_t graphExecuteAsync(Ume_GraphHandle_t, const Ume_Tensor_t*, uint32_t, Ume_Tensor_t*, uint32_t,
                                    Ume_ProfileHandle_t, Ume_SignalHandle_t, UmeGraph_NotifyFn_t, void*) {
  UME_DSP_LOGI("graph async execute not yet supported\n");
  return recordApiError(UME_COMMON_ERROR_NOT_SUPPORTED);
}

Ume_ErrorHandle_t graphDescriptors(Ume_GraphHandle_t handle, const UmeGraph_Descriptor_t** descriptors,
                                   uint32_t count) {
  if (!lookupGraphHandle(handle)) return recordApiError(UME_GRAPH_ERROR_INVALID_HANDLE);
  // Descriptor kinds 0 and 1 return not-supported directly, without recordApiError. Every other
  // request is answered as an invalid argument.
  if (descriptors != nullptr && count != 0 && descriptors[0] != nullptr &&
      (descriptors[0]->kind == 0 || descriptors[0]->kind == 1))
    return UME_COMMON_ERROR_NOT_SUPPORTED;
  return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

Ume_ErrorHandle_t graphGetProperty(Ume_GraphHandle_t handle, const UmeGraph_Property_t** properties) {
  if (!lookupGraphHandle(handle)) {
    UME_DSP_LOGE("exits with error code %u, graph is NULL\n", static_cast<unsigned>(UME_GRAPH_ERROR_INVALID_HANDLE));
    return recordApiError(UME_GRAPH_ERROR_INVALID_HANDLE);
  }
  // A null array is invalid, and an empty one (first entry null) succeeds. A key of 0 is not
  // supported, and any other key is invalid.
  if (properties == nullptr) return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
  if (properties[0] == nullptr) return recordApiError(UME_SUCCESS);
  if (properties[0]->key != 0) return recordApiError(UME_GRAPH_ERROR_INVALID_ARGUMENT);
  return recordApiError(UME_COMMON_ERROR_NOT_SUPPORTED);
}

}  // namespace api

}  // namespace ume::dsp

// The replay proof: one scripted application runs its calls against the
// tracing backend directly (trace A) and against libUmeSaver.so; the
// recorded program is compiled with warnings as errors, linked with the
// tracing backend and run (trace B). A and B must be the same calls with the
// same strings, records and data once handles and tensor ids are renumbered.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Tools/Saver/UmeSaver.h"
#include "api/Ume.h"
#include "support/ReplayBuild.hpp"
#include "support/SaverTestSupport.hpp"

namespace ume::saver {
namespace {

using test::readFile;
using test::ScratchDirectory;

// The status the saver returns for a query it recorded but could not answer with values.
// EXPECT_QUERY_OK expects it whenever the script runs against the saver.
constexpr Ume_ErrorHandle_t kRecordedWithoutOutputs = 4950;

// A library loaded by path and its first provider's table.
class LoadedProvider {
public:
  // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps the library's symbols out of
  // the global namespace. On any failure loaded stays false and api stays zeroed, and callers read
  // dlerror() for the reason. If the library opened but gave no provider, it stays open until
  // unload.
  explicit LoadedProvider(const std::string& path) {
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr) return;
    auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(m_library, "UmeInterface_getProviders"));
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    if (getProviders == nullptr || getProviders(&list, &count) != UME_SUCCESS || count == 0) return;
    // Only the first provider is used. The table is copied by value, but its function pointers
    // point into the library, so api is usable only until unload or destruction.
    api = list[0]->UME_INTERFACE_VER_NAME;
    loaded = true;
  }
  ~LoadedProvider() { unload(); }
  LoadedProvider(const LoadedProvider&) = delete;
  LoadedProvider& operator=(const LoadedProvider&) = delete;

  void* symbol(const char* name) const { return dlsym(m_library, name); }
  // Unloading the saver closes its files with their footers.
  void unload() {
    // m_library is reset to null after closing, so a later unload or the destructor never closes
    // the library twice.
    if (m_library != nullptr) dlclose(m_library);
    m_library = nullptr;
  }

  bool loaded = false;
  UME_INTERFACE_VER_TYPE api{};

private:
  void* m_library = nullptr;
};

// Renumbers "#<kind><value>" in order of first appearance per kind: the
// backend's handle values and tensor ids are its own choice, the calls
// they connect are not.
std::string normaliseTrace(const std::string& trace) {
  // A marker is '#', then lowercase letters for the kind, then decimal digits for the value. The
  // regex is static so it is compiled once.
  static const std::regex marker("#([a-z]+)([0-9]+)");
  // Maps each kind to a table from the original digit text to its new number. Keys are the digit
  // strings, so "#graph07" and "#graph7" count as different values.
  std::map<std::string, std::map<std::string, size_t>> numbers;
  std::string out;
  auto last = trace.cbegin();
  for (std::sregex_iterator it(trace.begin(), trace.end(), marker), end; it != end; ++it) {
    const std::smatch& m = *it;
    // Text between markers, quoted strings included, is copied unchanged.
    out.append(last, m[0].first);
    auto& kind = numbers[m[1].str()];
    // kind.size() + 1 is evaluated before the insertion, so the first value of a kind gets 1.
    // emplace keeps an existing entry, so a repeated value reuses its number. For "#graph7 #graph9
    // #graph7" the output is 1, 2, 1.
    const auto inserted = kind.emplace(m[2].str(), kind.size() + 1);
    out += "#" + m[1].str() + std::to_string(inserted.first->second);
    last = m[0].second;
  }
  // Copies the tail after the last marker. A trace with no marker is returned as it came.
  out.append(last, trace.cend());
  return out;
}

// ---- The scripted application ------------------------------------------------

// What the application learns from a computing backend's answers. The saver
// answers its queries with 4950 and produces no values; the application
// then goes on with the values of the original run, as it would have.
struct Answers {
  // These fields are written only by the direct run (recording false) and read by both runs. The
  // direct run must therefore come first on the same Answers, which proveReplay does.
  Ume_ContextBinarySize_t binarySize = 0;
  std::vector<uint8_t> binary;
  // The event id the direct run got first. The recording run passes this same id to the event
  // queries, because the saver produces no events.
  UmeProfile_EventId_t firstEvent = 0;
};

// The application's own strings.
struct Names {
  std::string platformOption = "cpu:fast";
  std::string oemString = "oem-string";
  std::vector<std::string> enabledGraphs = {"net", "other"};
  std::string graph = "net";
  std::string contextTensor = "zero_point_table";
  // Read by position: [0] input, [1] weights, [2] 4-bit data, [3] output. Fewer than four names
  // would index past the end.
  std::vector<std::string> graphTensors = {"input", "weights", "nibbles", "output"};
  // One node is added per name, and every node gets the same params, operands and output.
  std::vector<std::string> nodes = {"conv-1"};
  // Graphs created once the main graph has its tensors, each with a tensor.
  std::vector<std::string> laterGraphs;
  // Used in order as the float scalar's name, the string scalar's name and the tensor param's
  // name. runSession reads all three indices.
  std::vector<std::string> params = {"alpha", "mode", "bias"};
  std::string stringParam = "same";
  std::string packageName = "oru.nexo";
  std::string typeName = "Conv2d";
  std::string opPackagePath = "libOps.so";
  std::string opPackageSymbol = "provider";
};

// Builds a version-1 tensor record with no quantization and raw memory type. The record keeps the
// dims and data pointers without copying them, so both arrays must outlive every use of the
// record. const_cast is needed only because clientBuf holds a non-const pointer.
Ume_Tensor_t tensorRecord(const char* name, Ume_TensorType_t type, Ume_DataType_t dataType, uint32_t rank,
                          uint32_t* dims, const void* data, uint32_t bytes) {
  Ume_Tensor_t t{};
  t.version = UME_TENSOR_VERSION_1;
  t.v1.name = name;
  t.v1.type = type;
  t.v1.dataType = dataType;
  t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  t.v1.rank = rank;
  t.v1.dimensions = dims;
  t.v1.memType = UME_TENSORMEMTYPE_RAW;
  t.v1.clientBuf = {const_cast<void*>(data), bytes};
  return t;
}

// A call whose status is not what the backend should answer stops the script.
#define EXPECT_CALL_OK(call)                             \
  do {                                                   \
    const Ume_ErrorHandle_t status_ = (call);            \
    if (status_ != UME_SUCCESS) {                        \
      ADD_FAILURE() << #call << " answered " << status_; \
      return false;                                      \
    }                                                    \
  } while (0)

// Queries: the saver records them and answers 4950.
#define EXPECT_QUERY_OK(call, recording)                                                                        \
  do {                                                                                                          \
    const Ume_ErrorHandle_t status_ = (call);                                                                   \
    const Ume_ErrorHandle_t expected_ = (recording) ? kRecordedWithoutOutputs : Ume_ErrorHandle_t{UME_SUCCESS}; \
    if (status_ != expected_) {                                                                                 \
      ADD_FAILURE() << #call << " answered " << status_ << ", expected " << expected_;                          \
      return false;                                                                                             \
    }                                                                                                           \
  } while (0)

// The whole API sequence: log, backend and device, a context with configs,
// a graph with context and graph tensors (quantized, per-axis, 4-bit, static
// data), nodes with scalar, string and tensor params, finalize, two
// executes, profile queries, the binary size and the binary, then frees.
bool runSession(const UME_INTERFACE_VER_TYPE& api, const Names& n, Answers& answers, bool recording) {
  Ume_LogHandle_t log = 0;
  // A log with no callback at debug level. Its handle is later passed to backendCreate,
  // deviceCreate and deviceGetPlatformInfo, and it is freed last.
  EXPECT_CALL_OK(api.logCreate(nullptr, UME_LOG_LEVEL_DEBUG, &log));

  UmeBackend_Config_t errorReporting{};
  errorReporting.option = UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING;
  errorReporting.errorConfig = {UME_ERROR_REPORTING_LEVEL_DETAILED, 4096};
  UmeBackend_Config_t platform{};
  platform.option = UME_BACKEND_CONFIG_OPTION_PLATFORM;
  platform.platformOption = n.platformOption.c_str();
  // Config lists in this API are arrays of pointers ended by nullptr. The same platform record
  // appears here and in platformOnly.
  const UmeBackend_Config_t* backendConfig[] = {&errorReporting, &platform, nullptr};
  Ume_BackendHandle_t backend = 0;
  EXPECT_CALL_OK(api.backendCreate(log, backendConfig, &backend));
  EXPECT_CALL_OK(api.backendRegisterOpPackage(backend, n.opPackagePath.c_str(), n.opPackageSymbol.c_str(), nullptr));
  // A query: against the saver it must answer kRecordedWithoutOutputs, and against the tracing
  // backend UME_SUCCESS.
  EXPECT_QUERY_OK(api.propertyHasCapability(5), recording);
  const UmeBackend_Config_t* platformOnly[] = {&platform, nullptr};
  EXPECT_CALL_OK(api.backendSetConfig(backend, platformOnly));
  uint32_t numOperations = 0;
  const UmeBackend_OperationName_t* operations = nullptr;
  // Nothing reads numOperations or operations afterwards, so the recording run is unaffected by
  // the saver leaving them untouched.
  EXPECT_QUERY_OK(api.backendGetSupportedOperations(backend, &numOperations, &operations), recording);

  UmeDevice_CoreInfo_t cores[2]{};
  for (uint32_t i = 0; i < 2; ++i) {
    cores[i].version = UME_DEVICE_CORE_INFO_VERSION_1;
    cores[i].v1 = {i, 3, nullptr};
  }
  UmeDevice_HardwareDeviceInfo_t hardware{};
  hardware.version = UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
  // The device info is a chain of pointers: the config points to platformInfo, then to hardware,
  // then to the two-element cores array. The whole chain stays in this frame until the device
  // calls are done.
  hardware.v1 = {5, 1, 2, cores, nullptr};
  UmeDevice_PlatformInfo_t platformInfo{};
  platformInfo.version = UME_DEVICE_PLATFORM_INFO_VERSION_1;
  platformInfo.v1 = {1, &hardware};
  UmeDevice_Config_t deviceInfo{};
  deviceInfo.option = UME_DEVICE_CONFIG_OPTION_PLATFORM_INFO;
  deviceInfo.hardwareInfo = &platformInfo;
  const UmeDevice_Config_t* deviceConfig[] = {&deviceInfo, nullptr};
  Ume_DeviceHandle_t device = 0;
  EXPECT_CALL_OK(api.deviceCreate(log, deviceConfig, &device));
  // The same config list goes to create and to setConfig, so both calls carry the same nested
  // records.
  EXPECT_CALL_OK(api.deviceSetConfig(device, deviceConfig));
  const UmeDevice_PlatformInfo_t* queried = nullptr;
  EXPECT_QUERY_OK(api.deviceGetInfo(device, &queried), recording);
  // This query takes the log handle, not the device handle.
  EXPECT_QUERY_OK(api.deviceGetPlatformInfo(log, &queried), recording);

  UmeContext_Config_t priority{};
  priority.option = UME_CONTEXT_CONFIG_OPTION_PRIORITY;
  priority.priority = UME_PRIORITY_HIGH;
  UmeContext_Config_t oem{};
  oem.option = UME_CONTEXT_CONFIG_OPTION_OEM_STRING;
  oem.oemString = n.oemString.c_str();
  std::vector<const char*> graphNames;
  for (const std::string& name : n.enabledGraphs) graphNames.push_back(name.c_str());
  // Holds c_str pointers into n.enabledGraphs, which stay valid while n is alive and unchanged.
  const UmeContext_GraphsEnable_t enabled{graphNames.data(), static_cast<uint32_t>(graphNames.size())};
  UmeContext_Config_t enable{};
  enable.option = UME_CONTEXT_CONFIG_ENABLE_GRAPHS;
  enable.enableGraphs = &enabled;
  UmeContext_Config_t memory{};
  memory.option = UME_CONTEXT_CONFIG_MEMORY_LIMIT_HINT;
  memory.memoryLimitHint = 0xF000000000000001ULL;
  const UmeContext_Config_t* contextConfig[] = {&priority, &oem, &enable, &memory, nullptr};
  Ume_ContextHandle_t context = 0;
  EXPECT_CALL_OK(api.contextCreate(backend, device, contextConfig, &context));
  UmeContext_Config_t depth{};
  depth.option = UME_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH;
  depth.asyncExeQueueDepth = {UME_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_NUMERIC, 3};
  UmeContext_Config_t persistent{};
  persistent.option = UME_CONTEXT_CONFIG_PERSISTENT_BINARY;
  persistent.isPersistentBinary = 1;
  UmeContext_Config_t contextErrors{};
  contextErrors.option = UME_CONTEXT_CONFIG_OPTION_ERROR_REPORTING;
  contextErrors.errorConfig = {UME_ERROR_REPORTING_LEVEL_BRIEF, 16};
  // This list is reused by contextCreateFromBinary near the end of the session, so its records
  // must stay in scope until then, which they do.
  const UmeContext_Config_t* laterConfig[] = {&depth, &persistent, &contextErrors, nullptr};
  EXPECT_CALL_OK(api.contextSetConfig(context, laterConfig));

  // A quantized context tensor with static data.
  uint32_t tableDims[] = {4};
  const uint8_t table[] = {0, 7, 128, 255};
  Ume_Tensor_t contextTensor = tensorRecord(n.contextTensor.c_str(), UME_TENSOR_TYPE_STATIC,
                                            UME_DATATYPE_UFIXED_POINT_8, 1, tableDims, table, sizeof table);
  contextTensor.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  contextTensor.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  // Scale 0.0078125 and offset -128 are given with the quantization marked as defined, so the
  // encoding is used.
  contextTensor.v1.quantizeParams.scaleOffsetEncoding = {0.0078125f, -128};
  EXPECT_CALL_OK(api.tensorCreateContextTensor(context, &contextTensor));

  UmeGraph_Config_t graphPriority{};
  graphPriority.option = UME_GRAPH_CONFIG_OPTION_PRIORITY;
  graphPriority.priority = UME_PRIORITY_LOW;
  const UmeGraph_Config_t* graphConfig[] = {&graphPriority, nullptr};
  Ume_GraphHandle_t graph = 0;
  EXPECT_CALL_OK(api.graphCreate(context, n.graph.c_str(), graphConfig, &graph));
  // The same config object is changed after graphCreate and passed again. The two calls therefore
  // carry different priorities, LOW and then NORMAL_HIGH, through one record.
  graphPriority.priority = UME_PRIORITY_NORMAL_HIGH;
  EXPECT_CALL_OK(api.graphSetConfig(graph, graphConfig));

  uint32_t inputDims[] = {1, 2, 2, 3};
  // An app-write tensor with no data at creation; its data is supplied with each execute.
  Ume_Tensor_t input = tensorRecord(n.graphTensors[0].c_str(), UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, 4,
                                    inputDims, nullptr, 0);
  // Per-axis int8 weights: one scale-offset pair per output channel.
  uint32_t weightDims[] = {2, 1, 1, 3};
  const int8_t weights[] = {1, -2, 3, -4, 5, -128};
  Ume_ScaleOffset_t channels[] = {{0.5f, 0}, {0.25f, 0}};
  Ume_Tensor_t weight = tensorRecord(n.graphTensors[1].c_str(), UME_TENSOR_TYPE_STATIC, UME_DATATYPE_SFIXED_POINT_8, 4,
                                     weightDims, weights, sizeof weights);
  weight.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  weight.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  // Axis 0 with 2 scale-offset pairs, one per entry of weightDims[0], which is 2.
  weight.v1.quantizeParams.axisScaleOffsetEncoding = {0, 2, channels};
  // 4-bit data, two values a byte, with a per-axis bit-width encoding.
  uint32_t nibbleDims[] = {2, 3};
  // Six 4-bit values for the 2x3 shape, packed two per byte into three bytes.
  const uint8_t nibbles[] = {0x21, 0x43, 0x65};
  float nibbleScales[] = {0.125f, 0.0625f};
  int32_t nibbleOffsets[] = {-8, -7};
  Ume_Tensor_t nibble = tensorRecord(n.graphTensors[2].c_str(), UME_TENSOR_TYPE_STATIC, UME_DATATYPE_SFIXED_POINT_4, 2,
                                     nibbleDims, nibbles, sizeof nibbles);
  nibble.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  nibble.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
  // Bit width 4, axis 0, two channels matching nibbleDims[0], and separate scale and offset
  // arrays.
  nibble.v1.quantizeParams.bwAxisScaleOffsetEncoding = {4, 0, 2, nibbleScales, nibbleOffsets};
  uint32_t outputDims[] = {1, 2, 2, 2};
  Ume_Tensor_t output = tensorRecord(n.graphTensors[3].c_str(), UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, 4,
                                     outputDims, nullptr, 0);
  // Records are passed by pointer and created in this order. The node operands and execute tensors
  // below are copies taken after these calls, so they carry whatever the creation wrote back into
  // each record.
  for (Ume_Tensor_t* tensor : {&input, &weight, &nibble, &output}) {
    EXPECT_CALL_OK(api.tensorCreateGraphTensor(graph, tensor));
  }
  for (const std::string& name : n.laterGraphs) {
    Ume_GraphHandle_t later = 0;
    EXPECT_CALL_OK(api.graphCreate(context, name.c_str(), nullptr, &later));
    // Each later graph gets its own tensor, a copy of the main graph's input record with the same
    // name and dims.
    Ume_Tensor_t own = input;
    EXPECT_CALL_OK(api.tensorCreateGraphTensor(later, &own));
  }

  // Nodes with a scalar, a string and a static tensor param; the context
  // tensor is an operand too.
  uint32_t biasDims[] = {2};
  const float bias[] = {0.5f, -1.5f};
  for (const std::string& node : n.nodes) {
    Ume_Param_t params[3]{};
    params[0].paramType = UME_PARAMTYPE_SCALAR;
    params[0].name = n.params[0].c_str();
    params[0].scalarParam.dataType = UME_DATATYPE_FLOAT_32;
    params[0].scalarParam.floatValue = 0.1f;
    params[1].paramType = UME_PARAMTYPE_SCALAR;
    params[1].name = n.params[1].c_str();
    params[1].scalarParam.dataType = UME_DATATYPE_STRING;
    params[1].scalarParam.stringValue = n.stringParam.c_str();
    params[2].paramType = UME_PARAMTYPE_TENSOR;
    params[2].name = n.params[2].c_str();
    params[2].tensorParam = tensorRecord(n.params[2].c_str(), UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, 1,
                                         biasDims, bias, sizeof bias);
    // Copies of the created records, with the context tensor as the fourth operand after the three
    // graph tensors.
    Ume_Tensor_t inputs[] = {input, weight, nibble, contextTensor};
    Ume_OpConfig_t op{};
    op.version = UME_OPCONFIG_VERSION_1;
    // The fields in order are node name, package, type, 3 params, 4 inputs and 1 output. output is
    // passed by address and is not copied.
    op.v1 = {node.c_str(), n.packageName.c_str(), n.typeName.c_str(), 3, params, 4, inputs, 1, &output};
    // The same op config is first validated by the backend and then added to the graph.
    EXPECT_CALL_OK(api.backendValidateOpConfig(backend, op));
    EXPECT_CALL_OK(api.graphAddNode(graph, op));
  }

  Ume_ProfileHandle_t profile = 0;
  EXPECT_CALL_OK(api.profileCreate(backend, 2, &profile));
  UmeProfile_Config_t maxEvents{};
  maxEvents.option = UME_PROFILE_CONFIG_OPTION_MAX_EVENTS;
  maxEvents.numMaxEvents = 64;
  const UmeProfile_Config_t* profileConfig[] = {&maxEvents, nullptr};
  EXPECT_CALL_OK(api.profileSetConfig(profile, profileConfig));
  EXPECT_CALL_OK(api.graphFinalize(graph, profile, 0));

  float inputData[12];
  float outputData[8] = {};
  for (int execution = 0; execution < 2; ++execution) {
    // The inputs differ per execute, so each recorded execute carries its own data. Element 1 is 1
    // - 5.25 = -4.25 on the first run and 2 - 5.25 = -3.25 on the second.
    for (int i = 0; i < 12; ++i) inputData[i] = static_cast<float>(i * (execution + 1)) - 5.25f;
    Ume_Tensor_t in = input;
    // The execute tensors are copies pointed at this frame's buffers, so the graph tensor records
    // keep no client buffer.
    in.v1.clientBuf = {inputData, sizeof inputData};
    Ume_Tensor_t out = output;
    out.v1.clientBuf = {outputData, sizeof outputData};
    EXPECT_CALL_OK(api.graphExecute(graph, &in, 1, &out, 1, profile, 0));
  }

  const UmeProfile_EventId_t* events = nullptr;
  uint32_t numEvents = 0;
  // Only the direct run gets real event ids back. Against the saver, events and numEvents are not
  // read.
  EXPECT_QUERY_OK(api.profileGetEvents(profile, &events, &numEvents), recording);
  if (!recording) {
    // The direct run needs at least one event. Returning false here adds no failure itself;
    // traceDirect's EXPECT_TRUE on the script's result reports it.
    if (numEvents == 0 || events == nullptr) return false;
    answers.firstEvent = events[0];
  }
  UmeProfile_EventData_t eventData{};
  // Both runs ask about the id the direct run got, so the recorded calls name the same event the
  // direct run did.
  EXPECT_QUERY_OK(api.profileGetEventData(answers.firstEvent, &eventData), recording);
  const UmeProfile_EventId_t* subEvents = nullptr;
  uint32_t numSubEvents = 0;
  EXPECT_QUERY_OK(api.profileGetSubEvents(answers.firstEvent, &subEvents, &numSubEvents), recording);
  UmeProfile_ExtendedEventData_t extended{};
  EXPECT_QUERY_OK(api.profileGetExtendedEventData(answers.firstEvent, &extended), recording);

  Ume_ContextBinarySize_t size = 0;
  EXPECT_QUERY_OK(api.contextGetBinarySize(context, &size), recording);
  if (!recording) answers.binarySize = size;
  // The recording run sizes this buffer from the direct run's answer, since the saver's size query
  // gives no value.
  std::vector<uint8_t> binary(answers.binarySize);
  Ume_ContextBinarySize_t written = 0;
  EXPECT_QUERY_OK(api.contextGetBinary(context, binary.data(), answers.binarySize, &written), recording);
  // Only the direct run keeps the bytes. In the recording run, contextGetBinary fills nothing and
  // answers.binary is not touched.
  if (!recording) answers.binary = binary;

  // A second context from the binary, and the graph retrieved from it.
  Ume_ContextHandle_t restored = 0;
  // Both runs restore from the bytes the direct run got, with the later context configs and the
  // profile handle.
  EXPECT_CALL_OK(api.contextCreateFromBinary(backend, device, laterConfig, answers.binary.data(), answers.binary.size(),
                                             &restored, profile));
  Ume_GraphHandle_t retrieved = 0;
  EXPECT_CALL_OK(api.graphRetrieve(restored, n.graph.c_str(), &retrieved));
  EXPECT_CALL_OK(api.contextFree(restored, profile));

  EXPECT_CALL_OK(api.profileFree(profile));
  EXPECT_CALL_OK(api.contextFree(context, 0));
  EXPECT_CALL_OK(api.deviceFree(device));
  EXPECT_CALL_OK(api.backendFree(backend));
  // The log was created first and is passed to the device and backend calls, so it is freed last.
  EXPECT_CALL_OK(api.logFree(log));
  return true;
}

// The CPU session's own names.
struct CpuNames {
  // The names of the conv, add and relu nodes, in that order.
  std::array<const char*, 3> nodes = {"conv", "add", "relu"};
  // A graph created once the graph has its tensors, or none.
  const char* laterGraph = nullptr;
};

// A small CPU graph: conv (3x3, same padding, bias) -> add -> relu, float,
// executed twice. The results of each execute are kept.
bool runCpuSession(const UME_INTERFACE_VER_TYPE& api, std::vector<std::vector<uint8_t>>& results,
                   const CpuNames& names = {}) {
  Ume_BackendHandle_t backend = 0;
  // No log and no configs. The context is created with device handle 0.
  EXPECT_CALL_OK(api.backendCreate(0, nullptr, &backend));
  Ume_ContextHandle_t context = 0;
  EXPECT_CALL_OK(api.contextCreate(backend, 0, nullptr, &context));
  Ume_GraphHandle_t graph = 0;
  EXPECT_CALL_OK(api.graphCreate(context, "cpu_net", nullptr, &graph));

  uint32_t inDims[] = {1, 4, 4, 2};
  uint32_t weightDims[] = {3, 3, 2, 3};
  uint32_t biasDims[] = {3};
  // The input is 1x4x4x2, or 32 floats. Conv, add and relu outputs are all 1x4x4x3, or 48 floats.
  uint32_t featureDims[] = {1, 4, 4, 3};
  std::vector<float> weights(3 * 3 * 2 * 3);
  // The weights are fixed values: i=0 gives -0.6, i=1 gives 7*0.125-0.6 = 0.275, and i=2 gives (14
  // % 11)*0.125-0.6 = -0.225.
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>((i * 7) % 11) * 0.125f - 0.6f;
  const float bias[] = {0.25f, -0.5f, 0.125f};
  Ume_Tensor_t in = tensorRecord("in", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, 4, inDims, nullptr, 0);
  Ume_Tensor_t weight = tensorRecord("w", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, 4, weightDims, weights.data(),
                                     static_cast<uint32_t>(weights.size() * sizeof(float)));
  Ume_Tensor_t biasTensor =
      tensorRecord("b", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, 1, biasDims, bias, sizeof bias);
  // conv and sum are native intermediates. They get no client buffer and are never passed to
  // execute.
  Ume_Tensor_t conv = tensorRecord("conv", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, 4, featureDims, nullptr, 0);
  Ume_Tensor_t addend =
      tensorRecord("addend", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, 4, featureDims, nullptr, 0);
  Ume_Tensor_t sum = tensorRecord("sum", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, 4, featureDims, nullptr, 0);
  Ume_Tensor_t out = tensorRecord("out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, 4, featureDims, nullptr, 0);
  for (Ume_Tensor_t* t : {&in, &weight, &biasTensor, &conv, &addend, &sum, &out}) {
    EXPECT_CALL_OK(api.tensorCreateGraphTensor(graph, t));
  }
  if (names.laterGraph != nullptr) {
    Ume_GraphHandle_t later = 0;
    // This graph is created after the main graph's tensors exist, so its name can fall on a name
    // the program already generated for them.
    EXPECT_CALL_OK(api.graphCreate(context, names.laterGraph, nullptr, &later));
  }

  uint32_t pairDims[] = {2};
  uint32_t padDims[] = {2, 2};
  const uint32_t ones[] = {1, 1};
  const uint32_t pads[] = {1, 1, 1, 1};
  Ume_Param_t convParams[4]{};
  const char* const tensorParamNames[] = {"stride", "pad_amount", "dilation"};
  // stride and dilation share the {1, 1} array. pad_amount is 2x2 and holds four ones.
  const uint32_t* const tensorParamValues[] = {ones, pads, ones};
  uint32_t* const tensorParamDims[] = {pairDims, padDims, pairDims};
  const uint32_t tensorParamRanks[] = {1, 2, 1};
  const uint32_t tensorParamBytes[] = {sizeof ones, sizeof pads, sizeof ones};
  for (int i = 0; i < 3; ++i) {
    convParams[i].paramType = UME_PARAMTYPE_TENSOR;
    convParams[i].name = tensorParamNames[i];
    convParams[i].tensorParam =
        tensorRecord(tensorParamNames[i], UME_TENSOR_TYPE_STATIC, UME_DATATYPE_UINT_32, tensorParamRanks[i],
                     tensorParamDims[i], tensorParamValues[i], tensorParamBytes[i]);
    // The backend knows a tensor param by the id its creation gave it.
    EXPECT_CALL_OK(api.tensorCreateGraphTensor(graph, &convParams[i].tensorParam));
  }
  convParams[3].paramType = UME_PARAMTYPE_SCALAR;
  convParams[3].name = "group";
  convParams[3].scalarParam.dataType = UME_DATATYPE_UINT_32;
  convParams[3].scalarParam.uint32Value = 1;
  Ume_Tensor_t convInputs[] = {in, weight, biasTensor};
  Ume_Tensor_t addInputs[] = {conv, addend};
  Ume_OpConfig_t nodes[3]{};
  for (Ume_OpConfig_t& node : nodes) node.version = UME_OPCONFIG_VERSION_1;
  // Conv takes in, w and b with four params and writes conv. Add sums conv and addend into sum,
  // and relu reads sum and writes out.
  nodes[0].v1 = {names.nodes[0], UME_OP_PACKAGE_NAME_BUILTIN, "Conv2d", 4, convParams, 3, convInputs, 1, &conv};
  nodes[1].v1 = {names.nodes[1], UME_OP_PACKAGE_NAME_BUILTIN, "ElementWiseAdd", 0, nullptr, 2, addInputs, 1, &sum};
  nodes[2].v1 = {names.nodes[2], UME_OP_PACKAGE_NAME_BUILTIN, "Relu", 0, nullptr, 1, &sum, 1, &out};
  for (const Ume_OpConfig_t& node : nodes) {
    // SCOPED_TRACE adds the node's name to any failure raised while adding it.
    SCOPED_TRACE(node.v1.name);
    EXPECT_CALL_OK(api.graphAddNode(graph, node));
  }
  EXPECT_CALL_OK(api.graphFinalize(graph, 0, 0));

  // Cleared so the vector holds only this run's two results.
  results.clear();
  for (int execution = 0; execution < 2; ++execution) {
    float inData[32];
    float addendData[48];
    // The inputs shift with the execute: in execute 0, i=1 gives (5 % 9)*0.5-2 = 0.5, while in
    // execute 1 it gives (8 % 9)*0.5-2 = 2.
    for (int i = 0; i < 32; ++i) inData[i] = static_cast<float>((i * 5 + execution * 3) % 9) * 0.5f - 2.0f;
    for (int i = 0; i < 48; ++i) addendData[i] = static_cast<float>((i * 3 + execution) % 7) * 0.25f - 0.75f;
    std::vector<uint8_t> result(48 * sizeof(float));
    Ume_Tensor_t inputs[] = {in, addend};
    inputs[0].v1.clientBuf = {inData, sizeof inData};
    inputs[1].v1.clientBuf = {addendData, sizeof addendData};
    Ume_Tensor_t output = out;
    // The output is written straight into result. result is pushed only after the execute returns,
    // so the stored copy holds its values.
    output.v1.clientBuf = {result.data(), static_cast<uint32_t>(result.size())};
    EXPECT_CALL_OK(api.graphExecute(graph, inputs, 2, &output, 1, 0, 0));
    results.push_back(result);
  }

  EXPECT_CALL_OK(api.contextFree(context, 0));
  EXPECT_CALL_OK(api.backendFree(backend));
  return true;
}

// One node per value: a float scalar param holding it, and four operands
// that carry it as the scale of each scale encoding.
bool runFloatSession(const UME_INTERFACE_VER_TYPE& api) {
  Ume_BackendHandle_t backend = 0;
  EXPECT_CALL_OK(api.backendCreate(0, nullptr, &backend));
  Ume_ContextHandle_t context = 0;
  EXPECT_CALL_OK(api.contextCreate(backend, 0, nullptr, &context));
  Ume_GraphHandle_t graph = 0;
  EXPECT_CALL_OK(api.graphCreate(context, "floats", nullptr, &graph));
  // One shape, two elements, shared by the output and every operand below.
  uint32_t dims[] = {2};
  Ume_Tensor_t out = tensorRecord("out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, 1, dims, nullptr, 0);
  EXPECT_CALL_OK(api.tensorCreateGraphTensor(graph, &out));
  for (const test::LabelledFloat& f : test::awkwardFloats()) {
    SCOPED_TRACE(f.label);
    // The value sits first in the axis pairs with offset 3 and second in the bit-width axis
    // scales. It is therefore checked at both positions of a per-axis list.
    Ume_ScaleOffset_t pairs[] = {{f.value, 3}, {0.5f, -1}};
    float scales[] = {0.25f, f.value};
    int32_t offsets[] = {0, -8};
    // Four operand names per value, derived from the label, so each operand name is unique across
    // values.
    const std::string names[] = {std::string(f.label) + " scale", std::string(f.label) + " axis",
                                 std::string(f.label) + " bw", std::string(f.label) + " bw axis"};
    Ume_Tensor_t operands[4];
    for (int i = 0; i < 4; ++i) {
      // Operands carry no data, only quantization marked as defined. Each is app-write ufixed 8.
      operands[i] =
          tensorRecord(names[i].c_str(), UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, 1, dims, nullptr, 0);
      operands[i].v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
    }
    operands[0].v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
    operands[0].v1.quantizeParams.scaleOffsetEncoding = {f.value, 7};
    operands[1].v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    operands[1].v1.quantizeParams.axisScaleOffsetEncoding = {0, 2, pairs};
    operands[2].v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
    // Bit width 4 with the value as the scale and offset -3.
    operands[2].v1.quantizeParams.bwScaleOffsetEncoding = {4, f.value, -3};
    operands[3].v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
    operands[3].v1.quantizeParams.bwAxisScaleOffsetEncoding = {4, 0, 2, scales, offsets};
    // The macro's return false leaves the session at the first operand the backend refuses.
    for (Ume_Tensor_t& operand : operands) EXPECT_CALL_OK(api.tensorCreateGraphTensor(graph, &operand));
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.name = "value";
    param.scalarParam.dataType = UME_DATATYPE_FLOAT_32;
    param.scalarParam.floatValue = f.value;
    Ume_OpConfig_t op{};
    op.version = UME_OPCONFIG_VERSION_1;
    // One node per value, named by the label, with one float param and the four operands.
    op.v1 = {f.label, "floats.pkg", "Probe", 1, &param, 4, operands, 1, &out};
    EXPECT_CALL_OK(api.graphAddNode(graph, op));
  }
  // The graph is never finalized or executed. The trace holds only the creation and add-node
  // calls.
  EXPECT_CALL_OK(api.contextFree(context, 0));
  EXPECT_CALL_OK(api.backendFree(backend));
  return true;
}

// Bit-width axis records without offsets, which the backend reads as zeros,
// on a graph input that a Dequantize reads: executed once on
// {0, 7, 200, 255}.
bool runNullOffsetsSession(const UME_INTERFACE_VER_TYPE& api, std::vector<std::vector<uint8_t>>& results) {
  Ume_BackendHandle_t backend = 0;
  EXPECT_CALL_OK(api.backendCreate(0, nullptr, &backend));
  Ume_ContextHandle_t context = 0;
  EXPECT_CALL_OK(api.contextCreate(backend, 0, nullptr, &context));
  Ume_GraphHandle_t graph = 0;
  EXPECT_CALL_OK(api.graphCreate(context, "null_offsets", nullptr, &graph));
  uint32_t dims[] = {2, 2};
  Ume_Tensor_t in = tensorRecord("in", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, 2, dims, nullptr, 0);
  float scales[] = {0.5f, 0.25f};
  in.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  in.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
  // Bit width 8 on axis 1 with two scales and a null offsets array.
  in.v1.quantizeParams.bwAxisScaleOffsetEncoding = {8, 1, 2, scales, nullptr};
  Ume_Tensor_t out = tensorRecord("out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, 2, dims, nullptr, 0);
  EXPECT_CALL_OK(api.tensorCreateGraphTensor(graph, &in));
  EXPECT_CALL_OK(api.tensorCreateGraphTensor(graph, &out));
  Ume_OpConfig_t node{};
  node.version = UME_OPCONFIG_VERSION_1;
  node.v1 = {"dequantize", UME_OP_PACKAGE_NAME_BUILTIN, "Dequantize", 0, nullptr, 1, &in, 1, &out};
  EXPECT_CALL_OK(api.graphAddNode(graph, node));
  EXPECT_CALL_OK(api.graphFinalize(graph, 0, 0));
  // With axis 1 of a 2x2 tensor, element i uses scales[i % 2]: 0*0.5 = 0, 7*0.25 = 1.75, 200*0.5 =
  // 100 and 255*0.25 = 63.75 when offsets are zero.
  uint8_t inData[] = {0, 7, 200, 255};
  std::vector<uint8_t> result(4 * sizeof(float));
  Ume_Tensor_t input = in;
  input.v1.clientBuf = {inData, sizeof inData};
  Ume_Tensor_t output = out;
  output.v1.clientBuf = {result.data(), static_cast<uint32_t>(result.size())};
  EXPECT_CALL_OK(api.graphExecute(graph, &input, 1, &output, 1, 0, 0));
  // Appended, not assigned. proveResultsOnCpu hands each run its own vector.
  results.push_back(result);
  EXPECT_CALL_OK(api.contextFree(context, 0));
  EXPECT_CALL_OK(api.backendFree(backend));
  return true;
}

// A ReluMinMax node between min_value and max_value, executed once on
// {-3, -0.0, 1.5, 9}.
struct ClampCase {
  const char* label;
  float minValue;
  float maxValue;
};

// Includes -0.0, so the sign of a zero bound or result decides whether the bits match.
const float kClampInput[] = {-3.0f, -0.0f, 1.5f, 9.0f};

bool runClampSession(const UME_INTERFACE_VER_TYPE& api, const ClampCase& c,
                     std::vector<std::vector<uint8_t>>& results) {
  Ume_BackendHandle_t backend = 0;
  EXPECT_CALL_OK(api.backendCreate(0, nullptr, &backend));
  Ume_ContextHandle_t context = 0;
  EXPECT_CALL_OK(api.contextCreate(backend, 0, nullptr, &context));
  Ume_GraphHandle_t graph = 0;
  EXPECT_CALL_OK(api.graphCreate(context, "clamp", nullptr, &graph));
  uint32_t dims[] = {1, 4};
  Ume_Tensor_t in = tensorRecord("in", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, 2, dims, nullptr, 0);
  Ume_Tensor_t out = tensorRecord("out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, 2, dims, nullptr, 0);
  for (Ume_Tensor_t* t : {&in, &out}) EXPECT_CALL_OK(api.tensorCreateGraphTensor(graph, t));
  Ume_Param_t bounds[2]{};
  const char* const boundNames[] = {"min_value", "max_value"};
  const float boundValues[] = {c.minValue, c.maxValue};
  for (int i = 0; i < 2; ++i) {
    bounds[i].paramType = UME_PARAMTYPE_SCALAR;
    bounds[i].name = boundNames[i];
    bounds[i].scalarParam.dataType = UME_DATATYPE_FLOAT_32;
    bounds[i].scalarParam.floatValue = boundValues[i];
  }
  Ume_OpConfig_t node{};
  node.version = UME_OPCONFIG_VERSION_1;
  node.v1 = {"clamp", UME_OP_PACKAGE_NAME_BUILTIN, "ReluMinMax", 2, bounds, 1, &in, 1, &out};
  EXPECT_CALL_OK(api.graphAddNode(graph, node));
  EXPECT_CALL_OK(api.graphFinalize(graph, 0, 0));

  float inData[4];
  // A writable copy of the constant input is what the execute's client buffer points at.
  std::memcpy(inData, kClampInput, sizeof inData);
  std::vector<uint8_t> result(sizeof inData);
  Ume_Tensor_t input = in;
  input.v1.clientBuf = {inData, sizeof inData};
  Ume_Tensor_t output = out;
  output.v1.clientBuf = {result.data(), static_cast<uint32_t>(result.size())};
  EXPECT_CALL_OK(api.graphExecute(graph, &input, 1, &output, 1, 0, 0));
  // Replaces any earlier contents, so results holds exactly this execute's output.
  results.assign(1, result);

  EXPECT_CALL_OK(api.contextFree(context, 0));
  EXPECT_CALL_OK(api.backendFree(backend));
  return true;
}

// The trace's text of data bytes: size and FNV-1a hash, as the tracing backend writes it.
std::string traceDataText(const std::vector<uint8_t>& bytes) {
  // The standard 64-bit FNV-1a offset basis. Each byte is XORed in and then multiplied by the FNV
  // prime.
  uint64_t hash = 1469598103934665603ULL;
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= 1099511628211ULL;
  }
  char text[64];
  // Writes the size in bytes, a colon and the hash as 16 hex digits. For 16 bytes of floats the
  // text starts with "16:".
  std::snprintf(text, sizeof text, "%zu:%016llx", bytes.size(), static_cast<unsigned long long>(hash));
  return text;
}

// ---- The proof -------------------------------------------------------------------

using Script = std::function<bool(const UME_INTERFACE_VER_TYPE&, bool recording)>;

class ReplayProofTest : public ::testing::Test {
protected:
  // Trace A: the script against the tracing backend in this process.
  std::string traceDirect(const Script& script) {
    // UME_TRACE_FILE is set in this process before the tracing backend loads, and unset once the
    // block has closed the library.
    const std::string trace = dir / "trace_a.txt";
    ::setenv("UME_TRACE_FILE", trace.c_str(), 1);
    {
      // The library is closed at the end of this block, before the trace file is read.
      LoadedProvider tracing(UME_TRACING_BACKEND);
      EXPECT_TRUE(tracing.loaded) << dlerror();
      // When loading fails, the script is skipped. The trace is then likely empty, and
      // proveReplay's ASSERT_FALSE stops the test.
      if (tracing.loaded) {
        EXPECT_TRUE(script(tracing.api, false));
      }
    }
    ::unsetenv("UME_TRACE_FILE");
    return readFile(trace);
  }

  // The script against the saver, which writes the program and data file.
  void record(const Script& script) {
    // The saver is unloaded when record returns. By the class's comment, that closes its files
    // with their footers, so saver_output.c is complete before traceReplay compiles it.
    LoadedProvider saver(UME_SAVER_LIBRARY);
    ASSERT_TRUE(saver.loaded) << dlerror();
    // UmeSaver_initialize is found by name and called before the script with the output directory
    // config, in a list ended by nullptr.
    auto initialize = reinterpret_cast<UmeSaver_InitializeFn_t>(saver.symbol("UmeSaver_initialize"));
    ASSERT_NE(initialize, nullptr);
    UmeSaver_Config_t directory{};
    directory.option = UME_SAVER_CONFIG_OPTION_OUTPUT_DIRECTORY;
    directory.outputDirectory = outputDirectory.c_str();
    const UmeSaver_Config_t* config[] = {&directory, nullptr};
    ASSERT_EQ(initialize(config), UME_SUCCESS);
    EXPECT_TRUE(script(saver.api, true));
  }

  // Trace B: the recorded program compiled, linked with the tracing backend
  // and run where its data file lies.
  std::string traceReplay(const std::string& arguments, const std::string& environment) {
    const std::string program = outputDirectory + "/saver_output.c";
    const test::RunResult built = test::buildReplayLinkedWith(program, outputDirectory, UME_TRACING_BACKEND);
    // A failed build prints the compiler messages and the generated program text.
    EXPECT_EQ(built.exitCode, 0) << built.output << readFile(program);
    if (built.exitCode != 0) return {};
    const std::string trace = dir / "trace_b.txt";
    // UME_TRACE_FILE is appended to the caller's assignments, so trace B goes to the scratch
    // directory and not the program's directory.
    const test::RunResult run = test::runReplay(outputDirectory, arguments, environment + " UME_TRACE_FILE=" + trace);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return readFile(trace);
  }

  // A == B once renumbered; the replay logs at the script's level.
  void proveReplay(const Script& script, const std::string& arguments = "-l debug",
                   const std::string& environment = "") {
    // The order matters. The direct run fills any shared answers first, the recording reuses them,
    // and only then is the recorded program built and run.
    const std::string a = traceDirect(script);
    ASSERT_FALSE(a.empty());
    record(script);
    const std::string b = traceReplay(arguments, environment);
    ASSERT_FALSE(b.empty());
    // Both traces are renumbered before comparing. On a mismatch the program text is printed.
    EXPECT_EQ(normaliseTrace(a), normaliseTrace(b)) << "program:\n" << readFile(outputDirectory + "/saver_output.c");
  }

  // A session replayed with the CPU backend behind the tracing one: same
  // calls, and results byte for byte the original run's, which it returns.
  using CpuSession = std::function<bool(const UME_INTERFACE_VER_TYPE&, std::vector<std::vector<uint8_t>>&)>;
  std::vector<std::vector<uint8_t>> proveResultsOnCpu(const CpuSession& session) {
    std::vector<std::vector<uint8_t>> original;
    std::vector<std::vector<uint8_t>> unused;
    ::setenv("UME_TRACE_FORWARD", UME_CPU_LIBRARY, 1);
    // Only the direct run fills original; the recording run writes into unused. The returned
    // results are therefore the original run's.
    proveReplay(
        [&](const UME_INTERFACE_VER_TYPE& api, bool recording) { return session(api, recording ? unused : original); },
        "", std::string("UME_TRACE_FORWARD=") + UME_CPU_LIBRARY);
    ::unsetenv("UME_TRACE_FORWARD");
    const std::string b = readFile(dir / "trace_b.txt");
    for (const auto& result : original) {
      // Each original result must appear in trace B as the tracing backend writes results. The
      // replay on the CPU must thus have produced those exact bytes.
      EXPECT_NE(b.find("results=[" + traceDataText(result) + ",]"), std::string::npos) << traceDataText(result) << b;
    }
    return original;
  }

  void proveCpuReplay(const CpuNames& names) {
    const std::vector<std::vector<uint8_t>> original =
        proveResultsOnCpu([&](const UME_INTERFACE_VER_TYPE& api, std::vector<std::vector<uint8_t>>& results) {
          return runCpuSession(api, results, names);
        });
    // Two executes, two results.
    ASSERT_EQ(original.size(), 2u);
    // The graph computed something: the ReLU cut some values, kept others.
    const auto* values = reinterpret_cast<const float*>(original[0].data());
    EXPECT_NE(std::count(values, values + 48, 0.0f), 0);
    EXPECT_NE(std::count_if(values, values + 48, [](float v) { return v > 0.0f; }), 0);
    EXPECT_NE(original[0], original[1]);
  }

  void proveReplay(const Names& names) {
    Answers answers;
    // One Answers object is captured by reference, so the direct run's answers reach the recording
    // run.
    proveReplay(
        [&](const UME_INTERFACE_VER_TYPE& api, bool recording) { return runSession(api, names, answers, recording); });
  }

  ScratchDirectory dir;
  // Members start in declaration order, so dir exists before this path is built from it.
  const std::string outputDirectory = dir / "out";
};

TEST_F(ReplayProofTest, TraceMarkersAreRenumberedPerKindInOrderOfAppearance) {
  // graph7 becomes 1 and graph9 becomes 2, while tensor40 becomes 1 and tensor3 becomes 2. Repeats
  // reuse their numbers, and quoted text is left alone.
  EXPECT_EQ(normaliseTrace("a #graph7 #tensor40 #graph9 #graph7 \"x\" #tensor3 #tensor40\n"),
            "a #graph1 #tensor1 #graph2 #graph1 \"x\" #tensor2 #tensor1\n");
  // A lone '#' and bare digits are not markers.
  EXPECT_EQ(normaliseTrace("no markers 0 #\n"), "no markers 0 #\n");
}

TEST_F(ReplayProofTest, TracingBackendFillsEverySlot) {
  LoadedProvider tracing(UME_TRACING_BACKEND);
  ASSERT_TRUE(tracing.loaded) << dlerror();
  // The table is read as UME_INTERFACE_NUM_SLOTS pointer-sized slots, each of which must be
  // non-null.
  const auto* slots = reinterpret_cast<void* const*>(&tracing.api);
  for (size_t i = 0; i < UME_INTERFACE_NUM_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST_F(ReplayProofTest, ReplayMakesTheSameCalls) {
  const Names names;
  proveReplay(names);
  // The proof is about something: every family of the script is in the trace.
  const std::string b = normaliseTrace(readFile(dir / "trace_b.txt"));
  // The trailing space in "contextGetBinary " keeps it from matching contextGetBinarySize.
  for (const char* call : {"logCreate", "backendCreate", "deviceCreate", "contextCreate", "tensorCreateContextTensor",
                           "graphCreate", "graphAddNode", "graphFinalize", "profileGetEventData",
                           "contextCreateFromBinary", "graphRetrieve", "contextGetBinary ", "logFree"}) {
    EXPECT_NE(b.find(call), std::string::npos) << call;
  }
  // The default script's trace B has exactly 41 lines, so an added or dropped call fails here.
  EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 41) << b;
}

// Names no C identifier or literal can hold as they are: the program must
// still compile and hand the backend the exact original bytes.
TEST_F(ReplayProofTest, AdversarialNamesReachTheBackendUnchanged) {
  Names names;
  names.platformOption = "quote\" back\\slash";
  names.oemString = "line\nfeed\r\ttab";
  // "double" is also the graph's name. \? keeps the trigraph text from being read as a trigraph in
  // this source.
  names.enabledGraphs = {"double", "100%s%n%%", "?\?=?\?/"};
  names.graph = "double";
  // Non-ASCII bytes, a 0xFF byte that is not valid UTF-8, and a control byte.
  names.contextTensor = "\xC3\xA9t\xC3\xA9 \xFF\x01";
  names.graphTensors = {"int", "a-b", "a b", "a\"b"};
  // Colliding once sanitised, a C keyword, a leading digit, and a name that
  // another node's derived variables use.
  names.nodes = {"conv-1", "conv 1", "conv_1", "return", "9lives", "x", "x_0_param"};
  names.params = {"%d", "\\", "?\?("};
  names.stringParam = "\"%s\\n\"?\?'";
  names.typeName = "Conv\n2d";
  names.opPackagePath = "lib \"ops\".so";
  names.opPackageSymbol = "sym%p";
  proveReplay(names);
  const std::string b = readFile(dir / "trace_b.txt");
  EXPECT_NE(b.find("name=\"double\""), std::string::npos);
  // The tracing backend writes non-printable and high bytes as \xHH with uppercase hex, as this
  // expected text shows.
  EXPECT_NE(b.find("\"\\xC3\\xA9t\\xC3\\xA9 \\xFF\\x01\""), std::string::npos);
  EXPECT_NE(b.find("\"\\\"%s\\\\n\\\"?\?'\""), std::string::npos);
}

// Names an application may choose that fall on the program's generated
// ones: a graph named like another graph's tensor, nodes named like an
// execute's tensors and tensor arrays. Every call is recorded under a name
// made unique, the program compiles and the replay makes the same calls.
TEST_F(ReplayProofTest, NamesThatFallOnGeneratedOnesAreMadeUnique) {
  Names names;
  names.graph = "g";
  names.enabledGraphs = {"g"};
  // The expected declarations below show the result. Graph g_tensor_0 is declared as
  // context_0_g_tensor_0_1, and g_tensor_0_1, whose plain name that takes, is declared as
  // context_0_g_tensor_0_1_1.
  names.laterGraphs = {"g_tensor_0", "g_tensor_0_1", "g_inputTensor_0_0"};
  // Node names shaped like an execute's generated tensor and array names.
  names.nodes = {"inputTensor_0", "outputTensor_1", "inputTensors_0", "outputTensors_1"};
  proveReplay(names);
  const std::string program = readFile(outputDirectory + "/saver_output.c");
  for (const char* declared :
       {"Ume_GraphHandle_t context_0_g_tensor_0_1;", "Ume_GraphHandle_t context_0_g_tensor_0_1_1;",
        "Ume_Tensor_t context_0_g_inputTensor_0_0_1 = ", "Ume_Tensor_t context_0_g_outputTensor_1_0_1 = ",
        "Ume_Tensor_t context_0_g_inputTensors_0_1[] = "}) {
    EXPECT_NE(program.find(declared), std::string::npos) << declared << "\n" << program;
  }
}

// With the CPU backend behind both runs (the tracing backend passes every
// call on): the replay's results are byte for byte the original run's.
TEST_F(ReplayProofTest, CpuResultsOfTheReplayAreByteIdentical) { proveCpuReplay(CpuNames{}); }

// The same with node names that fall on an execute's generated tensors and
// arrays, and a graph named like another graph's tensor.
TEST_F(ReplayProofTest, CpuResultsStayByteIdenticalWhenNamesFallOnGeneratedOnes) {
  CpuNames colliding;
  // Node names shaped like the execute's generated tensors and arrays, checked against the
  // declarations below.
  colliding.nodes = {"inputTensor_1", "outputTensor_0", "inputTensors_0"};
  // Named like the main graph's first tensor, so the graph's handle must be declared as
  // context_0_cpu_net_tensor_0_1.
  colliding.laterGraph = "cpu_net_tensor_0";
  proveCpuReplay(colliding);
  const std::string program = readFile(outputDirectory + "/saver_output.c");
  for (const char* declared :
       {"Ume_GraphHandle_t context_0_cpu_net_tensor_0_1;",
        "Ume_Tensor_t context_0_cpu_net_inputTensor_1_0_1 = ", "Ume_Tensor_t context_0_cpu_net_outputTensor_0_0_1 = ",
        "Ume_Tensor_t context_0_cpu_net_inputTensors_0_1[] = "}) {
    EXPECT_NE(program.find(declared), std::string::npos) << declared << "\n" << program;
  }
}

// Every awkward float reaches the backend with its bits, as a scalar param
// and as a scale of each encoding: the tracing backend writes the bits.
TEST_F(ReplayProofTest, FloatsReachTheBackendBitForBit) {
  // The session creates no log, so the replay runs without one.
  proveReplay([](const UME_INTERFACE_VER_TYPE& api, bool) { return runFloatSession(api); }, "");
  const std::string b = readFile(dir / "trace_b.txt");
  for (const test::LabelledFloat& f : test::awkwardFloats()) {
    char scalar[64];
    // The tracing backend writes a float as %.9g, then a slash and its bits in hex. The bits
    // decide the match even where the decimal form is shared.
    std::snprintf(scalar, sizeof scalar, "0x232:%.9g/0x%08x}", static_cast<double>(f.value), test::bitsOf(f.value));
    char scale[64];
    // Offset 7 belongs only to operand 0's scale-offset encoding, so this match finds that
    // encoding's scale.
    std::snprintf(scale, sizeof scale, "(%.9g/0x%08x,7)", static_cast<double>(f.value), test::bitsOf(f.value));
    EXPECT_NE(b.find(scalar), std::string::npos) << f.label << ": " << scalar;
    EXPECT_NE(b.find(scale), std::string::npos) << f.label << ": " << scale;
  }
}

// A record the backend accepts is recorded too: offsets it reads as zeros
// reach the replay as zeros, and the replay computes what the original run
// did, a plain dequantize with zero offsets.
TEST_F(ReplayProofTest, NullOffsetsReplayAsTheZerosTheBackendRead) {
  // The session runs once, so one result is expected.
  const std::vector<std::vector<uint8_t>> original = proveResultsOnCpu(runNullOffsetsSession);
  ASSERT_EQ(original.size(), 1u);
  ASSERT_EQ(original[0].size(), 4 * sizeof(float));
  const uint8_t in[] = {0, 7, 200, 255};
  const float scales[] = {0.5f, 0.25f};
  float values[4];
  std::memcpy(values, original[0].data(), sizeof values);
  // Each value is scale times input with zero offsets: element 2 is 0.5*200 = 100, and element 3
  // is 0.25*255 = 63.75.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(values[i], scales[i % 2] * static_cast<float>(in[i])) << i;
  // The program spells out the zeros the backend read from the null offsets array.
  EXPECT_NE(readFile(outputDirectory + "/saver_output.c").find("_offsets[] = {0, 0};"), std::string::npos);
}

// The bounds of a clamp computed on the CPU: the replay's results are the
// original run's and a plain clamp's, bit for bit.
class ClampReplayTest : public ReplayProofTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(ClampReplayTest, BoundsKeepTheirBitsOnCpu) {
  const ClampCase& c = GetParam();
  const std::vector<std::vector<uint8_t>> original =
      proveResultsOnCpu([&](const UME_INTERFACE_VER_TYPE& api, std::vector<std::vector<uint8_t>>& results) {
        return runClampSession(api, c, results);
      });
  ASSERT_EQ(original.size(), 1u);
  ASSERT_EQ(original[0].size(), sizeof kClampInput);
  for (size_t i = 0; i < 4; ++i) {
    const float x = kClampInput[i];
    // A plain clamp with < and >. For input -0.0 with min -0.0, neither test holds and -0.0 is
    // kept. Input -3 gives min itself, -0.0, and 9 gives 2 in the first case.
    const float expected = x < c.minValue ? c.minValue : (x > c.maxValue ? c.maxValue : x);
    float got = 0.0f;
    std::memcpy(&got, original[0].data() + i * sizeof got, sizeof got);
    // Bits are compared because a float comparison treats -0.0 and +0.0 as equal.
    EXPECT_EQ(test::bitsOf(got), test::bitsOf(expected)) << "element " << i;
  }
}

// Each case's label becomes the test name suffix, so labels must be unique and made only of
// identifier characters.
INSTANTIATE_TEST_SUITE_P(Bounds, ClampReplayTest,
                         ::testing::Values(ClampCase{"NegativeZeroFloor", -0.0f, 2.0f},
                                           ClampCase{"NegativeZeroFloorLargestCeiling", -0.0f,
                                                     std::numeric_limits<float>::max()}),
                         [](const ::testing::TestParamInfo<ClampCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::saver

/*
 * Builds the CPU backend, context and graph objects directly, without the interface table, and
 * inserts each into the same registries the API entries use, so handle lookups inside the core
 * find them. LogCapture registers a logger whose callback formats each line and appends it with
 * its level to one process-wide list behind a mutex; every LogCapture shares that list. makeRecord
 * and idRecord build version-1 tensor records, and OpConfigBuilder turns its owned vectors into an
 * op config that points into them. GraphHarness creates backend, then context, then graph, then
 * adds tensors and nodes and runs finalize and execute, keeping the most recent status in
 * lastStatus.
 */
#include "CPU/src/support/CoreHarness.hpp"

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>

#include "CPU/src/CpuRegistries.hpp"
#include "common/Logger.hpp"

namespace ume::cpu::test {

namespace {

struct CapturedLines {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::string>> lines;
};

CapturedLines& captured() {
  // A function-local static, constructed on first use, so the callback and every LogCapture reach
  // the same instance.
  static CapturedLines lines;
  return lines;
}

void captureLine(const char* fmt, UmeLog_Level_t level, uint64_t /*timestamp*/, va_list args) {
  // Formatting happens before the lock is taken; vsnprintf truncates a message to 1023 characters
  // plus the terminator.
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, args);
  std::lock_guard<std::mutex> lock(captured().mutex);
  captured().lines.emplace_back(level, text);
}

}  // namespace

LogCapture::LogCapture(uint32_t maxLevel) {
  // Clearing before registering drops earlier lines; because the list is shared, this also empties
  // what any other live LogCapture had captured.
  clear();
  m_handle = log::Logger::create(captureLine, maxLevel, nullptr);
}

// Only unregisters the logger; captured lines stay until the next clear or construction.
LogCapture::~LogCapture() { log::loggerRegistry().erase(m_handle); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(captured().mutex);
  std::vector<std::string> out;
  // Returns a copy made under the lock, so contains() scans it without holding the mutex.
  for (const auto& line : captured().lines) out.push_back(line.second);
  return out;
}

std::vector<std::string> LogCapture::errors() const {
  std::lock_guard<std::mutex> lock(captured().mutex);
  std::vector<std::string> out;
  for (const auto& line : captured().lines) {
    // Exact match on the ERROR level only; no other level is collected.
    if (line.first == UME_LOG_LEVEL_ERROR) out.push_back(line.second);
  }
  return out;
}

bool LogCapture::contains(const std::string& text) const {
  for (const auto& line : lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(captured().mutex);
  captured().lines.clear();
}

Ume_Tensor_t makeRecord(const TensorSpec& spec) {
  Ume_Tensor_t record{};
  record.version = UME_TENSOR_VERSION_1;
  Ume_TensorV1_t& t = record.v1;
  t.id = 0xDEAD;  // replaced by the backend
  // name and dims point into spec, so the record is usable only while spec lives unchanged; hence
  // the deleted rvalue overload.
  t.name = spec.name.c_str();
  t.type = spec.type;
  t.dataType = spec.dataType;
  t.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  t.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  t.rank = static_cast<uint32_t>(spec.dims.size());
  // The cast only drops const to fit the record's field.
  t.dimensions = const_cast<uint32_t*>(spec.dims.data());
  t.memType = spec.memType;
  t.clientBuf.data = spec.data;
  t.clientBuf.dataSize = spec.dataSize;
  return record;
}

// A bare record: no name, rank 0, typed APP_WRITE float, with optional buffer.
Ume_Tensor_t idRecord(uint32_t id, void* data, uint32_t dataSize) {
  Ume_Tensor_t record{};
  record.version = UME_TENSOR_VERSION_1;
  record.v1.id = id;
  record.v1.type = UME_TENSOR_TYPE_APP_WRITE;
  record.v1.dataType = UME_DATATYPE_FLOAT_32;
  record.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  record.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  record.v1.clientBuf.data = data;
  record.v1.clientBuf.dataSize = dataSize;
  return record;
}

Ume_OpConfig_t OpConfigBuilder::build() {
  Ume_OpConfig_t config{};
  config.version = UME_OPCONFIG_VERSION_1;
  // Every pointer refers to this builder's strings and vectors, so the config goes stale once the
  // builder is changed or destroyed; a push_back after build may reallocate them.
  config.v1.name = name.c_str();
  config.v1.packageName = package.c_str();
  config.v1.typeName = type.c_str();
  config.v1.numOfParams = static_cast<uint32_t>(params.size());
  config.v1.params = params.data();
  config.v1.numOfInputs = static_cast<uint32_t>(inputs.size());
  config.v1.inputTensors = inputs.data();
  config.v1.numOfOutputs = static_cast<uint32_t>(outputs.size());
  config.v1.outputTensors = outputs.data();
  return config;
}

// log is declared first, so it is constructed before this body and log.handle() is valid; an
// initialize failure is kept in lastStatus and construction continues.
GraphHarness::GraphHarness(uint32_t logLevel, const std::string& graphName) : log(logLevel) {
  backend = std::make_shared<CpuBackend>();
  lastStatus = backend->initialize(nullptr, log.handle());
  backendHandle = backendRegistry().insert(backend);
  // The backend learns its handle only after it is in the registry.
  backend->setBackendHandle(backendHandle);

  context = std::make_shared<CpuContext>();
  context->setConfig(nullptr);
  context->attachBackend(backend);
  contextHandle = contextRegistry().insert(context);
  // The context is registered before the backend lists it, and the graph below is initialized with
  // that context handle.
  backend->addContext(contextHandle);

  graph = std::make_shared<CpuGraph>();
  graph->init(graphName, contextHandle);
  graphHandle = graphRegistry().insert(graph);
  context->addGraph(graphName, graphHandle);
}

GraphHarness::~GraphHarness() {
  // Freed only if the handle still resolves, so a test that already freed the backend does not
  // free it again.
  if (lookupBackend(backendHandle)) backend->free(backendHandle);
}

uint32_t GraphHarness::addTensor(const TensorSpec& spec) {
  Ume_Tensor_t record = makeRecord(spec);
  auto tensor = std::make_shared<CpuTensor>();
  lastStatus = tensor->initGraphTensor(record, graph);
  if (lastStatus != UME_SUCCESS) return std::numeric_limits<uint32_t>::max();
  // The id read here is the one initGraphTensor wrote into the record, replacing makeRecord's
  // placeholder.
  lastStatus = graph->addTensor(record.v1.id, tensor);
  return lastStatus == UME_SUCCESS ? record.v1.id : std::numeric_limits<uint32_t>::max();
}

uint32_t GraphHarness::addContextTensor(const TensorSpec& spec) {
  Ume_Tensor_t record = makeRecord(spec);
  auto tensor = std::make_shared<CpuTensor>();
  lastStatus = tensor->initContextTensor(record, context);
  if (lastStatus != UME_SUCCESS) return std::numeric_limits<uint32_t>::max();
  // Stored in the context, not the graph, so recordOf will not find it through graph->getTensor.
  lastStatus = context->addTensor(record.v1.id, tensor);
  return lastStatus == UME_SUCCESS ? record.v1.id : std::numeric_limits<uint32_t>::max();
}

uint32_t GraphHarness::nativeFloat(const std::string& name, uint32_t elements) {
  // One-dimensional: elements becomes the only dimension.
  return addTensor({name, UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {elements}});
}

uint32_t GraphHarness::appInput(const std::string& name, uint32_t elements) {
  return addTensor({name, UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, {elements}});
}

uint32_t GraphHarness::appOutput(const std::string& name, uint32_t elements) {
  return addTensor({name, UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, {elements}});
}

Ume_Tensor_t GraphHarness::recordOf(uint32_t id) const {
  Ume_Tensor_t record = idRecord(id);
  // Starts from a bare id record and is overwritten with the graph's own description when the
  // graph knows the id.
  if (std::shared_ptr<ume::cpu::CpuTensor> tensor = graph->getTensor(id)) tensor->getApiTensor(record);
  return record;
}

Ume_ErrorHandle_t GraphHarness::addNode(const std::string& name, const std::string& type,
                                        const std::vector<uint32_t>& inputs, const std::vector<uint32_t>& outputs) {
  OpConfigBuilder builder;
  builder.name = name;
  builder.type = type;
  for (uint32_t id : inputs) builder.inputs.push_back(recordOf(id));
  for (uint32_t id : outputs) builder.outputs.push_back(recordOf(id));
  // The built config points into builder, which lives only until this call returns.
  return graph->addNode(builder.build(), graphHandle);
}

Ume_ErrorHandle_t GraphHarness::execute(const std::vector<Ume_Tensor_t>& inputs,
                                        const std::vector<Ume_Tensor_t>& outputs, uint64_t profile) {
  // Vector sizes are narrowed to uint32_t for the graph's counts.
  return graph->execute(profile, static_cast<uint32_t>(inputs.size()), inputs.data(),
                        static_cast<uint32_t>(outputs.size()), outputs.data());
}

}  // namespace ume::cpu::test

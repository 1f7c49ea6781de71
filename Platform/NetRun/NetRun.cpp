#include "Platform/NetRun/NetRun.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <string>
#include <vector>

#include "Platform/NetRun/BackendExtension.hpp"
#include "Platform/NetRun/InputList.hpp"
#include "Platform/NetRun/NodeProfile.hpp"
#include "Platform/NetRun/RunProfilingLog.hpp"
#include "Platform/NetRun/StopSignals.hpp"
#include "Platform/NetRun/TensorBytes.hpp"
#include "Platform/NetRun/UmeModelLibrary.h"
#include "ProfileEventCollector.hpp"
#include "common/OutputFile.hpp"
#include "common/SharedObjectFile.hpp"

namespace ume::tools::netrun {

namespace {

using Clock = std::chrono::steady_clock;
using profiling::LogEvent;
using profiling::LogStep;
using ume::tools::tensorBytes;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A run stopped by a signal exits as a shell reports a process the signal
// ended: 128 + the signal.
constexpr int kExitSignalBase = 128;
// Profile levels of the backend: 1 times each execute, 2 also each node.
constexpr UmeProfile_Level_t kBasicProfile = 1;
constexpr UmeProfile_Level_t kDetailedProfile = 2;

const char* const kLevelNames[] = {"", "ERROR", "WARN", "INFO", "VERBOSE", "DEBUG"};

// True once everything written to `out` has reached its file: a report
// that cannot be written (a full disk) is a failed run, not a quiet one.
bool flushed(std::ostream& out) { return static_cast<bool>(out.flush()); }

// Steady-clock microseconds, the time base of the profiling log.
uint64_t micros(Clock::time_point t) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

// Backend and model-library messages, one line each on standard error.
void printLogLine(const char* fmt, UmeLog_Level_t level, uint64_t timestamp, va_list args) {
  char message[1024];
  std::vsnprintf(message, sizeof message, fmt, args);
  const char* name = static_cast<uint32_t>(level) <= 5 ? kLevelNames[level] : "";
  std::fprintf(stderr, "%8.1fms [%-7s] %s\n", static_cast<double>(timestamp) / 1e6, name, message);
}

class SharedLibrary {
public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() {
    if (m_handle != nullptr) dlclose(m_handle);
  }

  bool open(const std::string& path, int extraFlags, std::string* error) {
    if (isTruncatedOrNotSharedObject(path)) {
      *error = path + " is truncated or not a shared library";
      return false;
    }
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | extraFlags);
    if (m_handle == nullptr) {
      const char* reason = dlerror();
      *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown reason");
    }
    return m_handle != nullptr;
  }

  void* symbol(const char* name) const { return dlsym(m_handle, name); }
  void* handle() const { return m_handle; }

private:
  void* m_handle = nullptr;
};

// Output file names come from the model library: only plain characters are
// kept, so a name cannot point outside the output directory.
std::string fileNameFor(const char* tensorName) {
  std::string name = tensorName != nullptr ? tensorName : "";
  for (char& c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    if (!plain) c = '_';
  }
  if (name.empty() || name[0] == '.') name.insert(0, "_");
  return name;
}

// Everything one run creates, torn down in reverse order by its destructor
// when a step fails half way.
class NetRunSession {
public:
  NetRunSession(const NetRunOptions& options, std::ostream& out, std::ostream& err)
      : m_options(options), m_out(out), m_err(err) {}
  NetRunSession(const NetRunSession&) = delete;
  NetRunSession& operator=(const NetRunSession&) = delete;
  ~NetRunSession() { teardown(); }  // teardown guards what may throw

  int run() {
    using Step = bool (NetRunSession::*)();
    static const struct {
      const char* doing;
      Step step;
    } kSteps[] = {{"reading the input list", &NetRunSession::readInputs},
                  {"loading the backend", &NetRunSession::loadBackend},
                  {"loading the backend extension", &NetRunSession::loadExtension},
                  {"opening the profiling log", &NetRunSession::openProfilingLog},
                  {"loading the model library", &NetRunSession::loadModel},
                  {"initializing the backend", &NetRunSession::initialize},
                  {"composing the graphs", &NetRunSession::composeGraphs},
                  {"reading the inputs", &NetRunSession::loadInputs},
                  {"finalizing the graphs", &NetRunSession::finalizeGraphs},
                  {"executing the inferences", &NetRunSession::executeInferences},
                  {"reporting", &NetRunSession::report},
                  {"freeing", &NetRunSession::teardown}};
    for (const auto& s : kSteps) {
      if (!runStep(s.doing, s.step)) return kExitFailure;
    }
    if (m_stoppedBy == 0) return 0;
    m_err << "ume-net-run: stopped by " << strsignal(m_stoppedBy) << " after " << m_latencies.size() << " inferences\n";
    return kExitSignalBase + m_stoppedBy;
  }

private:
  struct GraphBuffers {
    std::vector<Ume_Tensor_t> inputs;
    std::vector<Ume_Tensor_t> outputs;
    std::vector<std::vector<uint8_t>> outputData;
    // The extension's allocator holds the tensors' data (in memory it
    // shares with the backend) instead of the client buffers.
    bool inputsPlaced = false;
    bool outputsPlaced = false;
  };

  bool fail(const std::string& message) {
    m_err << "ume-net-run: error: " << message << "\n";
    return false;
  }

  // A step that throws ends the run like one that fails; the message is
  // written without allocating (a stream sets its bad bit rather than throw).
  template <typename Step>
  bool runStep(const char* doing, Step step) noexcept {
    try {
      return (this->*step)();
    } catch (const std::bad_alloc&) {
      m_err << "ume-net-run: error: out of memory while " << doing << "\n";
    } catch (const std::exception& e) {
      m_err << "ume-net-run: error: " << e.what() << " while " << doing << "\n";
    }
    return false;
  }

  // Runs a part of the teardown that may allocate (a hook, a message, the
  // log) so that its failure does not keep the frees after it from running.
  template <typename Part>
  bool guarded(Part&& part) noexcept {
    try {
      return part();
    } catch (const std::bad_alloc&) {
      m_err << "ume-net-run: error: out of memory while freeing\n";
    } catch (const std::exception& e) {
      m_err << "ume-net-run: error: " << e.what() << " while freeing\n";
    }
    return false;
  }

  // Runs one extension hook; a failure ends the step.
  template <typename Call>
  bool hook(const char* name, Call&& call) {
    return m_extension.hook(name, std::forward<Call>(call), &m_error) || fail(m_error);
  }

  bool checkApi(Ume_ErrorHandle_t status, const std::string& step) {
    if (status == UME_SUCCESS) return true;
    const char* text = nullptr;
    if (m_api == nullptr || m_api->errorGetMessage(status, &text) != UME_SUCCESS || text == nullptr) {
      text = "unknown status";
    }
    return fail(step + " failed: " + text + " (" + std::to_string(status) + ")");
  }

  bool readInputs() { return readInputList(m_options.inputList, &m_inputLines, &m_error) || fail(m_error); }

  bool profiling() const { return m_options.profilingLevel != ProfilingLevel::Off; }

  // The events the backend recorded into the profile by the last call that
  // was given it; none while profiling is off.
  std::vector<LogEvent> profileEvents() const {
    return m_haveProfile ? profiling::collectProfileEvents(*m_api, m_profile) : std::vector<LogEvent>{};
  }

  // Appends a step to the profiling log, when there is one.
  bool logStep(LogStep step, uint64_t start, uint64_t end, std::vector<LogEvent> events = {},
               const char* graphName = nullptr) {
    if (!m_profilingLog.isOpen()) return true;
    return m_profilingLog.writeStep(step, start, end, std::move(events), graphName, &m_error) || fail(m_error);
  }

  // The log goes to exactly the path the user gave; only the default path,
  // inside the output directory, has its directory created.
  bool openProfilingLog() {
    if (!profiling()) return true;
    const std::string path = profilingLogPath(m_options);
    if (m_options.profilingLog.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(m_options.outputDir, ec);
      if (ec) return fail("cannot create output directory " + m_options.outputDir + ": " + ec.message());
    }
    std::string backendVersion = m_provider->providerName != nullptr ? m_provider->providerName : "";
    const char* buildId = nullptr;
    if (m_api->backendGetBuildId(&buildId) == UME_SUCCESS && buildId != nullptr) {
      backendVersion += (backendVersion.empty() ? "" : " ") + std::string(buildId);
    }
    if (!m_profilingLog.open(path, backendVersion, &m_error)) return fail(m_error);
    m_profilingLogPath = path;
    return logStep(LogStep::LIB_LOAD, m_libLoadStart, m_libLoadEnd);
  }

  bool loadBackend() {
    m_libLoadStart = micros(Clock::now());
    // The backend stays mapped until the process ends: libraries it uses, such
    // as XNNPACK, keep process-wide state that is never torn down and would be
    // lost (and reported as leaked) if they were unloaded with it.
    if (!m_backendLibrary.open(m_options.backendPath, RTLD_NODELETE, &m_error)) return fail(m_error);
    auto getProviders =
        reinterpret_cast<UmeInterface_GetProvidersFn_t>(m_backendLibrary.symbol("UmeInterface_getProviders"));
    if (getProviders == nullptr) {
      return fail(m_options.backendPath + " is not a backend library: it does not export UmeInterface_getProviders");
    }
    const UmeInterface_t** providers = nullptr;
    uint32_t count = 0;
    const Ume_ErrorHandle_t status = getProviders(&providers, &count);
    if (status != UME_SUCCESS || count == 0 || providers == nullptr || providers[0] == nullptr) {
      return fail(m_options.backendPath + " offers no provider (UmeInterface_getProviders returned " +
                  std::to_string(status) + ")");
    }
    m_provider = providers[0];
    m_api = &m_provider->UME_INTERFACE_VER_NAME;
    m_libLoadEnd = micros(Clock::now());
    return true;
  }

  // The extension is set up before the backend is created: its hooks hand
  // out the configs of every API step from the first one on. Without
  // --log_level its errors and warnings are shown (a configuration key it
  // skips, say), as a run that goes on should not hide them.
  bool loadExtension() {
    if (m_options.extensionPath.empty()) return true;
    const UmeLog_Level_t level =
        m_options.logLevel != 0 ? static_cast<UmeLog_Level_t>(m_options.logLevel) : UME_LOG_LEVEL_WARN;
    return (m_extension.load(m_options.extensionPath, &m_error) &&
            m_extension.prepare(printLogLine, level, m_backendLibrary.handle(), m_options.configFile,
                                m_options.perfProfile, &m_error)) ||
           fail(m_error);
  }

  bool loadModel() {
    if (!m_modelLibrary.open(m_options.modelPath, 0, &m_error)) return fail(m_error);
    m_compose = reinterpret_cast<UmeModel_ComposeGraphsFn_t>(m_modelLibrary.symbol(UME_MODEL_COMPOSE_GRAPHS_SYMBOL));
    m_freeInfo =
        reinterpret_cast<UmeModel_FreeGraphsInfoFn_t>(m_modelLibrary.symbol(UME_MODEL_FREE_GRAPHS_INFO_SYMBOL));
    if (m_compose == nullptr || m_freeInfo == nullptr) {
      return fail(m_options.modelPath + " is not a model library: it does not export " +
                  (m_compose == nullptr ? UME_MODEL_COMPOSE_GRAPHS_SYMBOL : UME_MODEL_FREE_GRAPHS_INFO_SYMBOL));
    }
    return true;
  }

  // Backend, device, op packages, context and profile: the runner's
  // initialisation step.
  bool initialize() {
    const uint64_t start = micros(Clock::now());
    if (!createBackend() || !createDevice() || !registerOpPackages() || !createContext() || !createProfile()) {
      return false;
    }
    return logStep(LogStep::INIT, start, micros(Clock::now()));
  }

  bool createBackend() {
    if (m_options.logLevel != 0 &&
        !checkApi(m_api->logCreate(printLogLine, static_cast<UmeLog_Level_t>(m_options.logLevel), &m_log),
                  "logCreate")) {
      return false;
    }
    HandedConfigs<UmeBackend_Config_t> configs;
    if (!hook("beforeBackendInitialize",
              [&](IBackend& e) { return e.beforeBackendInitialize(configs.array(), configs.count()); }) ||
        !checkApi(m_api->backendCreate(m_log, configs.list(), &m_backend), "backendCreate")) {
      return false;
    }
    m_haveBackend = true;
    return hook("afterBackendInitialize", [](IBackend& e) { return e.afterBackendInitialize(); });
  }

  // A backend without devices answers UME_COMMON_ERROR_NOT_SUPPORTED: the
  // run goes on without one.
  bool createDevice() {
    HandedConfigs<UmeDevice_Config_t> configs;
    if (!hook("beforeCreateDevice",
              [&](IBackend& e) { return e.beforeCreateDevice(configs.array(), configs.count()); })) {
      return false;
    }
    // From here on the extension expects its free-device hooks.
    m_deviceHooked = true;
    const Ume_ErrorHandle_t status = m_api->deviceCreate(m_log, configs.list(), &m_device);
    if (status == UME_COMMON_ERROR_NOT_SUPPORTED) {
      m_device = 0;
    } else if (!checkApi(status, "deviceCreate")) {
      return false;
    } else {
      m_haveDevice = true;
    }
    return hook("afterCreateDevice", [](IBackend& e) { return e.afterCreateDevice(); });
  }

  bool registerOpPackages() {
    if (!hook("beforeRegisterOpPackages", [](IBackend& e) { return e.beforeRegisterOpPackages(); })) return false;
    for (const OpPackageSpec& package : m_options.opPackages) {
      // Checked as the other libraries are: the backend hands the file to
      // its loader, which a cut-short copy ends with SIGBUS and a FIFO stalls.
      if (isTruncatedOrNotSharedObject(package.path)) {
        return fail(package.path + " is truncated or not a shared library");
      }
      const char* target = package.target.empty() ? nullptr : package.target.c_str();
      if (!checkApi(m_api->backendRegisterOpPackage(m_backend, package.path.c_str(), package.interfaceProvider.c_str(),
                                                    target),
                    "backendRegisterOpPackage of " + package.path)) {
        return false;
      }
    }
    return hook("afterRegisterOpPackages", [](IBackend& e) { return e.afterRegisterOpPackages(); });
  }

  bool createContext() {
    HandedConfigs<UmeContext_Config_t> configs;
    if (!hook("beforeContextCreate",
              [&](IBackend& e) { return e.beforeContextCreate(configs.array(), configs.count()); }) ||
        !checkApi(m_api->contextCreate(m_backend, m_device, configs.list(), &m_context), "contextCreate")) {
      return false;
    }
    m_haveContext = true;
    return hook("afterContextCreate", [](IBackend& e) { return e.afterContextCreate(); });
  }

  // A profile level the extension asks for replaces the runner's; what is
  // reported still follows --profiling_level.
  bool createProfile() {
    const uint32_t extensionLevel = m_extension.profilingLevel();
    if (m_options.profilingLevel == ProfilingLevel::Off && extensionLevel == 0) return true;
    UmeProfile_Level_t level = m_options.profilingLevel == ProfilingLevel::Detailed ? kDetailedProfile : kBasicProfile;
    if (extensionLevel != 0) level = static_cast<UmeProfile_Level_t>(extensionLevel);
    if (!checkApi(m_api->profileCreate(m_backend, level, &m_profile), "profileCreate")) return false;
    m_haveProfile = true;
    return true;
  }

  bool composeGraphs() {
    const uint64_t start = micros(Clock::now());
    HandedGraphConfigs configs;
    if (!hook("beforeComposeGraphs",
              [&](IBackend& e) { return e.beforeComposeGraphs(configs.array(), configs.count()); })) {
      return false;
    }
    const UmeModel_GraphConfigInfo_t** graphConfigs = configs.list();
    const UmeModel_Error_t status =
        m_compose(m_backend, m_api, m_context, graphConfigs, configs.size(), printLogLine,
                  m_options.logLevel != 0 ? static_cast<UmeLog_Level_t>(m_options.logLevel) : UME_LOG_LEVEL_ERROR,
                  &m_graphs, &m_numGraphs);
    if (status == UME_MODEL_ERROR_MEM_ALLOC) throw std::bad_alloc();
    if (status != UME_MODEL_NO_ERROR) {
      return fail("the model library " + m_options.modelPath + " could not compose its graphs (status " +
                  std::to_string(status) + "; see the messages above)");
    }
    if (m_numGraphs == 0) return fail("the model library " + m_options.modelPath + " composed no graph");
    if (!hook("afterComposeGraphs", [](IBackend& e) { return e.afterComposeGraphs(); })) return false;
    return logStep(LogStep::COMPOSE_GRAPHS, start, micros(Clock::now()));
  }

  // Reads every line's files up front so that the timed loop does no I/O.
  // The extension's allocator places the tensors first: a tensor it refuses
  // ends the run before any input is read or any output buffer is made.
  bool loadInputs() {
    m_buffers.resize(m_numGraphs);
    for (uint32_t g = 0; g < m_numGraphs; ++g) {
      GraphBuffers& b = m_buffers[g];
      b.inputs.assign(m_graphs[g].inputs, m_graphs[g].inputs + m_graphs[g].numInputs);
      b.outputs.assign(m_graphs[g].outputs, m_graphs[g].outputs + m_graphs[g].numOutputs);
    }
    if (!placeTensorData()) return false;
    for (GraphBuffers& b : m_buffers) {
      for (Ume_Tensor_t& t : b.outputs) {
        b.outputData.emplace_back(tensorBytes(t));
        // A placed tensor's memory handle shares the field.
        if (!b.outputsPlaced) {
          t.v1.clientBuf = {b.outputData.back().data(), static_cast<uint32_t>(b.outputData.back().size())};
        }
      }
    }
    size_t expectedFiles = 0;
    for (uint32_t g = 0; g < m_numGraphs; ++g) expectedFiles += m_graphs[g].numInputs;
    for (size_t line = 0; line < m_inputLines.size(); ++line) {
      const std::vector<std::string>& files = m_inputLines[line];
      if (files.size() != expectedFiles) {
        return fail("line " + std::to_string(line + 1) + " of " + m_options.inputList + " names " +
                    std::to_string(files.size()) + " files, the model has " + std::to_string(expectedFiles) +
                    " inputs");
      }
      std::vector<std::vector<uint8_t>> data(files.size());
      size_t file = 0;
      for (uint32_t g = 0; g < m_numGraphs; ++g) {
        for (uint32_t i = 0; i < m_graphs[g].numInputs; ++i, ++file) {
          if (!readRawInput(files[file], tensorBytes(m_graphs[g].inputs[i]), &data[file], &m_error)) {
            return fail(m_error + " (input '" + m_graphs[g].inputs[i].v1.name + "')");
          }
        }
      }
      m_inputData.push_back(std::move(data));
    }
    return true;
  }

  // With an allocator from the extension, every graph's inputs and outputs
  // get their data from it, one allocation for each side.
  bool placeTensorData() {
    m_allocator = m_extension.bufferAllocator();
    if (m_allocator == nullptr) return true;
    if (m_allocator->initialize(m_context, m_api) != 0) {
      return fail("the backend extension's buffer allocator could not be initialized (see the messages above)");
    }
    for (uint32_t g = 0; g < m_numGraphs; ++g) {
      GraphBuffers& b = m_buffers[g];
      const std::string graph = m_graphs[g].graphName;
      if (!b.inputs.empty()) {
        if (m_allocator->allocateTensorBuffers(b.inputs.data(), static_cast<uint32_t>(b.inputs.size())) != 0) {
          return fail("the backend extension could not place the inputs of graph '" + graph + "'");
        }
        b.inputsPlaced = true;
      }
      if (!b.outputs.empty()) {
        if (m_allocator->allocateTensorBuffers(b.outputs.data(), static_cast<uint32_t>(b.outputs.size())) != 0) {
          return fail("the backend extension could not place the outputs of graph '" + graph + "'");
        }
        b.outputsPlaced = true;
      }
    }
    return true;
  }

  // The data of a placed tensor; null (after a message) when the allocator
  // does not know it.
  uint8_t* placedData(Ume_Tensor_t& tensor) {
    auto* data = static_cast<uint8_t*>(m_allocator->getBuffer(&tensor));
    if (data == nullptr) fail(std::string("the backend extension lost the data of tensor '") + tensor.v1.name + "'");
    return data;
  }

  // Gives the placed tensors back to the allocator, then drops it.
  bool releaseTensorData() {
    bool ok = true;
    for (GraphBuffers& b : m_buffers) {
      if (b.inputsPlaced) {
        b.inputsPlaced = false;
        ok = (m_allocator->freeTensorBuffers(b.inputs.data(), static_cast<uint32_t>(b.inputs.size())) == 0 ||
              fail("the backend extension could not release the inputs' data")) &&
             ok;
      }
      if (b.outputsPlaced) {
        b.outputsPlaced = false;
        ok = (m_allocator->freeTensorBuffers(b.outputs.data(), static_cast<uint32_t>(b.outputs.size())) == 0 ||
              fail("the backend extension could not release the outputs' data")) &&
             ok;
      }
    }
    m_allocator.reset();
    return ok;
  }

  bool finalizeGraphs() {
    for (uint32_t g = 0; g < m_numGraphs; ++g) {
      if (!hook("beforeGraphFinalize", [](IBackend& e) { return e.beforeGraphFinalize(); })) return false;
      const Clock::time_point start = Clock::now();
      const Ume_ErrorHandle_t status = m_api->graphFinalize(m_graphs[g].graph, m_profile, 0);
      const Clock::time_point end = Clock::now();
      m_finalizeMillis += std::chrono::duration<double, std::milli>(end - start).count();
      if (!checkApi(status, std::string("graphFinalize of graph '") + m_graphs[g].graphName + "'") ||
          !hook("afterGraphFinalize", [](IBackend& e) { return e.afterGraphFinalize(); }) ||
          !logStep(LogStep::FINALIZE, micros(start), micros(end), profileEvents(), m_graphs[g].graphName)) {
        return false;
      }
    }
    return true;
  }

  bool executeInferences() {
    const uint32_t count =
        m_options.numInferences != 0 ? m_options.numInferences : static_cast<uint32_t>(m_inputLines.size());
    for (uint32_t n = 0; n < count; ++n) {
      // A stop signal ends the run between inferences.
      m_stoppedBy = StopSignals::received();
      if (m_stoppedBy != 0) break;
      const std::vector<std::vector<uint8_t>>& data = m_inputData[n % m_inputData.size()];
      size_t file = 0;
      double millis = 0.0;
      for (uint32_t g = 0; g < m_numGraphs; ++g) {
        GraphBuffers& b = m_buffers[g];
        for (Ume_Tensor_t& t : b.inputs) {
          const std::vector<uint8_t>& bytes = data[file++];
          if (b.inputsPlaced) {
            uint8_t* placed = placedData(t);
            if (placed == nullptr) return false;
            std::copy(bytes.begin(), bytes.end(), placed);
          } else {
            t.v1.clientBuf = {const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())};
          }
        }
        if (!prepareExecute(m_graphs[g])) return false;
        const Clock::time_point start = Clock::now();
        const Ume_ErrorHandle_t status =
            m_api->graphExecute(m_graphs[g].graph, b.inputs.data(), static_cast<uint32_t>(b.inputs.size()),
                                b.outputs.data(), static_cast<uint32_t>(b.outputs.size()), m_profile, 0);
        const Clock::time_point end = Clock::now();
        millis += std::chrono::duration<double, std::milli>(end - start).count();
        if (!checkApi(status, "graphExecute of graph '" + std::string(m_graphs[g].graphName) + "' (inference " +
                                  std::to_string(n) + ")") ||
            !hook("afterGraphExecute", [](IBackend& e) { return e.afterGraphExecute(); })) {
          return false;
        }
        for (size_t i = 0; b.outputsPlaced && i < b.outputs.size(); ++i) {
          const uint8_t* placed = placedData(b.outputs[i]);
          if (placed == nullptr) return false;
          std::copy(placed, placed + b.outputData[i].size(), b.outputData[i].begin());
        }
        if (m_haveProfile && !m_nodeProfile.collect(*m_api, m_profile)) {
          return fail("the backend refused to report the profile of inference " + std::to_string(n));
        }
        if (!logStep(LogStep::EXECUTE, micros(start), micros(end), profileEvents(), m_graphs[g].graphName)) {
          return false;
        }
      }
      m_latencies.push_back(millis);
      if (!writeOutputs(n)) return false;
    }
    return true;
  }

  // The extension's configs for an execute are set on the graph before it
  // runs.
  bool prepareExecute(const UmeModel_GraphInfo_t& graph) {
    HandedConfigs<UmeGraph_Config_t> configs;
    if (!hook("beforeGraphExecute",
              [&](IBackend& e) { return e.beforeGraphExecute(graph.graph, configs.array(), configs.count()); })) {
      return false;
    }
    const UmeGraph_Config_t** list = configs.list();
    return list == nullptr || checkApi(m_api->graphSetConfig(graph.graph, list),
                                       "graphSetConfig of graph '" + std::string(graph.graphName) + "'");
  }

  bool writeOutputs(uint32_t inference) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(m_options.outputDir) / ("Result_" + std::to_string(inference));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot create output directory " + dir.string() + ": " + ec.message());
    for (uint32_t g = 0; g < m_numGraphs; ++g) {
      const fs::path graphDir = m_numGraphs > 1 ? dir / fileNameFor(m_graphs[g].graphName) : dir;
      fs::create_directories(graphDir, ec);
      if (ec) return fail("cannot create output directory " + graphDir.string() + ": " + ec.message());
      const GraphBuffers& b = m_buffers[g];
      for (size_t i = 0; i < b.outputs.size(); ++i) {
        const fs::path file = graphDir / (fileNameFor(b.outputs[i].v1.name) + ".raw");
        const OutputFileResult result = writeOutputFile(file.string(), b.outputData[i].data(), b.outputData[i].size());
        if (!result.written()) {
          return fail("cannot write output file " + file.string() + ": " + std::strerror(result.error));
        }
      }
    }
    return true;
  }

  bool report() {
    std::vector<double> sorted = m_latencies;
    std::sort(sorted.begin(), sorted.end());
    m_out << std::fixed << std::setprecision(3);
    m_out << "backend         " << m_provider->providerName << " (" << m_options.backendPath << ")\n";
    m_out << "model           " << m_options.modelPath << "\n";
    m_out << "finalize        " << m_finalizeMillis << " ms\n";
    m_out << "inferences      " << m_latencies.size() << "\n";
    if (!sorted.empty()) {
      m_out << "latency median  " << medianOf(m_latencies) << " ms (min " << sorted.front() << " ms, max "
            << sorted.back() << " ms)\n";
    }
    m_out << "outputs         " << m_options.outputDir << "/Result_<n>/\n";
    if (m_options.profilingLevel != ProfilingLevel::Off && !m_nodeProfile.executeTimes().empty()) {
      m_out << "backend execute median " << medianOf(m_nodeProfile.executeTimes()) << " us\n";
    }
    if (m_options.profilingLevel == ProfilingLevel::Detailed) m_nodeProfile.print(m_out);
    if (m_profilingLog.isOpen()) m_out << "profiling log   " << m_profilingLogPath << "\n";
    return flushed(m_out) || fail("cannot write the report to standard output");
  }

  // Frees in reverse order of creation; safe to call twice. With a profiling
  // log, the frees are its de-init step (the context's release is timed into
  // the profile), and the log is closed.
  bool teardown() {
    const uint64_t start = micros(Clock::now());
    const bool logDeInit = m_profilingLog.isOpen() && m_haveBackend;
    bool ok = true;
    auto hookStep = [&](const char* name, bool (IBackend::*h)()) {
      return guarded([&] { return hook(name, [h](IBackend& e) { return (e.*h)(); }); });
    };
    auto freed = [&](Ume_ErrorHandle_t status, const char* step) {
      return guarded([&] { return checkApi(status, step); });
    };
    if (m_allocator != nullptr) {
      ok = guarded([&] { return releaseTensorData(); }) && ok;
      m_allocator.reset();
    }
    if (m_graphs != nullptr) {
      m_freeInfo(m_graphs, m_numGraphs);
      m_graphs = nullptr;
    }
    if (m_haveContext) {
      m_haveContext = false;
      ok = hookStep("beforeContextFree", &IBackend::beforeContextFree) && ok;
      ok = freed(m_api->contextFree(m_context, m_haveProfile ? m_profile : 0), "contextFree") && ok;
      ok = hookStep("afterContextFree", &IBackend::afterContextFree) && ok;
    }
    std::vector<LogEvent> deInitEvents;
    if (m_haveProfile) {
      if (logDeInit) ok = guarded([&] { return deInitEvents = profileEvents(), true; }) && ok;
      m_haveProfile = false;
      ok = freed(m_api->profileFree(m_profile), "profileFree") && ok;
    }
    if (m_deviceHooked) {
      m_deviceHooked = false;
      ok = hookStep("beforeFreeDevice", &IBackend::beforeFreeDevice) && ok;
      if (m_haveDevice) ok = freed(m_api->deviceFree(m_device), "deviceFree") && ok;
      m_haveDevice = false;
      ok = hookStep("afterFreeDevice", &IBackend::afterFreeDevice) && ok;
    }
    if (m_haveBackend) {
      m_haveBackend = false;
      ok = hookStep("beforeBackendTerminate", &IBackend::beforeBackendTerminate) && ok;
      ok = freed(m_api->backendFree(m_backend), "backendFree") && ok;
      ok = hookStep("afterBackendTerminate", &IBackend::afterBackendTerminate) && ok;
    }
    m_extension.unload();
    if (m_log != 0) {
      ok = freed(m_api->logFree(m_log), "logFree") && ok;
      m_log = 0;
    }
    if (logDeInit) {
      ok =
          guarded([&] { return logStep(LogStep::DEINIT, start, micros(Clock::now()), std::move(deInitEvents)); }) && ok;
    }
    if (m_profilingLog.isOpen()) ok = guarded([&] { return m_profilingLog.close(&m_error) || fail(m_error); }) && ok;
    return ok;
  }

  const NetRunOptions& m_options;
  std::ostream& m_out;
  std::ostream& m_err;
  std::string m_error;

  // Libraries are declared first so that they are closed last.
  SharedLibrary m_backendLibrary;
  SharedLibrary m_modelLibrary;
  BackendExtension m_extension;
  std::unique_ptr<iotensor::IBufferAlloc> m_allocator;  // the extension's; released before it
  const UmeInterface_t* m_provider = nullptr;
  const UME_INTERFACE_VER_TYPE* m_api = nullptr;
  UmeModel_ComposeGraphsFn_t m_compose = nullptr;
  UmeModel_FreeGraphsInfoFn_t m_freeInfo = nullptr;

  Ume_LogHandle_t m_log = 0;
  Ume_BackendHandle_t m_backend = 0;
  Ume_DeviceHandle_t m_device = 0;
  Ume_ContextHandle_t m_context = 0;
  Ume_ProfileHandle_t m_profile = 0;
  bool m_haveBackend = false;
  bool m_haveDevice = false;
  bool m_deviceHooked = false;  // the extension's create-device hooks ran
  bool m_haveContext = false;
  bool m_haveProfile = false;

  UmeModel_GraphInfo_t* m_graphs = nullptr;
  uint32_t m_numGraphs = 0;
  std::vector<std::vector<std::string>> m_inputLines;
  std::vector<std::vector<std::vector<uint8_t>>> m_inputData;
  std::vector<GraphBuffers> m_buffers;
  double m_finalizeMillis = 0.0;
  std::vector<double> m_latencies;
  int m_stoppedBy = 0;  // the stop signal that ended the inferences early
  NodeProfile m_nodeProfile;
  RunProfilingLog m_profilingLog;
  std::string m_profilingLogPath;
  uint64_t m_libLoadStart = 0;
  uint64_t m_libLoadEnd = 0;
};

}  // namespace

int runNetwork(const NetRunOptions& options, std::ostream& out, std::ostream& err) {
  const StopSignals stopSignals;
  NetRunSession session(options, out, err);
  return session.run();
}

namespace {

// The command line, then the run; a throw here is caught by netRunMain.
int netRunSteps(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  NetRunOptions options;
  std::string error;
  if (!parseNetRunOptions(argc, argv, &options, &error)) {
    err << "ume-net-run: error: " << error << "\n" << netRunUsage();
    return kExitUsage;
  }
  if (options.help) {
    out << netRunUsage();
    if (flushed(out)) return 0;
    err << "ume-net-run: error: cannot write the usage to standard output\n";
    return kExitFailure;
  }
  return runNetwork(options, out, err);
}

}  // namespace

// The session's steps catch what they throw; what is left is the command
// line's reading.
int netRunMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    return netRunSteps(argc, argv, out, err);
  } catch (const std::bad_alloc&) {
    err << "ume-net-run: error: out of memory while reading the command line\n";
  } catch (const std::exception& e) {
    err << "ume-net-run: error: " << e.what() << " while reading the command line\n";
  }
  return kExitFailure;
}

}  // namespace ume::tools::netrun

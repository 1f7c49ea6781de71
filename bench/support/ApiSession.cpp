/*
 * Loads a backend library, takes the interface table of its first provider and creates one
 * backend; an ApiSession then loads a model library, composes exactly one graph in its own context
 * on that backend, and finalizes it with timing and optional hooks around the finalize call.
 * `open` must succeed before `bindInput`, `execute` or `profile` are used, and `profile` must
 * precede the executes that `lastTimes` reads. Sessions may share one BackendSession through the
 * shared pointer, which keeps the backend and its library alive until the last session is
 * destroyed.
 */
#include "bench/support/ApiSession.hpp"

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "Platform/NetRun/TensorBytes.hpp"

namespace ume::bench {

namespace {

bool fail(const std::string& what, std::string* error) {
  *error = what;
  return false;
}

}  // namespace

bool BackendSession::open(const std::string& backendLibrary, std::string* error) {
  // RTLD_NODELETE keeps the library's code mapped even after the destructor's dlclose.
  m_library = dlopen(backendLibrary.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (m_library == nullptr) return fail(dlerror(), error);
  auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(m_library, "UmeInterface_getProviders"));
  const UmeInterface_t** providers = nullptr;
  uint32_t count = 0;
  // Fails when the symbol is absent, the call fails or no provider is listed; only the first
  // provider is used.
  if (getProviders == nullptr || getProviders(&providers, &count) != UME_SUCCESS || count == 0) {
    return fail("missing entry points", error);
  }
  m_api = &providers[0]->UME_INTERFACE_VER_NAME;
  // On failure m_backend stays 0, so the destructor skips backendFree.
  if (m_api->backendCreate(0, nullptr, &m_backend) != UME_SUCCESS) return fail("backendCreate", error);
  return true;
}

BackendSession::~BackendSession() {
  if (m_api != nullptr && m_backend != 0) m_api->backendFree(m_backend);
  if (m_library != nullptr) dlclose(m_library);
}

bool ApiSession::open(const std::string& backendLibrary, const std::string& modelLibrary, std::string* error) {
  auto backend = std::make_shared<BackendSession>();
  // Short-circuits: the model library is never loaded when the backend fails to open.
  return backend->open(backendLibrary, error) && open(std::move(backend), modelLibrary, error);
}

bool ApiSession::open(std::shared_ptr<BackendSession> backend, const std::string& modelLibrary, std::string* error) {
  // Stored before any step can fail, so api() in the destructor has a backend to read even after a
  // failed open.
  m_backend = std::move(backend);
  m_modelLib = dlopen(modelLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m_modelLib == nullptr) return fail(dlerror(), error);
  auto compose = reinterpret_cast<UmeModel_ComposeGraphsFn_t>(dlsym(m_modelLib, UME_MODEL_COMPOSE_GRAPHS_SYMBOL));
  m_freeInfo = reinterpret_cast<UmeModel_FreeGraphsInfoFn_t>(dlsym(m_modelLib, UME_MODEL_FREE_GRAPHS_INFO_SYMBOL));
  if (compose == nullptr || m_freeInfo == nullptr) return fail("missing entry points", error);
  if (api()->contextCreate(m_backend->backend(), 0, nullptr, &m_context) != UME_SUCCESS) {
    return fail("contextCreate", error);
  }
  // Exactly one graph is required; m_info may already be set when the count is wrong, and the
  // destructor frees it with that count.
  if (compose(m_backend->backend(), api(), m_context, nullptr, 0, nullptr, UME_LOG_LEVEL_ERROR, &m_info,
              &m_numGraphs) != UME_MODEL_NO_ERROR ||
      m_numGraphs != 1) {
    return fail("the model library could not compose its graph", error);
  }
  using Clock = std::chrono::steady_clock;
  // The hooks and the clock bracket graphFinalize alone, so nothing else in open is counted.
  if (m_beforeFinalize != nullptr) m_beforeFinalize();
  const Clock::time_point start = Clock::now();
  const Ume_ErrorHandle_t finalized = api()->graphFinalize(m_info->graph, 0, 0);
  m_finalizeMillis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (m_afterFinalize != nullptr) m_afterFinalize();
  if (finalized != UME_SUCCESS) return fail("graphFinalize", error);
  // The descriptors are copied so that their client buffers can be set without changing the model
  // library's info.
  m_inputs.assign(m_info->inputs, m_info->inputs + m_info->numInputs);
  m_outputs.assign(m_info->outputs, m_info->outputs + m_info->numOutputs);
  // Each output gets a buffer owned here; when m_outputData grows, the inner vectors are moved,
  // not copied, so buffers already bound keep their addresses.
  for (Ume_Tensor_t& t : m_outputs) {
    m_outputData.emplace_back(ume::tools::tensorBytes(t));
    t.v1.clientBuf = {m_outputData.back().data(), static_cast<uint32_t>(m_outputData.back().size())};
  }
  return true;
}

ApiSession::~ApiSession() {
  if (m_profile != 0) api()->profileFree(m_profile);
  if (m_info != nullptr) m_freeInfo(m_info, m_numGraphs);
  if (m_context != 0) api()->contextFree(m_context, 0);
  if (m_modelLib != nullptr) dlclose(m_modelLib);
}

// Binds only the first input; the caller's vector must stay alive and unresized across every
// execute that uses it.
void ApiSession::bindInput(std::vector<uint8_t>& input) {
  m_inputs[0].v1.clientBuf = {input.data(), static_cast<uint32_t>(input.size())};
}

bool ApiSession::execute() {
  // Passes exactly one input; m_profile stays 0 until profile() succeeds.
  return api()->graphExecute(m_info->graph, m_inputs.data(), 1, m_outputs.data(),
                             static_cast<uint32_t>(m_outputs.size()), m_profile, 0) == UME_SUCCESS;
}

bool ApiSession::profile(UmeProfile_Level_t level) {
  return api()->profileCreate(m_backend->backend(), level, &m_profile) == UME_SUCCESS;
}

bool ApiSession::lastTimes(uint64_t* executeMicros, std::vector<uint64_t>* nodeMicros) const {
  const UmeProfile_EventId_t* events = nullptr;
  uint32_t numEvents = 0;
  // Expects exactly one event; any other count returns false.
  if (api()->profileGetEvents(m_profile, &events, &numEvents) != UME_SUCCESS || numEvents != 1) return false;
  const UmeProfile_EventId_t* nodes = nullptr;
  uint32_t numNodes = 0;
  if (!eventMicros(events[0], executeMicros) ||
      api()->profileGetSubEvents(events[0], &nodes, &numNodes) != UME_SUCCESS) {
    return false;
  }
  // On a failing node the vector is left partly filled.
  nodeMicros->resize(numNodes);
  for (uint32_t n = 0; n < numNodes; ++n) {
    if (!eventMicros(nodes[n], &(*nodeMicros)[n])) return false;
  }
  return true;
}

bool ApiSession::eventMicros(UmeProfile_EventId_t event, uint64_t* micros) const {
  UmeProfile_ExtendedEventData_t data{};
  if (api()->profileGetExtendedEventData(event, &data) != UME_SUCCESS) return false;
  std::memcpy(micros, reinterpret_cast<const char*>(&data.v1.scalarValue) + 8, sizeof *micros);
  return true;
}

}  // namespace ume::bench

// Graphs of the example model libraries driven through a backend's
// interface table, for the benchmarks that time whole networks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/NetRun/UmeModelLibrary.h"

namespace ume::bench {

// A backend library loaded and one backend created through its table.
class BackendSession {
public:
  bool open(const std::string& backendLibrary, std::string* error);
  ~BackendSession();

  const UME_INTERFACE_VER_TYPE* api() const { return m_api; }
  Ume_BackendHandle_t backend() const { return m_backend; }

private:
  void* m_library = nullptr;
  const UME_INTERFACE_VER_TYPE* m_api = nullptr;
  Ume_BackendHandle_t m_backend = 0;
};

// One graph composed by a model library in a context of its own and
// finalized through the table, with output buffers of its own.
class ApiSession {
public:
  // Called right before and right after the graph is finalized in open:
  // a benchmark counts what finalize alone allocates.
  void watchFinalize(void (*before)(), void (*after)()) {
    m_beforeFinalize = before;
    m_afterFinalize = after;
  }
  // On a backend of its own.
  bool open(const std::string& backendLibrary, const std::string& modelLibrary, std::string* error);
  // On a backend that other sessions share.
  bool open(std::shared_ptr<BackendSession> backend, const std::string& modelLibrary, std::string* error);
  ~ApiSession();

  void bindInput(std::vector<uint8_t>& input);
  bool execute();

  // Executes from now on record into a profile of that level.
  bool profile(UmeProfile_Level_t level);
  // The last execute's time and its nodes' times, in microseconds, from
  // the profile.
  bool lastTimes(uint64_t* executeMicros, std::vector<uint64_t>* nodeMicros) const;

  const std::vector<std::vector<uint8_t>>& outputs() const { return m_outputData; }
  double finalizeMillis() const { return m_finalizeMillis; }

private:
  // An event's duration: a 64-bit scalar in microseconds.
  bool eventMicros(UmeProfile_EventId_t event, uint64_t* micros) const;
  const UME_INTERFACE_VER_TYPE* api() const { return m_backend->api(); }

  std::shared_ptr<BackendSession> m_backend;
  void* m_modelLib = nullptr;
  UmeModel_FreeGraphsInfoFn_t m_freeInfo = nullptr;
  Ume_ContextHandle_t m_context = 0;
  UmeModel_GraphInfo_t* m_info = nullptr;
  uint32_t m_numGraphs = 0;
  Ume_ProfileHandle_t m_profile = 0;
  std::vector<Ume_Tensor_t> m_inputs;
  std::vector<Ume_Tensor_t> m_outputs;
  std::vector<std::vector<uint8_t>> m_outputData;
  double m_finalizeMillis = 0.0;
  void (*m_beforeFinalize)() = nullptr;
  void (*m_afterFinalize)() = nullptr;
};

}  // namespace ume::bench

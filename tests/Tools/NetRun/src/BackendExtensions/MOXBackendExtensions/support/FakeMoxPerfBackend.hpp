// A tensor-accelerator backend library reduced to what the performance
// driver uses: a provider list and a performance infrastructure that
// journals every call with the records it was given. Tests link the library
// (to steer it and read the journal) and hand its module handle to the
// driver, so both see the same state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PerfPowerConfig.hpp"
#include "api/UmeCommon.h"

namespace ume::test {

struct PowerCall {
  uint32_t powerConfigId;                     // the id argument of the call
  std::vector<mox::PerfPowerConfig> records;  // the list up to its null pointer
  std::chrono::steady_clock::time_point at;
};

struct MemoryCall {
  uint32_t deviceId;
  uint32_t coreId;
  std::vector<mox::PerfMemoryConfig> records;
};

class FakeMoxPerfBackend {
public:
  enum class Providers { Mox, OtherBackendOnly, None };

  // Everything back to a good backend with an empty journal.
  void reset();

  void setProviders(Providers providers);
  // deviceGetInfrastructure's answer.
  void setInfrastructureStatus(Ume_ErrorHandle_t status);
  void setNullInfrastructure(bool null);
  void setCreateStatus(Ume_ErrorHandle_t status, uint32_t nextId = 7);
  void setDestroyStatus(Ume_ErrorHandle_t status);
  void setMemoryStatus(Ume_ErrorHandle_t status);
  // The status of the setPowerConfig call with this index in the journal.
  void failPowerCall(size_t index, Ume_ErrorHandle_t status);

  std::vector<PowerCall> powerCalls();
  size_t powerCallCount();
  // The first record of each of the last count calls (fewer when fewer
  // were made), oldest first.
  std::vector<mox::PerfPowerConfig> lastRecords(size_t count);
  std::vector<MemoryCall> memoryCalls();
  std::vector<std::pair<uint32_t, uint32_t>> createCalls();  // device, core
  std::vector<uint32_t> destroyCalls();
  // The largest number of infrastructure calls that were in progress at
  // the same time.
  int maxConcurrentCalls();

  // Waits until the journal holds at least count power calls; false when
  // the timeout passes first.
  bool waitForPowerCalls(size_t count, std::chrono::milliseconds timeout);

  // Called by the library's provider and infrastructure functions.
  Providers providers();
  Ume_ErrorHandle_t infrastructure(bool* null);
  Ume_ErrorHandle_t createPowerConfigId(uint32_t deviceId, uint32_t coreId, uint32_t* powerConfigId);
  Ume_ErrorHandle_t destroyPowerConfigId(uint32_t powerConfigId);
  Ume_ErrorHandle_t setPowerConfig(uint32_t powerConfigId, const mox::PerfPowerConfig** configs);
  Ume_ErrorHandle_t setMemoryConfig(uint32_t deviceId, uint32_t coreId, const mox::PerfMemoryConfig** configs);

private:
  template <typename T>
  void store(T& member, const T& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    member = value;
  }
  template <typename T>
  T load(const T& member) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return member;
  }
  // Counts the call as in progress until the call's own journal entry.
  void enterCall();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  Providers m_providers = Providers::Mox;
  Ume_ErrorHandle_t m_infrastructureStatus = 0;
  bool m_nullInfrastructure = false;
  Ume_ErrorHandle_t m_createStatus = 0;
  uint32_t m_nextId = 7;
  Ume_ErrorHandle_t m_destroyStatus = 0;
  Ume_ErrorHandle_t m_memoryStatus = 0;
  std::map<size_t, Ume_ErrorHandle_t> m_powerFailures;
  std::vector<PowerCall> m_powerCalls;
  std::vector<MemoryCall> m_memoryCalls;
  std::vector<std::pair<uint32_t, uint32_t>> m_createCalls;
  std::vector<uint32_t> m_destroyCalls;
  int m_callsInProgress = 0;
  int m_maxConcurrentCalls = 0;
};

FakeMoxPerfBackend& fakeMoxPerfBackend();

}  // namespace ume::test

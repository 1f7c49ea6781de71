/*
 * Provides the fake backend's state and the entry points a driver reaches through the library's
 * module handle. UmeInterface_getProviders picks a provider list by providers(). Each provider's
 * deviceGetInfrastructure asks infrastructure() for a status and whether to hand out null;
 * otherwise it hands out g_infrastructure, whose function pointers forward to the singleton's
 * journaling methods. Every member is read and written under m_mutex, and setPowerConfig notifies
 * m_changed so waitForPowerCalls can wake. A test calls reset() first, then the setters, then
 * drives the driver and reads the journal.
 */
#include "FakeMoxPerfBackend.hpp"

#include <thread>

#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MoxPerfInfrastructure.hpp"
#include "api/UmeInterface.h"

namespace ume::test {

using Lock = std::lock_guard<std::mutex>;

// Restores the member initializers' values and clears the per-index failures, so a failure armed
// by an earlier test cannot fire in the next one.
void FakeMoxPerfBackend::reset() {
  Lock lock(m_mutex);
  m_providers = Providers::Mox;
  m_infrastructureStatus = 0;
  m_nullInfrastructure = false;
  m_createStatus = 0;
  m_nextId = 7;
  m_destroyStatus = 0;
  m_memoryStatus = 0;
  m_powerFailures.clear();
  m_powerCalls.clear();
  m_memoryCalls.clear();
  m_createCalls.clear();
  m_destroyCalls.clear();
  m_callsInProgress = 0;
  m_maxConcurrentCalls = 0;
}

void FakeMoxPerfBackend::setProviders(Providers providers) { store(m_providers, providers); }

void FakeMoxPerfBackend::setInfrastructureStatus(Ume_ErrorHandle_t status) { store(m_infrastructureStatus, status); }

void FakeMoxPerfBackend::setNullInfrastructure(bool null) { store(m_nullInfrastructure, null); }

// nextId only reaches the caller when status is 0; on failure createPowerConfigId leaves the out
// parameter untouched.
void FakeMoxPerfBackend::setCreateStatus(Ume_ErrorHandle_t status, uint32_t nextId) {
  store(m_createStatus, status);
  store(m_nextId, nextId);
}

void FakeMoxPerfBackend::setDestroyStatus(Ume_ErrorHandle_t status) { store(m_destroyStatus, status); }

void FakeMoxPerfBackend::setMemoryStatus(Ume_ErrorHandle_t status) { store(m_memoryStatus, status); }

// index is the zero-based position in the power journal: failPowerCall(1, s) makes the second
// setPowerConfig return s while all others return 0. Arming the same index again overwrites the
// status.
void FakeMoxPerfBackend::failPowerCall(size_t index, Ume_ErrorHandle_t status) {
  Lock lock(m_mutex);
  m_powerFailures[index] = status;
}

std::vector<PowerCall> FakeMoxPerfBackend::powerCalls() { return load(m_powerCalls); }

size_t FakeMoxPerfBackend::powerCallCount() {
  Lock lock(m_mutex);
  return m_powerCalls.size();
}

std::vector<mox::PerfPowerConfig> FakeMoxPerfBackend::lastRecords(size_t count) {
  Lock lock(m_mutex);
  std::vector<mox::PerfPowerConfig> records;
  // With 5 calls and count 3, first is 2 and calls 2, 3 and 4 are returned. A count of 0 or an
  // empty journal yields an empty vector. Each call must carry a record, or at(0) throws
  // std::out_of_range.
  const size_t first = m_powerCalls.size() > count ? m_powerCalls.size() - count : 0;
  for (size_t i = first; i < m_powerCalls.size(); ++i) records.push_back(m_powerCalls[i].records.at(0));
  return records;
}

std::vector<MemoryCall> FakeMoxPerfBackend::memoryCalls() { return load(m_memoryCalls); }

std::vector<std::pair<uint32_t, uint32_t>> FakeMoxPerfBackend::createCalls() { return load(m_createCalls); }

std::vector<uint32_t> FakeMoxPerfBackend::destroyCalls() { return load(m_destroyCalls); }

int FakeMoxPerfBackend::maxConcurrentCalls() { return load(m_maxConcurrentCalls); }

bool FakeMoxPerfBackend::waitForPowerCalls(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate is checked before waiting and after every wakeup, so this returns true at once
  // if enough calls are already journaled. Only setPowerConfig notifies, so only power calls
  // advance the wait.
  return m_changed.wait_for(lock, timeout, [&] { return m_powerCalls.size() >= count; });
}

FakeMoxPerfBackend::Providers FakeMoxPerfBackend::providers() { return load(m_providers); }

// *null is written on every call, whatever the status.
Ume_ErrorHandle_t FakeMoxPerfBackend::infrastructure(bool* null) {
  Lock lock(m_mutex);
  *null = m_nullInfrastructure;
  return m_infrastructureStatus;
}

// The count drops only after the caller retakes the lock. If thread A raises it to 1 and yields,
// and thread B raises it to 2 before A's decrement, the maximum records 2.
void FakeMoxPerfBackend::enterCall() {
  {
    Lock lock(m_mutex);
    ++m_callsInProgress;
    if (m_callsInProgress > m_maxConcurrentCalls) m_maxConcurrentCalls = m_callsInProgress;
  }
  // Gives a second caller the chance to overlap, should the extension let it.
  std::this_thread::yield();
}

Ume_ErrorHandle_t FakeMoxPerfBackend::createPowerConfigId(uint32_t deviceId, uint32_t coreId, uint32_t* powerConfigId) {
  enterCall();
  Lock lock(m_mutex);
  --m_callsInProgress;
  m_createCalls.emplace_back(deviceId, coreId);
  // The id comes from m_nextId, not from a counter, so every successful create hands out the same
  // id until setCreateStatus changes it.
  if (m_createStatus == 0) *powerConfigId = m_nextId;
  return m_createStatus;
}

Ume_ErrorHandle_t FakeMoxPerfBackend::destroyPowerConfigId(uint32_t powerConfigId) {
  enterCall();
  Lock lock(m_mutex);
  --m_callsInProgress;
  m_destroyCalls.push_back(powerConfigId);
  return m_destroyStatus;
}

Ume_ErrorHandle_t FakeMoxPerfBackend::setPowerConfig(uint32_t powerConfigId, const mox::PerfPowerConfig** configs) {
  enterCall();
  Lock lock(m_mutex);
  --m_callsInProgress;
  // The failure is looked up before the push, so the key equals the number of earlier power calls.
  PowerCall call{powerConfigId, {}, std::chrono::steady_clock::now()};
  // Copies records up to the null terminator; a null list journals a call with no records.
  for (size_t i = 0; configs != nullptr && configs[i] != nullptr; ++i) call.records.push_back(*configs[i]);
  const auto failure = m_powerFailures.find(m_powerCalls.size());
  m_powerCalls.push_back(call);
  m_changed.notify_all();
  return failure == m_powerFailures.end() ? 0 : failure->second;
}

Ume_ErrorHandle_t FakeMoxPerfBackend::setMemoryConfig(uint32_t deviceId, uint32_t coreId,
                                                      const mox::PerfMemoryConfig** configs) {
  enterCall();
  Lock lock(m_mutex);
  --m_callsInProgress;
  MemoryCall call{deviceId, coreId, {}};
  for (size_t i = 0; configs != nullptr && configs[i] != nullptr; ++i) call.records.push_back(*configs[i]);
  m_memoryCalls.push_back(call);
  return m_memoryStatus;
}

// A function-local static gives one instance per loaded library image, built on first use.
FakeMoxPerfBackend& fakeMoxPerfBackend() {
  static FakeMoxPerfBackend backend;
  return backend;
}

}  // namespace ume::test

namespace {

using ume::test::fakeMoxPerfBackend;

// These free functions have the plain function-pointer shape the infrastructure table needs.
Ume_ErrorHandle_t createPowerConfigId(uint32_t deviceId, uint32_t coreId, uint32_t* powerConfigId) {
  return fakeMoxPerfBackend().createPowerConfigId(deviceId, coreId, powerConfigId);
}
Ume_ErrorHandle_t destroyPowerConfigId(uint32_t powerConfigId) {
  return fakeMoxPerfBackend().destroyPowerConfigId(powerConfigId);
}
Ume_ErrorHandle_t setPowerConfig(uint32_t powerConfigId, const ume::mox::PerfPowerConfig** configs) {
  return fakeMoxPerfBackend().setPowerConfig(powerConfigId, configs);
}
Ume_ErrorHandle_t setMemoryConfig(uint32_t deviceId, uint32_t coreId, const ume::mox::PerfMemoryConfig** configs) {
  return fakeMoxPerfBackend().setMemoryConfig(deviceId, coreId, configs);
}

const ume::mox::MoxPerfInfrastructure g_infrastructure = {0x1F, createPowerConfigId, destroyPowerConfigId,
                                                          setPowerConfig, setMemoryConfig};

Ume_ErrorHandle_t deviceGetInfrastructure(const UmeDevice_Infrastructure_t* infrastructure) {
  bool null = false;
  const Ume_ErrorHandle_t status = fakeMoxPerfBackend().infrastructure(&null);
  // On a nonzero status the caller's slot is left unwritten.
  if (status == 0) {
    *const_cast<UmeDevice_Infrastructure_t*>(infrastructure) =
        null ? nullptr : const_cast<ume::mox::MoxPerfInfrastructure*>(&g_infrastructure);
  }
  return status;
}

// Only deviceGetInfrastructure is set; every other slot stays value-initialized.
UmeInterface_t makeProvider(uint32_t backendId) {
  UmeInterface_t provider{};
  provider.backendId = backendId;
  provider.providerName = "FakeMoxPerf";
  provider.UME_INTERFACE_VER_NAME.deviceGetInfrastructure = deviceGetInfrastructure;
  return provider;
}

// Both providers share deviceGetInfrastructure and so hand out the same infrastructure.
const UmeInterface_t g_otherProvider = makeProvider(5);
const UmeInterface_t g_moxProvider = makeProvider(ume::mox::kMoxBackendId);

}  // namespace

extern "C" __attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(
    const UmeInterface_t*** providerList, uint32_t* numProviders) {
  // Static arrays keep the handed-out pointers valid after the call returns.
  static const UmeInterface_t* withMox[] = {&g_otherProvider, &g_moxProvider};
  static const UmeInterface_t* otherOnly[] = {&g_otherProvider};
  switch (fakeMoxPerfBackend().providers()) {
    case ume::test::FakeMoxPerfBackend::Providers::Mox:
      *providerList = withMox;
      *numProviders = 2;
      break;
    case ume::test::FakeMoxPerfBackend::Providers::OtherBackendOnly:
      *providerList = otherOnly;
      *numProviders = 1;
      break;
    // Reports an empty list as a null pointer and a count of 0, while still returning 0.
    case ume::test::FakeMoxPerfBackend::Providers::None:
      *providerList = nullptr;
      *numProviders = 0;
      break;
  }
  return 0;
}

// The tensor accelerator's performance infrastructure as the extension reads
// it: what the backend's deviceGetInfrastructure hands out, a leading word
// that the extension does not read followed by four operations, each
// returning 0 on success.
#pragma once

#include <cstdint>
#include <mutex>

#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/PerfPowerConfig.hpp"
#include "api/UmeInterface.h"

namespace ume::mox {

// The backend id of the tensor accelerator's provider record.
constexpr uint32_t kMoxBackendId = 6;

struct MoxPerfInfrastructure {
  uint32_t infrastructureType;  // not read
  Ume_ErrorHandle_t (*createPowerConfigId)(uint32_t deviceId, uint32_t coreId, uint32_t* powerConfigId);
  Ume_ErrorHandle_t (*destroyPowerConfigId)(uint32_t powerConfigId);
  // configs: one or more records, ended by a null pointer.
  Ume_ErrorHandle_t (*setPowerConfig)(uint32_t powerConfigId, const PerfPowerConfig** configs);
  Ume_ErrorHandle_t (*setMemoryConfig)(uint32_t deviceId, uint32_t coreId, const PerfMemoryConfig** configs);
};

// Asks the backend for its performance infrastructure (it is asked again
// before every use; nothing is kept). Null after the error "deviceInfra is
// nullptr" (the call failed) or "UmeDevice_getInfrastructure returned
// nullptr\n"; a good answer is logged at info level.
const MoxPerfInfrastructure* lookupPerfInfrastructure(const UmeInterface_t& provider);

// Serialises every call of the extension into the performance
// infrastructure, whichever device's driver makes it. Taken after a
// driver's own mutex, never before it.
std::mutex& moxPerformanceMutex();

// Copies the first provider record with the accelerator's backend id from
// the backend library. False after the error "Unable to find symbols.
// dlerror(): ..." when the library has no provider list, or "Unable to find
// MOX interface provider." when no record has that id.
bool bindMoxProvider(void* backendModuleHandle, UmeInterface_t* provider);

}  // namespace ume::mox

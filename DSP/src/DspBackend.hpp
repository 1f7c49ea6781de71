// The object behind a DSP backend handle, the backend registry, and backend
// initialisation and termination.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DSP/src/BackendControl.hpp"
#include "DSP/src/CountedLock.hpp"
#include "api/UmeCommon.h"
#include "api/UmeConfig.h"
#include "api/UmeOpConfig.h"

namespace ume::dsp {

struct DspBackend {
  std::vector<uint64_t> contextHandles;  // in creation order
  uint64_t logHandle = 0;
  uint64_t profileHandle = 0;
  uint8_t pdSession = 0;
};

// Whether the handle names a registered backend.
bool findBackend(Ume_BackendHandle_t handle);
std::shared_ptr<DspBackend> lookupDspBackend(Ume_BackendHandle_t handle);
size_t registeredBackendCount();
// Stores the backend's current profile; false when the handle names no backend.
bool setBackendProfile(Ume_BackendHandle_t handle, uint64_t profile);

// Held for the whole of backend initialisation and termination, and by the
// context entries around id assignment, buckets and registry removal.
CountedMutex& backendInitMutex();
// The backend's list of its contexts, freed with it.
void addBackendContext(DspBackend& backend, uint64_t context);
// The registered backends, taken before a context is released: dropping
// the context from their lists then allocates nothing, so a free cannot
// stop half-way for lack of memory.
std::vector<std::shared_ptr<DspBackend>> backendsListingContexts();
// Drops a freed context from whichever of those backends lists it.
void removeBackendContext(const std::vector<std::shared_ptr<DspBackend>>& backends, uint64_t context);

// Custom config entries to init options: 0, 4004 or 4010 with the message.
Ume_ErrorHandle_t readBackendConfig(const UmeBackend_Config_t** config, BackendInitOptions& options,
                                    Ume_ErrorReportingConfig_t& errorReporting);

// Run by the lifecycle: a backend handle is written only with a result of 0.
Ume_ErrorHandle_t backendInitializeInternal(Ume_LogHandle_t logger, const UmeBackend_Config_t** config,
                                            Ume_BackendHandle_t* backend, bool otherClients);
Ume_ErrorHandle_t backendTerminateInternal(Ume_BackendHandle_t backend, bool lastClient);

namespace api {

Ume_ErrorHandle_t backendCreate(Ume_LogHandle_t logger, const UmeBackend_Config_t** config,
                                Ume_BackendHandle_t* backend);
Ume_ErrorHandle_t backendFree(Ume_BackendHandle_t backend);
Ume_ErrorHandle_t backendSetConfig(Ume_BackendHandle_t backend, const UmeBackend_Config_t** config);
Ume_ErrorHandle_t backendGetSupportedOperations(Ume_BackendHandle_t backend, uint32_t* numOperations,
                                                const UmeBackend_OperationName_t** operations);
Ume_ErrorHandle_t backendRegisterOpPackage(Ume_BackendHandle_t backend, const char* packagePath,
                                           const char* interfaceProvider, const char* target);
// Counted; 4011 for an unknown backend, else the op validation dispatch's
// verdict.
Ume_ErrorHandle_t backendValidateOpConfig(Ume_BackendHandle_t backend, Ume_OpConfig_t opConfig);

}  // namespace api

}  // namespace ume::dsp

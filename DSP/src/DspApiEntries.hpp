// The DSP backend's interface-table entries that answer without a backend:
// capabilities, versions, build id and the fixed slots.
#pragma once

#include "api/UmeInterface.h"

namespace ume::dsp::api {

Ume_ErrorHandle_t propertyHasCapability(UmeProperty_Key_t key);
Ume_ErrorHandle_t backendGetApiVersion(Ume_ApiVersion_t* apiVersion);
Ume_ErrorHandle_t backendGetBuildId(const char** buildId);
Ume_ErrorHandle_t memRegister(Ume_ContextHandle_t context, const Ume_MemDescriptor_t* memDescriptors,
                              uint32_t numDescriptors, Ume_MemHandle_t* memHandles);

}  // namespace ume::dsp::api

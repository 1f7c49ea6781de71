// Interface slots 35 and 36: registration of shared-buffer slices. A
// registration is accepted only for a block the RPC library handed out,
// with the slice inside it.
#pragma once

#include <cstdint>

#include "api/UmeInterface.h"

namespace ume::moxsim {

Ume_ErrorHandle_t memRegister(Ume_ContextHandle_t context, const Ume_MemDescriptor_t* descriptors, uint32_t count,
                              Ume_MemHandle_t* memHandles);
Ume_ErrorHandle_t memDeregister(const Ume_MemHandle_t* memHandles, uint32_t count);

// Where a registered slice lies: the block's descriptor, its size and the
// slice's offset. False for a handle that is not registered.
bool findRegistration(Ume_MemHandle_t handle, int* fd, uint64_t* blockSize, uint64_t* offset);

// Registrations still held; forgotten by forgetRegistrations.
uint32_t registeredMemory();
void forgetRegistrations();

}  // namespace ume::moxsim

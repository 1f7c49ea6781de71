// An allocator of the runner's input and output tensor data, handed out by a
// backend extension (getBufferAllocator). The operations that return a
// status return 0 on success and 1 on failure.
#pragma once

#include <cstdint>

#include "api/UmeInterface.h"
#include "api/UmeTensor.h"

namespace ume::tools::iotensor {

class IBufferAlloc {
public:
  virtual ~IBufferAlloc() = default;

  // The context the tensors are registered with and the backend's table.
  virtual int32_t initialize(Ume_ContextHandle_t context, const UME_INTERFACE_VER_TYPE* backendInterface) = 0;
  // Where the data of a tensor placed by allocateTensorBuffers lies; null
  // for a tensor the allocator does not know.
  virtual void* getBuffer(Ume_Tensor_t* tensor) = 0;
  // Places the data of `count` tensors and registers it with the backend.
  virtual int32_t allocateTensorBuffers(Ume_Tensor_t* tensors, uint32_t count) = 0;
  // Deregisters the tensors and releases their data.
  virtual int32_t freeTensorBuffers(Ume_Tensor_t* tensors, uint32_t count) = 0;
};

}  // namespace ume::tools::iotensor

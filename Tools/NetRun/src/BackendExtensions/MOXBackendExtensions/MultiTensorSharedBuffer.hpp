// The buffer allocator the accelerator extension hands the runner when its
// configuration asks for shared buffers: the data of several tensors placed
// back to back in one block of memory shared with the signal processor,
// each tensor's slice registered with the backend.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/interfaces/NetRun/IBufferAlloc.hpp"

namespace ume::mox {

class MultiTensorSharedBuffer : public tools::iotensor::IBufferAlloc {
public:
  // Arguments of shbuf_alloc: the RPC library's system heap, uncached.
  static constexpr int kSharedHeapId = 25;
  static constexpr uint32_t kSharedHeapFlags = 1;

  MultiTensorSharedBuffer();
  ~MultiTensorSharedBuffer() override;
  MultiTensorSharedBuffer(const MultiTensorSharedBuffer&) = delete;
  MultiTensorSharedBuffer& operator=(const MultiTensorSharedBuffer&) = delete;

  int32_t initialize(Ume_ContextHandle_t context, const UME_INTERFACE_VER_TYPE* backendInterface) override;
  void* getBuffer(Ume_Tensor_t* tensor) override;
  // All or nothing: when a tensor cannot be placed, the tensors placed
  // before it are deregistered and given back their memory type and
  // buffer, and the block is released.
  int32_t allocateTensorBuffers(Ume_Tensor_t* tensors, uint32_t count) override;
  // Each of the count tensors is deregistered and forgotten; a block goes
  // back to the RPC library with its last tensor.
  int32_t freeTensorBuffers(Ume_Tensor_t* tensors, uint32_t count) override;

  // The RPC library's file name with the RPC driver's directory, or the
  // bare name (found by the loader's search) when there is no directory.
  static std::string rpcLibraryPath();

private:
  using ShbufAllocFn = void* (*)(int heapId, uint32_t flags, uint32_t size);
  using ShbufFreeFn = void (*)(void* address);
  using ShbufToFdFn = int (*)(void* address);

  // The data size of a tensor, false after a message when it has none or
  // it does not fit 32 bits.
  bool calculateDataSize(const Ume_Tensor_t& tensor, uint64_t* size) const;
  bool getTensorDataSizes(const Ume_Tensor_t* tensors, uint32_t count, std::vector<uint64_t>* sizes,
                          uint64_t* total) const;
  int32_t freeOne(Ume_Tensor_t* tensor);

  void* m_rpcLibrary = nullptr;
  ShbufAllocFn m_shbufAlloc = nullptr;
  ShbufFreeFn m_shbufFree = nullptr;
  ShbufToFdFn m_shbufToFd = nullptr;
  const UME_INTERFACE_VER_TYPE* m_interface = nullptr;
  Ume_ContextHandle_t m_context = 0;

  struct Placement {
    void* block;  // the allocation holding the tensor's data
    void* data;
  };
  std::unordered_map<void*, std::unordered_set<Ume_Tensor_t*>> m_allocations;
  std::unordered_map<Ume_Tensor_t*, Placement> m_placements;
  std::map<uint32_t, uint32_t> m_elementSizes;  // Ume_DataType_t code to bytes
};

}  // namespace ume::mox

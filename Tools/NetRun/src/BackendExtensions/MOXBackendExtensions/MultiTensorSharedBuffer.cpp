/*
 * Places several tensors in one shared memory block. It sizes each tensor from its data type and
 * dimensions, allocates one block from the RPC library for the total, and registers each tensor
 * with the backend as custom memory at its running offset in the block. initialize must run first,
 * to load the library and bind the three shbuf functions. m_placements maps each tensor to its
 * block and data pointer, and m_allocations maps each block to the tensors still in it; freeing a
 * block's last tensor frees the block. A failed registration undoes every earlier one of the same
 * call.
 */
#include "Tools/NetRun/src/BackendExtensions/MOXBackendExtensions/MultiTensorSharedBuffer.hpp"

#include <cstddef>
#include <limits>

#include "DSP/src/ModulePath.hpp"
#include "DSP/src/RpcDriverDirectory.hpp"
#include "Tools/NetRun/src/BackendExtensions/ExtensionLog.hpp"
#include "common/DynamicLoading.hpp"

namespace ume::mox {

namespace {

using tools::netrun::extensionLog;

// The block size is passed as 32 bits (blockSize), so each tensor's size and the running total are
// both kept at or below this.
constexpr uint64_t kMaxSharedBytes = std::numeric_limits<uint32_t>::max();

// The custom memory information of one registration: which block, and
// where in it the tensor's data starts.
struct SharedBufferInfo {
  // Always kSharedBufferInfoType in this file.
  uint32_t type;
  // The size of the whole block, not of this tensor.
  uint64_t size;
  // The file descriptor that shbuf_to_fd returned for the block.
  int32_t fd;
  // Byte offset of this tensor's data from the start of the block.
  uint64_t offset;
};
// The asserts fix the layout, including 4 bytes of padding after type, because the record is
// passed to the backend by pointer through customInfo.
static_assert(sizeof(SharedBufferInfo) == 32 && offsetof(SharedBufferInfo, fd) == 16 &&
                  offsetof(SharedBufferInfo, offset) == 24,
              "shared buffer information layout");
constexpr uint32_t kSharedBufferInfoType = 1;

// What a tensor held before it was placed, so that a failed allocation can
// give it back.
struct SavedTensor {
  Ume_Tensor_t* tensor;
  Ume_TensorMemType_t memType;
  Ume_ClientBuffer_t clientBuf;  // the larger member of the union
};

// Puts both fields back. clientBuf is the larger union member, so copying it back also overwrites
// the memHandle written in its bytes.
void restore(const SavedTensor& saved) {
  saved.tensor->v1.memType = saved.memType;
  saved.tensor->v1.clientBuf = saved.clientBuf;
}

}  // namespace

// Maps a data-type code to its element size in bytes; calculateDataSize rejects any code not
// listed here.
MultiTensorSharedBuffer::MultiTensorSharedBuffer()
    : m_elementSizes{{0x008, 1}, {0x016, 2}, {0x032, 4}, {0x064, 8}, {0x108, 1}, {0x116, 2},
                     {0x132, 4}, {0x164, 8}, {0x216, 2}, {0x232, 4}, {0x264, 8}, {0x308, 1},
                     {0x316, 2}, {0x332, 4}, {0x408, 1}, {0x416, 2}, {0x432, 4}, {0x508, 1}} {}

MultiTensorSharedBuffer::~MultiTensorSharedBuffer() {
  if (m_rpcLibrary != nullptr) dl::dlclose(m_rpcLibrary);
}

std::string MultiTensorSharedBuffer::rpcLibraryPath() {
  // Without a driver directory the bare name lets the loader find the copy
  // the process already uses; "/" alone would name the root directory.
  return dsp::joinDirectory(dsp::getCachedRpcDriverDirectory(), dsp::kRpcLibraryName);
}

// Returns 0 on success and 1 on failure. The context and interface are stored on every call, but
// the library is loaded only once; the symbols are bound again on each call.
int32_t MultiTensorSharedBuffer::initialize(Ume_ContextHandle_t context,
                                            const UME_INTERFACE_VER_TYPE* backendInterface) {
  m_context = context;
  m_interface = backendInterface;
  if (m_rpcLibrary == nullptr) {
    // DL_NOW resolves the library's symbols at load time, and DL_LOCAL keeps them out of the
    // global symbol scope.
    m_rpcLibrary = dl::dlopen(rpcLibraryPath().c_str(), dl::DL_NOW | dl::DL_LOCAL);
    if (m_rpcLibrary == nullptr) {
      extensionLog(UME_LOG_LEVEL_ERROR, "Unable to load backend. dlerror(): %s", dl::dlerror());
      return 1;
    }
  }
  m_shbufAlloc = reinterpret_cast<ShbufAllocFn>(dl::dlsym(m_rpcLibrary, "shbuf_alloc"));
  m_shbufFree = reinterpret_cast<ShbufFreeFn>(dl::dlsym(m_rpcLibrary, "shbuf_free"));
  m_shbufToFd = reinterpret_cast<ShbufToFdFn>(dl::dlsym(m_rpcLibrary, "shbuf_to_fd"));
  // The library stays loaded after this failure, and a later initialize reuses it.
  if (m_shbufAlloc == nullptr || m_shbufFree == nullptr || m_shbufToFd == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Unable to access symbols in libzdsprpc. dlerror(): %s", dl::dlerror());
    return 1;
  }
  return 0;
}

// Returns the start of the tensor's data, block plus offset, or null for a null tensor or one this
// object has not placed.
void* MultiTensorSharedBuffer::getBuffer(Ume_Tensor_t* tensor) {
  if (tensor == nullptr) {
    extensionLog(UME_LOG_LEVEL_WARN, "getBuffer: received a null pointer to a tensor");
    return nullptr;
  }
  auto it = m_placements.find(tensor);
  if (it == m_placements.end()) {
    extensionLog(UME_LOG_LEVEL_WARN, "getBuffer: tensor not found");
    return nullptr;
  }
  return it->second.data;
}

bool MultiTensorSharedBuffer::calculateDataSize(const Ume_Tensor_t& tensor, uint64_t* size) const {
  // Only version-1 tensors with dimensions can be sized.
  if (tensor.version != UME_TENSOR_VERSION_1 || tensor.v1.dimensions == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "MultiTensorSharedBuffer:Input dimensions is nullptr");
    return false;
  }
  // A rank of zero is rejected, not sized as one element.
  if (tensor.v1.rank == 0) {
    extensionLog(UME_LOG_LEVEL_ERROR, "dims.size() is zero");
    return false;
  }
  // For example, a code mapped to 4 with dimensions {2, 3} gives 4*2*3 = 24 bytes. A zero
  // dimension gives 0 and passes.
  auto element = m_elementSizes.find(static_cast<uint32_t>(tensor.v1.dataType));
  if (element == m_elementSizes.end()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Invalid ume data type %d provided", static_cast<int>(tensor.v1.dataType));
    return false;
  }
  // In 64 bits, stopping at the first product past 32 bits: a wrapped size
  // would give a block smaller than the data the backend writes.
  uint64_t bytes = element->second;
  for (uint32_t i = 0; i < tensor.v1.rank; ++i) {
    bytes *= tensor.v1.dimensions[i];
    if (bytes > kMaxSharedBytes) return false;
  }
  *size = bytes;
  return true;
}

bool MultiTensorSharedBuffer::getTensorDataSizes(const Ume_Tensor_t* tensors, uint32_t count,
                                                 std::vector<uint64_t>* sizes, uint64_t* total) const {
  *total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t size = 0;
    // Written as size > max - total rather than total + size > max so that the check cannot
    // overflow itself. For example, with total = max-10, a size of 20 fails.
    if (!calculateDataSize(tensors[i], &size) || size > kMaxSharedBytes - *total) {
      extensionLog(UME_LOG_LEVEL_ERROR, "Error in getting the data size for tensor with index = %d",
                   static_cast<int>(i));
      return false;
    }
    extensionLog(UME_LOG_LEVEL_DEBUG, "Tensor data size for tensor %u is %u", i, static_cast<uint32_t>(size));
    // Appended, not replaced: sizes[i] must line up with tensors[i] for the offset walk, so the
    // caller passes an empty vector.
    sizes->push_back(size);
    *total += size;
  }
  extensionLog(UME_LOG_LEVEL_DEBUG, "Total size of the shared buffer required: %u bytes",
               static_cast<uint32_t>(*total));
  return true;
}

// Returns 0 on success and 1 on failure; on failure each tensor is left as it was. Sizes are
// checked before the initialisation state.
int32_t MultiTensorSharedBuffer::allocateTensorBuffers(Ume_Tensor_t* tensors, uint32_t count) {
  if (tensors == nullptr || count == 0) {
    extensionLog(UME_LOG_LEVEL_ERROR, "allocateTensorBuffers: no tensors given");
    return 1;
  }
  std::vector<uint64_t> sizes;
  uint64_t total = 0;
  if (!getTensorDataSizes(tensors, count, &sizes, &total)) return 1;
  if (m_rpcLibrary == nullptr || m_interface == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "MultiTensorSharedBuffer object is not initialized");
    return 1;
  }
  if (m_shbufAlloc == nullptr || m_shbufToFd == nullptr || m_shbufFree == nullptr ||
      m_interface->memRegister == nullptr || m_interface->memDeregister == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "shbuf function pointers are null");
    return 1;
  }
  // The cast is exact, because getTensorDataSizes kept the total at or below kMaxSharedBytes.
  const uint32_t blockSize = static_cast<uint32_t>(total);
  void* block = m_shbufAlloc(kSharedHeapId, kSharedHeapFlags, blockSize);
  if (block == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "shbuf_alloc failure for size: %u bytes", blockSize);
    return 1;
  }
  // On -1 the block is freed at once, since nothing has been registered against it yet.
  const int fd = m_shbufToFd(block);
  if (fd == -1) {
    extensionLog(UME_LOG_LEVEL_ERROR, "shbuf_to_fd failure for size: %u bytes and for rpc mem pointer %p", blockSize,
                 block);
    m_shbufFree(block);
    return 1;
  }
  extensionLog(UME_LOG_LEVEL_DEBUG, "Successfully allocated shared buffer of size: %u with fd %d", blockSize, fd);

  // The tensors registered so far, in order, for undoing them if a later registration fails.
  std::vector<SavedTensor> placed;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Ume_Tensor_t& tensor = tensors[i];
    const SavedTensor saved{&tensor, tensor.v1.memType, tensor.v1.clientBuf};
    // Every registration gets the same total size and fd, and only the offset differs. For
    // example, tensors of 24 and 8 bytes get offsets 0 and 24 in a 32-byte block.
    SharedBufferInfo info{kSharedBufferInfoType, total, fd, offset};
    Ume_MemDescriptor_t descriptor{};
    descriptor.memShape = {tensor.v1.rank, tensor.v1.dimensions, nullptr};
    descriptor.dataType = tensor.v1.dataType;
    descriptor.memType = UME_MEM_TYPE_CUSTOM;
    descriptor.customInfo = &info;
    // The tensor is switched to a handle before registering; on failure, restore puts back its old
    // memType and buffer.
    tensor.v1.memType = UME_TENSORMEMTYPE_MEMHANDLE;
    tensor.v1.memHandle = nullptr;
    Ume_MemHandle_t handle = nullptr;
    if (m_interface->memRegister(m_context, &descriptor, 1, &handle) != UME_SUCCESS) {
      extensionLog(UME_LOG_LEVEL_ERROR, "Failure to register ion memory with the backend");
      restore(saved);
      // Undone in reverse order: each earlier tensor is deregistered, dropped from m_placements
      // and given back its saved fields.
      for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        if (m_interface->memDeregister(&it->tensor->v1.memHandle, 1) != UME_SUCCESS) {
          extensionLog(UME_LOG_LEVEL_ERROR, "Failed to deregister ion memory with the backend");
        }
        m_placements.erase(it->tensor);
        restore(*it);
      }
      // Drops the tensor set that earlier iterations built for this block, then frees the block
      // itself.
      m_allocations.erase(block);
      m_shbufFree(block);
      return 1;
    }
    tensor.v1.memHandle = handle;
    placed.push_back(saved);
    // The first tensor creates the block's set.
    m_allocations[block].insert(&tensor);
    m_placements[&tensor] = Placement{block, static_cast<uint8_t*>(block) + offset};
    offset += sizes[i];
  }
  return 0;
}

int32_t MultiTensorSharedBuffer::freeOne(Ume_Tensor_t* tensor) {
  if (tensor == nullptr) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Received nullptr for tensor");
    return 1;
  }
  // Only a tensor this allocator placed holds a handle of its own to give
  // back.
  auto placement = m_placements.find(tensor);
  if (placement == m_placements.end()) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Tensor not found");
    return 1;
  }
  // On failure the tensor stays placed and its block is kept.
  if (m_interface->memDeregister(&tensor->v1.memHandle, 1) != UME_SUCCESS) {
    extensionLog(UME_LOG_LEVEL_ERROR, "Failed to deregister ion memory with the backend");
    return 1;
  }
  void* block = placement->second.block;
  m_placements.erase(placement);
  auto allocation = m_allocations.find(block);
  if (allocation != m_allocations.end()) {
    allocation->second.erase(tensor);
    // The block is freed only with the last tensor still placed in it.
    if (allocation->second.empty()) {
      m_shbufFree(block);
      m_allocations.erase(allocation);
    }
  }
  return 0;
}

int32_t MultiTensorSharedBuffer::freeTensorBuffers(Ume_Tensor_t* tensors, uint32_t count) {
  // A null array returns 1 through freeOne's null-tensor error.
  if (tensors == nullptr) return freeOne(nullptr);
  int32_t result = 0;
  // Continues past a failure so that every tensor is tried; the result is 1 if any of them failed.
  for (uint32_t i = 0; i < count; ++i) result = freeOne(&tensors[i]) != 0 ? 1 : result;
  return result;
}

}  // namespace ume::mox

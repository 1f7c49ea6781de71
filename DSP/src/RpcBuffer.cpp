#include "DSP/src/RpcBuffer.hpp"

#include <optional>

#include "DSP/src/StubLoader.hpp"

namespace ume::dsp {

void* allocateRpcMemory(uint32_t size) {
  if (size == 0) return nullptr;
  const std::optional<StubFunctions> stub = stubFunctions();
  return stub ? stub->memory.rpcMemoryAlloc(size) : nullptr;
}

void releaseRpcMemory(void* block) {
  if (block == nullptr) return;
  if (const std::optional<StubFunctions> stub = stubFunctions()) stub->memory.rpcMemoryFree(block);
}

}  // namespace ume::dsp

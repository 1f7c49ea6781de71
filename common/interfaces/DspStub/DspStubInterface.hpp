// What the DSP stub library offers the DSP backend: the transport interface,
// the settings it is created from and the function tables its exports fill.
// The backend calls the transport by slot, so the order of the virtual
// operations is part of the contract.
#pragma once

#include <cstdint>
#include <string>

#include "common/rpcstub/MemAllocFuncs.hpp"
#include "common/rpcstub/StubLog.hpp"

namespace ume {

struct DspTransportSettings {
  std::string uri;
  std::string alternateUri;  // tried first when not empty
  uint32_t signedPd = 1;     // 0: switch the session to an unsigned domain first
  uint32_t domainId = 0;     // 0 means the first signal-processor domain (3)
};

// Transport results: 0 done, 4 the signal processor crashed, 7 the connection
// was reset, 8 the stub refused (tearing down, or a failure of its own);
// any other value is a transport error.
enum : uint32_t {
  kTransportOk = 0,
  kTransportCrashed = 4,
  kTransportReset = 7,
  kTransportStubFailure = 8,
  kTransportError = 0xFFFFFFFF
};

class IDspTransport {
public:
  // Slot 0: one remote call with the three buffers (any may be absent with
  // size 0); the skeleton status is valid after a result of 0.
  virtual uint32_t run(const void* input, uint32_t inputSize, void* inout, uint32_t inoutSize, void* output,
                       uint32_t outputSize, uint32_t* skeletonStatus, uint64_t* microseconds) = 0;
  // Slots 1 to 4 hold the accelerator transport's DMA operations in its own
  // interface; the DSP backend never calls them, this stub refuses them.
  virtual uint32_t reservedSlot1() = 0;
  virtual uint32_t reservedSlot2() = 0;
  virtual uint32_t reservedSlot3() = 0;
  virtual uint32_t reservedSlot4() = 0;
  // Slot 5: the remote handle, opening a session when none is open.
  virtual uint32_t getHandle(uint64_t* handle) = 0;
  // Slot 6: closes the session; 0, or 4 for a session that was already broken.
  virtual uint32_t teardown() = 0;
  virtual ~IDspTransport() = default;
};

using CreateTransportFn = IDspTransport* (*)(const DspTransportSettings* settings);

// Filled by stubLoadTransportFuncs; only createInstance is used.
struct TransportFuncs {
  CreateTransportFn createInstance;
  void* unused1;
  void* unused2;
};

using rpcstub::GetLogCallbackFn;
using rpcstub::GetLogLevelFn;

}  // namespace ume

// The transport the accelerator stub hands the tensor-accelerator backend:
// one session with the accelerator's skeleton on the signal processor. The
// backend calls it by slot, so the order of the virtual operations and the
// in-memory form of the settings are part of the contract.
#pragma once

#include <cstdint>
#include <string>

namespace ume {

struct DspTransportSettings {
  std::string uri;
  std::string alternateUri;  // tried first when not empty
  uint32_t signedPd = 0;     // 0: switch the session to an unsigned protection domain first
  uint32_t domainId = 0;     // 0 means the first signal-processor domain (3)
};

// Transport results: 0 done; 1, 2, 7, 9, 10 and 0xFFFFFFFF from the RPC
// status; 5 refused while a teardown runs.
enum : uint32_t {
  kTransportOk = 0,
  kTransportBadArgument = 1,
  kTransportTearingDown = 5,
  kTransportError = 0xFFFFFFFF
};

// Called by callAsync with its user data and the skeleton's "res".
using TransportCallback = void (*)(void* userData, int32_t skeletonResult);

class IDspTransport {
public:
  // "transport_run": inputs travel in, inouts and outputs in and out. The
  // call time (microseconds) is reported when callTime is not null.
  virtual uint32_t run(const void* inputs, uint32_t inputsLength, void* inouts, uint32_t inoutsLength, void* outputs,
                       uint32_t outputsLength, int32_t* skeletonResult, uint64_t* callTime) = 0;
  // Maps one DMA handle into the accelerator's address space.
  virtual uint32_t sharedBuffer(uint8_t op, int32_t fd, uint32_t offset, uint32_t size, uint32_t* moxVa,
                                int32_t* skeletonResult) = 0;
  virtual uint32_t cleanDmaHandles(uint8_t op, uint32_t fd, uint32_t offset, uint32_t size, uint32_t moxVa,
                                   int32_t* skeletonResult) = 0;
  virtual uint32_t executeDmaHandles(const int32_t* buffers, uint32_t count, int32_t* skeletonResult,
                                     uint64_t* callTime) = 0;
  virtual uint32_t executeFasterIpcStartPolling(uint32_t fd, uint64_t queueId, int32_t* skeletonResult,
                                                uint64_t* callTime) = 0;
  // "transport_run" without timing, then callback(userData, res) on this
  // thread once the remote call has run (res is -1 when it failed).
  virtual uint32_t callAsync(TransportCallback callback, void* userData, const void* inputs, uint32_t inputsLength,
                             void* inouts, uint32_t inoutsLength, void* outputs, uint32_t outputsLength) = 0;
  // The remote handle, opening the session when none is open.
  virtual uint32_t getHandle(uint64_t* handle) = 0;
  // Waits for the calls in flight, then closes the session.
  virtual uint32_t teardown() = 0;
  virtual ~IDspTransport() = default;
  virtual uint32_t config(const DspTransportSettings* settings) = 0;
  // Closes the session; the caller holds the transport's mutex.
  virtual uint32_t teardownLocked() = 0;
};

}  // namespace ume

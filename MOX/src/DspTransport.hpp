// The accelerator stub's transport: one session with the accelerator's
// skeleton, opened on the first call, over which any thread runs the
// skeleton's remote methods. Remote calls run with the mutex released, so
// calls overlap; a teardown waits until none is in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "MOX/src/DspConditionVariable.hpp"
#include "MOX/src/DspTransportInterface.hpp"
#include "common/DspMutex.hpp"

namespace ume {

class DspTransport final : public IDspTransport {
public:
  // Creates the mutex and the condition variable; texts empty, numbers 0.
  DspTransport();
  // Waits for the calls in flight, then closes an open session.
  ~DspTransport() override;
  DspTransport(const DspTransport&) = delete;
  DspTransport& operator=(const DspTransport&) = delete;

  uint32_t run(const void* inputs, uint32_t inputsLength, void* inouts, uint32_t inoutsLength, void* outputs,
               uint32_t outputsLength, int32_t* skeletonResult, uint64_t* callTime) override;
  uint32_t sharedBuffer(uint8_t op, int32_t fd, uint32_t offset, uint32_t size, uint32_t* moxVa,
                        int32_t* skeletonResult) override;
  uint32_t cleanDmaHandles(uint8_t op, uint32_t fd, uint32_t offset, uint32_t size, uint32_t moxVa,
                           int32_t* skeletonResult) override;
  uint32_t executeDmaHandles(const int32_t* buffers, uint32_t count, int32_t* skeletonResult,
                             uint64_t* callTime) override;
  uint32_t executeFasterIpcStartPolling(uint32_t fd, uint64_t queueId, int32_t* skeletonResult,
                                        uint64_t* callTime) override;
  uint32_t callAsync(TransportCallback callback, void* userData, const void* inputs, uint32_t inputsLength,
                     void* inouts, uint32_t inoutsLength, void* outputs, uint32_t outputsLength) override;
  uint32_t getHandle(uint64_t* handle) override;
  uint32_t teardown() override;
  uint32_t config(const DspTransportSettings* settings) override;
  uint32_t teardownLocked() override;

private:
  // One client function, run with the handle of the session the call opened.
  using RemoteCall = std::function<int(uint64_t remoteHandle)>;
  enum class CallPath { Sync, Async };

  uint32_t call(CallPath path, const RemoteCall& remote, uint64_t* callTime);
  // With m_mutex held.
  uint32_t openSession();
  uint32_t createUnsignedPd(uint32_t domain);
  uint32_t closeSession();
  // With m_mutex held: until no call is in flight. The last call to finish
  // signals while tearingDown is nonzero.
  void waitForCallsInFlight();

  DspMutex m_mutex;
  std::string uri;
  std::string alternateUri;
  uint32_t signedPd = 0;
  uint32_t domainId = 0;
  uint64_t remoteHandle = 0;  // 0 while no session is open
  bool mutexReady = false;
  moxstub::DspConditionVariable m_condition;
  bool conditionReady = false;
  int32_t userCnt = 0;      // remote calls in flight
  int32_t tearingDown = 0;  // teardowns in progress
};

// TransportFuncs::createInstance: a configured transport owned by the
// caller, or null (with the reason logged).
IDspTransport* createDspTransportInstance(const DspTransportSettings* settings);

}  // namespace ume

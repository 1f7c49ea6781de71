// One session with the DSP skeleton, opened on first use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/interfaces/DspStub/DspStubInterface.hpp"

namespace ume::dspstub {

class DspStubTransport final : public IDspTransport {
public:
  explicit DspStubTransport(const DspTransportSettings& settings);
  ~DspStubTransport() override;

  uint32_t run(const void* input, uint32_t inputSize, void* inout, uint32_t inoutSize, void* output,
               uint32_t outputSize, uint32_t* skeletonStatus, uint64_t* microseconds) override;
  uint32_t reservedSlot1() override;
  uint32_t reservedSlot2() override;
  uint32_t reservedSlot3() override;
  uint32_t reservedSlot4() override;
  uint32_t getHandle(uint64_t* handle) override;
  uint32_t teardown() override;

private:
  // Called with mutex_ held.
  uint32_t openSession();
  uint32_t requestUnsignedDomain(uint32_t domain);
  uint32_t closeSession();

  const DspTransportSettings settings_;
  std::mutex mutex_;
  std::condition_variable callsDone_;
  uint64_t remoteHandle_ = 0;
  uint32_t callsInFlight_ = 0;
  bool tearingDown_ = false;
};

// Transport result of a library status.
uint32_t mapRpcStatus(int status);

}  // namespace ume::dspstub

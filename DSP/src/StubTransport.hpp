// The stub's transport object as the backend holds it: shared by every
// sender for the length of its call, torn down by the platform, and deleted
// by the stub when the last reference goes.
#pragma once

#include <atomic>
#include <cstdint>

#include "DSP/src/RecordTransport.hpp"
#include "common/interfaces/DspStub/DspStubInterface.hpp"

namespace ume::dsp {

class StubTransport : public RecordTransport {
public:
  // Takes ownership of the stub's object.
  explicit StubTransport(IDspTransport* transport) : m_transport(transport) {}
  ~StubTransport() override;
  StubTransport(const StubTransport&) = delete;
  StubTransport& operator=(const StubTransport&) = delete;

  uint32_t run(const void* input, uint32_t inputSize, void* inOut, uint32_t inOutSize, void* output,
               uint32_t outputSize, uint32_t* skelStatus, uint64_t* durationMicros) override;
  uint32_t getHandle(uint64_t* handle);
  // Closes the session; waits for calls in flight and refuses later ones.
  uint32_t teardown();
  // True once a call met a crash of the signal processor or a reset
  // connection, until a teardown closes that session: every later call on
  // it would meet the same.
  bool sessionLost() const { return m_sessionLost.load(); }

private:
  IDspTransport* const m_transport;
  std::atomic<bool> m_sessionLost{false};
};

}  // namespace ume::dsp

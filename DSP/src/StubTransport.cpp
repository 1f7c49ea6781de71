#include "DSP/src/StubTransport.hpp"

namespace ume::dsp {

// The stub's deleting destructor frees the object with the stub's own
// allocator.
StubTransport::~StubTransport() { delete m_transport; }

uint32_t StubTransport::run(const void* input, uint32_t inputSize, void* inOut, uint32_t inOutSize, void* output,
                            uint32_t outputSize, uint32_t* skelStatus, uint64_t* durationMicros) {
  const uint32_t result =
      m_transport->run(input, inputSize, inOut, inOutSize, output, outputSize, skelStatus, durationMicros);
  if (crashedOrReset(result)) m_sessionLost = true;
  return result;
}

uint32_t StubTransport::getHandle(uint64_t* handle) { return m_transport->getHandle(handle); }

uint32_t StubTransport::teardown() {
  const uint32_t result = m_transport->teardown();
  // 0 and "crashed" both mean the session is closed; the next call opens a new one.
  if (result == kTransportOk || result == kTransportCrashed) m_sessionLost = false;
  return result;
}

}  // namespace ume::dsp

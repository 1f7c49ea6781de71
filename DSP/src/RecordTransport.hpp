// How a flat-data record reaches the skeleton: one run call on the
// platform's current transport. The platform layer installs the transport
// that the stub library created; each sender takes its own reference right
// before its call, so taking the platform down never frees a transport
// under a call in flight.
#pragma once

#include <cstdint>
#include <memory>

namespace ume::dsp {

// Transport results of a run call.
enum : uint32_t {
  kTransportOk = 0,
  kTransportCrashed = 4,  // the signal processor crashed
  kTransportReset = 7,    // the connection was reset
  kTransportStubFailure = 8,
};

// The skeleton status word is preset by the sender; it counts only after a
// transport result of kTransportOk.
constexpr uint32_t kSkelStatusPreset = 0x7FFFFFFF;

// The outcome of one request: true when the call was made and the skeleton
// answered 0.
inline bool succeeded(uint32_t sent, uint32_t skelStatus) { return sent == kTransportOk && skelStatus == 0; }
inline bool crashedOrReset(uint32_t sent) { return sent == kTransportCrashed || sent == kTransportReset; }

class RecordTransport {
public:
  virtual ~RecordTransport() = default;
  // One remote call: the skeleton reads the input record, reads and writes
  // the in-out buffer, writes the output buffer (any may be absent with size
  // 0) and stores its own status word. durationMicros may be null.
  virtual uint32_t run(const void* input, uint32_t inputSize, void* inOut, uint32_t inOutSize, void* output,
                       uint32_t outputSize, uint32_t* skelStatus, uint64_t* durationMicros) = 0;
};

// The current transport, or null when no backend has brought one up.
std::shared_ptr<RecordTransport> currentRecordTransport();

// Replaces the current transport (null takes it away) and returns the one
// it replaced, so the caller decides what becomes of it.
std::shared_ptr<RecordTransport> installRecordTransport(std::shared_ptr<RecordTransport> transport);

}  // namespace ume::dsp

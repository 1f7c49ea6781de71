// The three records that speak to the skeleton about the backend as a whole
// (backend init 11, op package 12, backend terminate 13) and the platform
// steps around them: bringing the platform up for a backend and taking it
// down after the last one.
#pragma once

#include <cstdint>

namespace ume::dsp {

// Built from a backend's custom config entries; all zero by default.
struct BackendInitOptions {
  uint8_t option0 = 0;
  uint8_t option1 = 0;
  uint8_t pdSession = 0;  // 0 unsigned PD session, non-zero signed
  uint32_t dspArch = 0;   // 0 (not given), 21, 22, 24, 25 or 29
};

enum class BackendControlKind : uint32_t { Init = 0, OpPackage = 1, Terminate = 2 };

// 0 with the size of an init (16) or terminate (8) record, -1 otherwise.
int32_t buildBackendControlMessageSize(BackendControlKind kind, uint32_t* size);
// 0, or -1 (nothing written) for a null buffer, a short buffer, missing
// options or another kind.
int32_t buildBackendControlMessage(BackendControlKind kind, const BackendInitOptions* options, uint32_t bufferSize,
                                   void* buffer);

// Op-package record: one string entry each for path and provider, and one
// for the target when given. -1 for another kind or a size beyond a u32.
int32_t opPackageRequestSize(BackendControlKind kind, const char* path, const char* provider, const char* target,
                             uint32_t* size);
int32_t writeOpPackageRequest(BackendControlKind kind, uint32_t size, const char* path, const char* provider,
                              const char* target, void* buffer);

// Internal results of the senders (the API entries map them).
enum : uint32_t {
  kBackendSkelError = 4,  // the skeleton or the transport refused
  kBackendCommsLost = 6,  // the signal processor crashed or the connection was reset
};

// Brings the platform up for one more backend and sends its init record:
// 0, 1006, 1002, 4000, kBackendSkelError, kBackendCommsLost or the code of
// telling the skeleton the log level. The transport made by the first
// backend is reused while the platform is up.
uint32_t umeBackendInit(const BackendInitOptions& options);

// Sends one op-package record: 0, 4000, 4005 or 4007.
uint32_t umeBackendRegisterOpPackage(const char* path, const char* provider, const char* target);

// After the last backend: the terminate record, RPC memory off, the
// transport torn down and released. 0, 1002 (RPC memory would not switch
// off) or 4002 (teardown failed); in both failures the transport stays.
uint32_t umeBackendTerminate();

// Takes the platform down after a backend that failed to start when no
// other backend is up: what the start switched on is switched off again.
void takeDownAfterFailedStart() noexcept;

}  // namespace ume::dsp

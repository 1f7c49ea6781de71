// Whether backends or a stub transport are live. The process-wide objects
// that hold the stub's objects (its transport, RPC memory, its module) or
// that a call in flight on the signal processor comes back to are destroyed
// at unload or exit only when neither is (common/ExitSafeStatic.hpp).
#pragma once

#include <cstdint>

namespace ume::dsp {

// Kept by the backend lifecycle and the platform.
void noteLiveBackends(uint32_t count);
void noteTransportInstalled(bool installed);

bool remoteSideLive();

// The in-use test for ExitSafeStatic.
template <typename T>
bool whileRemoteSideLive(const T&) {
  return remoteSideLive();
}

}  // namespace ume::dsp

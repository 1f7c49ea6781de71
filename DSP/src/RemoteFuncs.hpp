// Functions bound from the stub library that the rest of the process may
// read: setRemoteRpcControl is exported as a variable under its own name,
// null until a stub that provides it has been loaded.
#pragma once

#include <cstdint>

extern "C" {

// (value, option, remote handle) -> status.
typedef uint32_t (*UmeDsp_SetRemoteRpcControlFn_t)(uint32_t value, uint32_t option, uint64_t remoteHandle);

extern __attribute__((visibility("default"))) UmeDsp_SetRemoteRpcControlFn_t setRemoteRpcControl;
}

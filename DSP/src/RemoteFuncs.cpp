/*
 * Defines the exported setRemoteRpcControl pointer, starting out null.
 */
#include "DSP/src/RemoteFuncs.hpp"

extern "C" {
__attribute__((visibility("default"))) UmeDsp_SetRemoteRpcControlFn_t setRemoteRpcControl = nullptr;
}

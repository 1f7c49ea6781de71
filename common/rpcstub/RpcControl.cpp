/*
 * Turns the stub's RPC control export into one latency request on the remote handle and maps its
 * status to the result codes the backends know.
 */
#include "common/rpcstub/RpcControl.hpp"

#include "common/interfaces/DspRpc/zdsprpc.h"
#include "common/rpcstub/StubLog.hpp"

namespace ume::rpcstub {
namespace {

// Result codes the backends know: UME_COMMON_ERROR_SYSTEM_COMMUNICATION for a
// reset connection, an unsupported option, a failed RPC control.
constexpr uint32_t kCommunicationError = 1007;
constexpr uint32_t kUnsupportedOption = 13002;
constexpr uint32_t kRpcControlFailed = 13006;
constexpr uint32_t kOptionLatency = 1;
constexpr uint32_t kOptionAccepted = 3;

}  // namespace

uint32_t setRemoteRpcControl(uint32_t latency, uint32_t option, uint64_t remoteHandle) {
  // Option 3 answers 0 without any RPC call.
  if (option == kOptionAccepted) return 0;
  if (option != kOptionLatency) {
    stubLog(kLogError, "UmeDsp <E> RPC remote control latency invalid enabling option: %lu\n",
            static_cast<unsigned long>(option));
    return kUnsupportedOption;
  }
  // Sent as two 32-bit words (8 bytes), with the latency second.
  uint32_t request[2] = {1, latency};
  const int status = xhandle64_control(remoteHandle, XRPC_CONTROL_LATENCY, request, sizeof(request));
  if (status == XRPC_SUCCESS) return 0;
  stubLog(kLogError, "UmeDsp <E> Failed to set RPC %s. error code %d\n\n", "control latency", status);
  // Only XRPC_ECONNRESET maps to 1007; every other failing status becomes 13006.
  return status == XRPC_ECONNRESET ? kCommunicationError : kRpcControlFailed;
}

}  // namespace ume::rpcstub

// The RPC latency control of the stub libraries' setRemoteRpcControl export.
#pragma once

#include <cstdint>

namespace ume::rpcstub {

// Option 1 sets the remote handle's latency: 0, 1007
// (UME_COMMON_ERROR_SYSTEM_COMMUNICATION) for a reset connection, 13006 for
// another failure. Option 3 is accepted without a call; any other 13002.
uint32_t setRemoteRpcControl(uint32_t latency, uint32_t option, uint64_t remoteHandle);

}  // namespace ume::rpcstub

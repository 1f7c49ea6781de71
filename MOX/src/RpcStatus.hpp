// How an RPC library status becomes a transport result.
#pragma once

#include <cstdint>

namespace ume::moxstub {

// Only the low 10 bits of status count: 0 -> 0, 2 -> 2, 6 -> 9,
// 13/39/44/104/114 -> 7, 14 -> 1, 67 -> 10; anything else is logged as
// unknown and gives kTransportError.
uint32_t mapRpcStatus(int status);

}  // namespace ume::moxstub

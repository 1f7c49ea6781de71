// Whether a signal-processor domain can run sessions in an unsigned
// protection domain, asked of the RPC library with its retry rule.
#pragma once

#include <cstdint>
#include <functional>

namespace ume::moxstub {

// Runs call; while its status says "busy, try again" (44, 114, 512), waits
// 10 ms and runs it again, giving up 90 s after the first attempt. Returns
// the last status.
int rpcCallWithRetry(const std::function<int()>& call);

// The capability word of XRPC_GET_DSP_INFO for domain: nonzero when unsigned
// protection domains are supported, 0 also when the query failed.
uint32_t checkUnsignedPdSupport(uint32_t domain);

// The UnsignedPDSupportedFuncs member.
bool isUnsignedPdSupported(int32_t domain);

}  // namespace ume::moxstub

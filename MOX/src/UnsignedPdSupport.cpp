/*
 * Asks the RPC library whether a domain supports unsigned protection domains, repeating the query
 * while the library answers busy; a failed query counts as unsupported.
 */
#include "MOX/src/UnsignedPdSupport.hpp"

#include <chrono>
#include <thread>

#include "common/interfaces/DspRpc/zdsprpc.h"
#include "common/rpcstub/StubLog.hpp"

namespace ume::moxstub {

using rpcstub::kLogError;
using rpcstub::stubLog;

namespace {

// Statuses with which the RPC library asks to be called again.
bool isBusy(int status) { return status == 44 || status == 114 || status == 512; }

constexpr std::chrono::milliseconds kRetryLimit{90000};
constexpr std::chrono::milliseconds kRetryPause{10};
// Attribute of XRPC_GET_DSP_INFO that asks about unsigned protection domains.
constexpr uint32_t kUnsignedPdAttribute = 1;

}  // namespace

int rpcCallWithRetry(const std::function<int()>& call) {
  const auto start = std::chrono::steady_clock::now();
  int status = call();
  while (isBusy(status)) {
    // The limit is checked only after a busy answer, so a slow call can run past 90 s before the
    // loop stops, and the last busy status is returned.
    if (std::chrono::steady_clock::now() - start >= kRetryLimit) {
      stubLog(kLogError, "UmeDsp <E> Remcall call retry timeout! (over %u ms)\n\n",
              static_cast<unsigned>(kRetryLimit.count()));
      break;
    }
    std::this_thread::sleep_for(kRetryPause);
    status = call();
  }
  return status;
}

uint32_t checkUnsignedPdSupport(uint32_t domain) {
  // The library writes the capability into the third word: for domain 3 the query goes out as {3,
  // 1, 0} and comes back with a nonzero last word when supported.
  uint32_t query[3] = {domain, kUnsignedPdAttribute, 0};
  const int status = rpcCallWithRetry([&query] { return xhandle_control(XRPC_GET_DSP_INFO, query, sizeof(query)); });
  return status == XRPC_SUCCESS ? query[2] : 0;
}

bool isUnsignedPdSupported(int32_t domain) {
  if (checkUnsignedPdSupport(static_cast<uint32_t>(domain)) != 0) return true;
  stubLog(kLogError, "UmeDsp <E> createUnsignedPD unsigned PD or XRPC_GET_DSP_INFO not supported by MOX\n");
  return false;
}

}  // namespace ume::moxstub

#include "MOX/src/RpcStatus.hpp"

#include "MOX/src/DspTransportInterface.hpp"
#include "common/rpcstub/StubLog.hpp"

namespace ume::moxstub {

uint32_t mapRpcStatus(int status) {
  // The upper bits carry where the status came from, not what it means.
  const uint32_t code = static_cast<uint32_t>(status) & 0x3FFu;
  switch (code) {
    case 0: return kTransportOk;
    case 2: return 2;
    case 6: return 9;
    case 13:
    case 39:
    case 44:
    case 104:
    case 114: return 7;
    case 14: return kTransportBadArgument;
    case 67: return 10;
    default:
      rpcstub::stubLog(rpcstub::kLogError, "UmeDsp <E> IDspTransport: Unknown rpc status 0x%08x\n", code);
      return kTransportError;
  }
}

}  // namespace ume::moxstub

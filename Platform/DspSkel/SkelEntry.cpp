// The skeleton's entry: sessions, the domain they share, and the run method.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "Platform/DspRpc/SkeletonAbi.h"
#include "Platform/DspSimControl/DspSimHooks.h"
#include "Platform/DspSkel/DspSkelRemote.h"
#include "Platform/DspSkel/DspSkelStatus.h"
#include "Platform/DspSkel/SkelDomain.hpp"

#define DSP_SKEL_EXPORT __attribute__((visibility("default")))

namespace ume::dspskel {
namespace {

struct Sessions {
  std::mutex mutex;
  std::shared_ptr<SkelDomain> domain;
  std::map<uint64_t, std::shared_ptr<SkelDomain>> open;
  uint64_t nextHandle = 1;
};

// Never destroyed: the skeleton runs on the signal processor, whose state
// is not the host process's to tear down at exit. Graphs of sessions a
// process leaves open stay as they are (a CPU graph freed then would call
// into libUmeCpu.so after its own statics are gone).
Sessions& sessions() {
  static Sessions* const instance = new Sessions;
  return *instance;
}

// The host may have asked for a message: the error report of a finalize or
// deinit response, or the message area of an execute request.
void leaveMessage(const RunBuffers& buffers, const std::string& message) {
  if (message.empty() || buffers.input.size() < kHeaderSize) return;
  const uint32_t tag = buffers.input.u32(4, "tag");
  size_t flagOffset, markOffset, textOffset, textSize;
  if (tag == kTagGraph || tag == kTagGraphDeinit) {
    flagOffset = kReportOffset + 8;
    markOffset = kReportOffset + 12;
    textOffset = kReportOffset + 16;
    textSize = kReportMessageSize;
  } else if (tag == kTagExecute) {
    flagOffset = kExecuteReportingFlagOffset;
    markOffset = kExecuteMessageFlagOffset;
    textOffset = kExecuteMessageOffset;
    textSize = kReportMessageSize;
  } else {
    return;
  }
  const MutableView reply = buffers.inout;
  if (reply.size() < textOffset + textSize || reply.view().u32(flagOffset, "reporting flag") != 1) return;
  const size_t length = std::min(message.size(), textSize - 1);
  reply.put(textOffset, message.data(), length);
  const char nul = '\0';
  reply.put(textOffset + length, &nul, 1);
  reply.putU32(markOffset, 1);
}

int openSession(xrpc_arg* args) {
  if (args[1].buf.len != sizeof(uint32_t) || args[2].buf.len != sizeof(uint64_t)) return XRPC_EBADPARM;
  uint32_t domainId;
  std::memcpy(&domainId, args[1].buf.ptr, sizeof(domainId));
  Sessions& all = sessions();
  std::lock_guard<std::mutex> lock(all.mutex);
  // A domain id not seen before is a fresh protection domain: the old state goes.
  if (!all.domain || all.domain->id != domainId) all.domain = std::make_shared<SkelDomain>(domainId);
  const uint64_t handle = all.nextHandle++;
  all.open[handle] = all.domain;
  std::memcpy(args[2].buf.ptr, &handle, sizeof(handle));
  return XRPC_SUCCESS;
}

int closeSession(uint64_t handle) {
  std::shared_ptr<SkelDomain> last;
  {
    Sessions& all = sessions();
    std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.open.find(handle);
    if (it == all.open.end()) return XRPC_EBADPARM;
    last = std::move(it->second);
    all.open.erase(it);
    for (const auto& [other, domain] : all.open) {
      if (domain == last) return XRPC_SUCCESS;
    }
    // The domain's last session: its graphs and backend go now, while the
    // libraries they use are certainly loaded.
    if (all.domain == last) all.domain.reset();
  }
  return XRPC_SUCCESS;
}

int run(uint64_t handle, xrpc_arg* args) {
  std::shared_ptr<SkelDomain> domain;
  {
    Sessions& all = sessions();
    std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.open.find(handle);
    if (it == all.open.end()) return XRPC_EBADPARM;
    domain = it->second;
  }
  if (args[DSP_SKEL_RUN_ARG_SIZES].buf.len != 3 * sizeof(uint32_t) ||
      args[DSP_SKEL_RUN_ARG_STATUS].buf.len != sizeof(uint32_t)) {
    return XRPC_EBADPARM;
  }
  const RunBuffers buffers{
      ByteView(args[DSP_SKEL_RUN_ARG_INPUT].buf.ptr, args[DSP_SKEL_RUN_ARG_INPUT].buf.len),
      MutableView(args[DSP_SKEL_RUN_ARG_INOUT_OUT].buf.ptr, args[DSP_SKEL_RUN_ARG_INOUT_OUT].buf.len),
      MutableView(args[DSP_SKEL_RUN_ARG_OUTPUT].buf.ptr, args[DSP_SKEL_RUN_ARG_OUTPUT].buf.len)};

  std::string message;
  uint32_t status;
  char forced[kReportMessageSize];
  if (DspSim_takeSkeletonFault(&status, forced, sizeof(forced))) {
    try {
      message = forced;
    } catch (const std::bad_alloc&) {
      // The forced status answers without its message.
    }
  } else {
    status = handleRequest(*domain, buffers, &message);
  }
  if (status != DSP_SKEL_OK) {
    try {
      leaveMessage(buffers, message);
    } catch (const MalformedRecord&) {
      // A reply buffer too small for the message: the status alone answers.
    }
    DspSim_noteSkeletonMessage(message.c_str());
  }
  std::memcpy(args[DSP_SKEL_RUN_ARG_STATUS].buf.ptr, &status, sizeof(status));
  return XRPC_SUCCESS;
}

}  // namespace

std::shared_ptr<IBackendRunner> SkelDomain::backendRunner(std::string* message) {
  if (!backend) {
    backend = DspSim_getExecuteMode() == DSPSIM_EXECUTE_SCRIPTED ? createScriptedBackend() : createCpuBackend(message);
  }
  return backend;
}

}  // namespace ume::dspskel

extern "C" DSP_SKEL_EXPORT int ume_skel_handle_invoke(uint64_t handle, uint32_t scalars, xrpc_arg* args) {
  using namespace ume::dspskel;
  const uint32_t method = XRPC_SCALARS_METHOD(scalars);
  if (method == XRPC_METHOD_OPEN) {
    if (scalars != XRPC_SCALARS(XRPC_METHOD_OPEN, 2, 1, 0)) return XRPC_EBADPARM;
    // A session that cannot be set up is not opened.
    try {
      return openSession(args);
    } catch (const std::bad_alloc&) {
      return XRPC_ENOMEM;
    }
  }
  if (method == XRPC_METHOD_CLOSE) return closeSession(handle);
  if (scalars != DSP_SKEL_RUN_SCALARS) return XRPC_EBADPARM;
  return run(handle, args);
}

// The C surface of the simulated RPC client library.
#include "Platform/DspRpc/zdsprpc.h"

#include <fcntl.h>

#include "Platform/DspRpc/Domains.hpp"
#include "Platform/DspRpc/SharedMemory.hpp"
#include "Platform/DspSimControl/SimState.hpp"

using ume::dspsim::Domains;
using ume::dspsim::SharedMemory;
using ume::dspsim::SimState;

extern "C" {

int xhandle64_open(const char* uri, uint64_t* handle) { return Domains::instance().open(uri, handle); }

int xhandle64_close(uint64_t handle) { return Domains::instance().close(handle); }

int xhandle64_invoke(uint64_t handle, uint32_t scalars, xrpc_arg* args) {
  return Domains::instance().invoke(handle, scalars, args);
}

int xhandle64_control(uint64_t handle, uint32_t request, void* data, uint32_t length) {
  return Domains::instance().control(handle, request, data, length);
}

int xhandle_control(uint32_t request, void* data, uint32_t length) {
  if (request != XRPC_GET_DSP_INFO || data == nullptr || length != 12) return XRPC_EBADPARM;
  auto* words = static_cast<uint32_t*>(data);
  words[2] = SimState::instance().unsignedPdSupported() ? 1 : 0;
  return XRPC_SUCCESS;
}

int xsession_control(uint32_t request, void* data, uint32_t length) {
  if (data == nullptr) return XRPC_EBADPARM;
  const auto* words = static_cast<const uint32_t*>(data);
  if (request == XRPC_SESSION_UNSIGNED_PD && length == 8) {
    if (words[1] == 0) return XRPC_SUCCESS;
    if (!SimState::instance().unsignedPdSupported()) return XRPC_EBADPARM;
    return SimState::instance().requestUnsignedPd(words[0]);
  }
  // Thread parameters have no effect on a simulated domain; a well-formed request is accepted.
  if (request == XRPC_SESSION_THREAD_PARAMS && length == 12) return XRPC_SUCCESS;
  return XRPC_EBADPARM;
}

int xregister_dma_handle(int fd, uint32_t size) {
  if (size == 0 || fcntl(fd, F_GETFD) < 0) return XRPC_EBADPARM;
  return XRPC_SUCCESS;
}

// Host and simulated signal processor share one address space, so a buffer
// needs no mapping; the registration is accepted as it comes.
void xregister_buf_attr(void* address, uint32_t size, int fd, int attribute) {}

void* shbuf_alloc(int heapId, uint32_t flags, uint32_t size) { return SharedMemory::instance().allocate(size); }

void shbuf_free(void* address) { SharedMemory::instance().release(address); }

int shbuf_to_fd(void* address) { return SharedMemory::instance().fileDescriptor(address); }

}  // extern "C"

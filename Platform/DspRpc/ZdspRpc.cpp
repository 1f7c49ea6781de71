// The C surface of the simulated RPC client library. Every entry is written
// to the simulator's call journal, so tests see exactly what a caller asked.
#include "common/interfaces/DspRpc/zdsprpc.h"

#include <fcntl.h>

#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>

#include "Platform/DspRpc/Domains.hpp"
#include "Platform/DspRpc/SharedMemory.hpp"
#include "Platform/DspSimControl/SimState.hpp"

using ume::dspsim::Domains;
using ume::dspsim::SharedMemory;
using ume::dspsim::SimState;

namespace {

uint64_t addressWord(const void* address) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)); }

// Journals one call; returns result so an entry can end with it.
int journal(DspSim_CallKind_t kind, uint64_t handle, std::initializer_list<uint32_t> words, int result) {
  DspSim_Call_t call{};
  call.kind = kind;
  call.handle = handle;
  size_t i = 0;
  for (uint32_t word : words) call.words[i++] = word;
  call.result = result;
  SimState::instance().journalCall(call);
  return result;
}

// A control request's request code, first two data words (0 where data is
// null or shorter) and length.
int journalControl(DspSim_CallKind_t kind, uint64_t handle, uint32_t request, const void* data, uint32_t length,
                   int result) {
  uint32_t head[2] = {0, 0};
  if (data != nullptr) std::memcpy(head, data, length < sizeof(head) ? length : sizeof(head));
  return journal(kind, handle, {request, head[0], head[1], length}, result);
}

// The status a call fault makes this entry answer instead of its own work.
std::optional<int> forcedStatus(DspSim_CallKind_t kind) {
  const std::optional<DspSim_CallFault_t> fault = SimState::instance().takeCallFault(kind, DSPSIM_ANY_METHOD);
  if (!fault) return std::nullopt;
  return fault->status;
}

int invoke(uint64_t handle, uint32_t scalars, xrpc_arg* args) {
  SimState& state = SimState::instance();
  const uint32_t method = XRPC_SCALARS_METHOD(scalars);
  state.holdInvoke(method);
  const std::optional<DspSim_CallFault_t> fault = state.takeCallFault(DSPSIM_CALL_HANDLE_INVOKE, method);
  if (fault && fault->action == DSPSIM_CALL_STATUS) return fault->status;
  if (fault) state.armSkeletonResult(fault->status);
  const int status = Domains::instance().invoke(handle, scalars, args);
  // Dropped when the call never reached the skeleton.
  if (fault) state.takeSkeletonFault();
  return status;
}

// Runs one entry of this C library: a failed allocation inside it answers
// XRPC_ENOMEM, as any status of the library reaches the caller, instead of
// unwinding into a caller that cannot catch it.
template <typename Body>
int answered(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return XRPC_ENOMEM;
  }
}

int dspInfo(uint32_t request, void* data, uint32_t length) {
  if (request != XRPC_GET_DSP_INFO || data == nullptr || length != 12) return XRPC_EBADPARM;
  auto* words = static_cast<uint32_t*>(data);
  words[2] = SimState::instance().unsignedPdSupported() ? 1 : 0;
  return XRPC_SUCCESS;
}

int sessionControl(uint32_t request, void* data, uint32_t length) {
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

}  // namespace

extern "C" {

int xhandle64_open(const char* uri, uint64_t* handle) {
  if (const std::optional<int> forced = forcedStatus(DSPSIM_CALL_HANDLE_OPEN)) {
    return journal(DSPSIM_CALL_HANDLE_OPEN, 0, {}, *forced);
  }
  // An open that runs out of memory hands out no handle: Domains::open
  // closes what it had opened before it throws.
  const int status = answered([&] { return Domains::instance().open(uri, handle); });
  return journal(DSPSIM_CALL_HANDLE_OPEN, status == XRPC_SUCCESS ? *handle : 0, {}, status);
}

int xhandle64_close(uint64_t handle) {
  const int status = Domains::instance().close(handle);
  return journal(DSPSIM_CALL_HANDLE_CLOSE, handle, {}, forcedStatus(DSPSIM_CALL_HANDLE_CLOSE).value_or(status));
}

int xhandle64_invoke(uint64_t handle, uint32_t scalars, xrpc_arg* args) {
  return journal(DSPSIM_CALL_HANDLE_INVOKE, handle, {scalars}, answered([&] { return invoke(handle, scalars, args); }));
}

int xhandle64_control(uint64_t handle, uint32_t request, void* data, uint32_t length) {
  return journalControl(DSPSIM_CALL_HANDLE_CONTROL, handle, request, data, length,
                        answered([&] { return Domains::instance().control(handle, request, data, length); }));
}

int xhandle_control(uint32_t request, void* data, uint32_t length) {
  const std::optional<int> forced = forcedStatus(DSPSIM_CALL_CONTROL);
  return journalControl(DSPSIM_CALL_CONTROL, 0, request, data, length,
                        forced ? *forced : dspInfo(request, data, length));
}

int xsession_control(uint32_t request, void* data, uint32_t length) {
  const std::optional<int> forced = forcedStatus(DSPSIM_CALL_SESSION_CONTROL);
  return journalControl(DSPSIM_CALL_SESSION_CONTROL, 0, request, data, length,
                        forced ? *forced : answered([&] { return sessionControl(request, data, length); }));
}

int xregister_dma_handle(int fd, uint32_t size) {
  const std::optional<int> forced = forcedStatus(DSPSIM_CALL_REGISTER_DMA_HANDLE);
  const int status = forced ? *forced : size == 0 || fcntl(fd, F_GETFD) < 0 ? XRPC_EBADPARM : XRPC_SUCCESS;
  return journal(DSPSIM_CALL_REGISTER_DMA_HANDLE, 0, {static_cast<uint32_t>(fd), size}, status);
}

// Host and simulated signal processor share one address space, so a buffer
// needs no mapping; the registration is accepted as it comes.
void xregister_buf_attr(void* address, uint32_t size, int fd, int attribute) {
  journal(DSPSIM_CALL_REGISTER_BUF_ATTR, addressWord(address),
          {size, static_cast<uint32_t>(fd), static_cast<uint32_t>(attribute)}, 0);
}

void* shbuf_alloc(int heapId, uint32_t flags, uint32_t size) {
  void* address = SharedMemory::instance().allocate(size);
  journal(DSPSIM_CALL_SHBUF_ALLOC, addressWord(address), {static_cast<uint32_t>(heapId), flags, size}, 0);
  return address;
}

void shbuf_free(void* address) {
  SharedMemory::instance().release(address);
  journal(DSPSIM_CALL_SHBUF_FREE, addressWord(address), {}, 0);
}

int shbuf_to_fd(void* address) {
  return journal(DSPSIM_CALL_SHBUF_TO_FD, addressWord(address), {}, SharedMemory::instance().fileDescriptor(address));
}

}  // extern "C"

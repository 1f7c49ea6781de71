// The simulated tensor-accelerator skeleton: sessions, the transport
// configuration, runs and the DMA handles a session has mapped. A run hands
// the inouts back unchanged and writes the inputs over the start of the
// outputs, so a host can see which bytes travelled where.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/DspRpc/SkeletonAbi.h"
#include "Platform/DspSimControl/DspSimHooks.h"
#include "Platform/MoxSkel/MoxSkelRemote.h"

#define MOX_SKEL_EXPORT __attribute__((visibility("default")))

namespace {

// The accelerator address given to one mapped {fd, offset}.
struct Mapping {
  uint32_t moxVa;
};

// One open session. Its mutex guards config, mappings and nextVa. Callers hold it through a
// shared_ptr, so a close that runs during a call keeps the object alive until that call ends.
struct Session {
  std::mutex mutex;
  std::vector<uint8_t> config;
  std::map<std::pair<int32_t, uint32_t>, Mapping> mappings;  // by {fd, offset}
  // Advances by MOX_SKEL_VA_STRIDE for each new mapping and never goes back, even after cleans or
  // teardown: 0x40000000, then 0x40100000, and so on.
  uint32_t nextVa = MOX_SKEL_FIRST_VA;

  // True when any mapping uses this fd, whatever its offset; the caller holds mutex.
  bool maps(int32_t fd) const {
    return std::any_of(mappings.begin(), mappings.end(), [fd](const auto& entry) { return entry.first.first == fd; });
  }
};

// Handles start at 1 and are never reused, so 0 never names a session.
struct Sessions {
  std::mutex mutex;
  std::map<uint64_t, std::shared_ptr<Session>> open;
  uint64_t nextHandle = 1;
};

Sessions& sessions() {
  static Sessions instance;
  return instance;
}

// Holds the registry lock only for the lookup; the method then runs under the session's own lock.
std::shared_ptr<Session> find(uint64_t handle) {
  Sessions& all = sessions();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto it = all.open.find(handle);
  return it == all.open.end() ? nullptr : it->second;
}

// The buffer must be exactly `length` bytes, and it needs a pointer unless it is empty.
bool sized(const xrpc_arg& arg, size_t length) { return arg.buf.len == length && (length == 0 || arg.buf.ptr); }

// memcpy reads at any alignment; the caller has already checked the buffer's size with sized.
template <typename T>
T read(const xrpc_arg& arg, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(arg.buf.ptr) + offset, sizeof(value));
  return value;
}

template <typename T>
void write(const xrpc_arg& arg, size_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(arg.buf.ptr) + offset, &value, sizeof(value));
}

// The simulator may force this call's answer; otherwise the method's own.
int32_t answer(int32_t own) {
  uint32_t status;
  char message[256];
  return DspSim_takeSkeletonFault(&status, message, sizeof(message)) ? static_cast<int32_t>(status) : own;
}

// The new handle goes into args[2] as 8 bytes; the handle passed to the call plays no part here.
int openSession(xrpc_arg* args) {
  if (!sized(args[2], sizeof(uint64_t))) return XRPC_EBADPARM;
  Sessions& all = sessions();
  std::lock_guard<std::mutex> lock(all.mutex);
  const uint64_t handle = all.nextHandle++;
  all.open[handle] = std::make_shared<Session>();
  write(args[2], 0, handle);
  return XRPC_SUCCESS;
}

// Erasing drops the registry's reference; an unknown handle is EBADPARM.
int closeSession(uint64_t handle) {
  Sessions& all = sessions();
  std::lock_guard<std::mutex> lock(all.mutex);
  return all.open.erase(handle) == 1 ? XRPC_SUCCESS : XRPC_EBADPARM;
}

// Returns EBADPARM only for malformed arguments. The method's own result goes into "res" in
// args[2], while the transport answers XRPC_SUCCESS.
int config(Session& session, xrpc_arg* args) {
  if (!sized(args[0], 8) || !sized(args[2], 4)) return XRPC_EBADPARM;
  const uint32_t inputs = read<uint32_t>(args[0], 0);
  const uint32_t outputs = read<uint32_t>(args[0], 4);
  // The two lengths in args[0] must match the real input and output buffers.
  if (!sized(args[1], inputs) || !sized(args[3], outputs)) return XRPC_EBADPARM;
  {
    std::lock_guard<std::mutex> lock(session.mutex);
    const auto* bytes = static_cast<const uint8_t*>(args[1].buf.ptr);
    session.config.assign(bytes, bytes + inputs);
  }
  if (outputs > 0) std::memset(args[3].buf.ptr, 0, outputs);
  write(args[2], 0, answer(MOX_SKEL_OK));
  return XRPC_SUCCESS;
}

// Drops every mapping but keeps the config and nextVa.
int teardown(Session& session, xrpc_arg* args) {
  if (!sized(args[0], 4)) return XRPC_EBADPARM;
  {
    std::lock_guard<std::mutex> lock(session.mutex);
    session.mappings.clear();
  }
  write(args[0], 0, answer(MOX_SKEL_OK));
  return XRPC_SUCCESS;
}

int run(xrpc_arg* args) {
  if (!sized(args[0], 20) || !sized(args[4], 4)) return XRPC_EBADPARM;
  const uint32_t inputs = read<uint32_t>(args[0], 0);
  const uint32_t inouts = read<uint32_t>(args[0], 4);
  const uint32_t outputs = read<uint32_t>(args[0], 12);
  // The layout repeats the inouts and outputs lengths at offsets 8 and 16; each copy must match
  // the first.
  if (read<uint32_t>(args[0], 8) != inouts || read<uint32_t>(args[0], 16) != outputs) return XRPC_EBADPARM;
  if (!sized(args[1], inputs) || !sized(args[2], inouts) || !sized(args[3], outputs) || !sized(args[5], inouts) ||
      !sized(args[6], outputs)) {
    return XRPC_EBADPARM;
  }
  // In and out entries may name the same host buffer: move, never copy.
  if (inouts > 0) std::memmove(args[5].buf.ptr, args[2].buf.ptr, inouts);
  if (outputs > 0) std::memmove(args[6].buf.ptr, args[3].buf.ptr, outputs);
  const uint32_t echoed = std::min(inputs, outputs);
  // Inputs overwrite the start of the outputs. With 3 input bytes and 5 output bytes, the result
  // is the 3 input bytes followed by the last 2 output bytes.
  if (echoed > 0) std::memmove(args[6].buf.ptr, args[1].buf.ptr, echoed);
  write(args[4], 0, answer(MOX_SKEL_OK));
  return XRPC_SUCCESS;
}

// Mapping the same {fd, offset} again returns its first address and does not advance nextVa.
int mapHandle(Session& session, xrpc_arg* args) {
  if (!sized(args[0], 1) || !sized(args[1], 8)) return XRPC_EBADPARM;
  const std::pair<int32_t, uint32_t> key{args[2].dma.fd, args[2].dma.offset};
  uint32_t moxVa;
  {
    std::lock_guard<std::mutex> lock(session.mutex);
    auto it = session.mappings.find(key);
    if (it == session.mappings.end()) {
      it = session.mappings.emplace(key, Mapping{session.nextVa}).first;
      session.nextVa += MOX_SKEL_VA_STRIDE;
    }
    moxVa = it->second.moxVa;
  }
  write(args[1], 0, moxVa);
  // The address is at offset 0 and res at offset 4 of the 8-byte out buffer.
  write(args[1], 4, answer(MOX_SKEL_OK));
  return XRPC_SUCCESS;
}

// Reads fd at offset 4, offset at 8 and moxVa at 16. The mapping is removed only when both its key
// and its address match. Otherwise res is MOX_SKEL_UNKNOWN_HANDLE, while the transport still
// succeeds.
int cleanHandle(Session& session, xrpc_arg* args) {
  if (!sized(args[0], 20) || !sized(args[1], 4)) return XRPC_EBADPARM;
  const std::pair<int32_t, uint32_t> key{read<int32_t>(args[0], 4), read<uint32_t>(args[0], 8)};
  const uint32_t moxVa = read<uint32_t>(args[0], 16);
  int32_t result = MOX_SKEL_UNKNOWN_HANDLE;
  {
    std::lock_guard<std::mutex> lock(session.mutex);
    auto it = session.mappings.find(key);
    if (it != session.mappings.end() && it->second.moxVa == moxVa) {
      session.mappings.erase(it);
      result = MOX_SKEL_OK;
    }
  }
  write(args[1], 0, answer(result));
  return XRPC_SUCCESS;
}

int executeHandles(Session& session, xrpc_arg* args) {
  if (!sized(args[0], 4) || !sized(args[2], 4)) return XRPC_EBADPARM;
  const uint32_t count = read<uint32_t>(args[0], 0);
  // The cast to size_t comes before the multiply, so a large count cannot wrap around the expected
  // length.
  if (!sized(args[1], static_cast<size_t>(count) * 4)) return XRPC_EBADPARM;
  int32_t result = MOX_SKEL_OK;
  {
    std::lock_guard<std::mutex> lock(session.mutex);
    // Every descriptor is checked; any single fd that is not mapped makes the result
    // MOX_SKEL_UNKNOWN_HANDLE.
    for (uint32_t i = 0; i < count; ++i) {
      if (!session.maps(read<int32_t>(args[1], i * 4))) result = MOX_SKEL_UNKNOWN_HANDLE;
    }
  }
  write(args[2], 0, answer(result));
  return XRPC_SUCCESS;
}

int startPolling(Session& session, xrpc_arg* args) {
  if (!sized(args[0], 16) || !sized(args[1], 4)) return XRPC_EBADPARM;
  // The fd is stored as u32 and reinterpreted as a signed value.
  const auto fd = static_cast<int32_t>(read<uint32_t>(args[0], 0));
  bool mapped;
  {
    std::lock_guard<std::mutex> lock(session.mutex);
    mapped = session.maps(fd);
  }
  write(args[1], 0, answer(mapped ? MOX_SKEL_OK : MOX_SKEL_UNKNOWN_HANDLE));
  return XRPC_SUCCESS;
}

}  // namespace

// Open and close are matched on their scalars before any session lookup. Every other method needs
// an open session, and unknown scalars are EBADPARM.
extern "C" MOX_SKEL_EXPORT int ume_mox_skel_handle_invoke(uint64_t handle, uint32_t scalars, xrpc_arg* args) {
  if (scalars == XRPC_SCALARS(XRPC_METHOD_OPEN, 2, 1, 0)) return openSession(args);
  if (scalars == XRPC_SCALARS(XRPC_METHOD_CLOSE, 0, 0, 0)) return closeSession(handle);
  const std::shared_ptr<Session> session = find(handle);
  if (!session) return XRPC_EBADPARM;
  switch (scalars) {
    case MOX_SKEL_CONFIG_SCALARS: return config(*session, args);
    case MOX_SKEL_TEARDOWN_SCALARS: return teardown(*session, args);
    case MOX_SKEL_RUN_SCALARS: return run(args);
    case MOX_SKEL_DMAHANDLES_SCALARS: return mapHandle(*session, args);
    case MOX_SKEL_CLEAN_DMAHANDLES_SCALARS: return cleanHandle(*session, args);
    case MOX_SKEL_EXECUTE_DMAHANDLES_SCALARS: return executeHandles(*session, args);
    case MOX_SKEL_POLLING_SCALARS: return startPolling(*session, args);
    default: return XRPC_EBADPARM;
  }
}

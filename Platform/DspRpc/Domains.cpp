#include "Platform/DspRpc/Domains.hpp"

#include <dlfcn.h>

#include <string>

#include "Platform/DspRpc/RpcUri.hpp"
#include "Platform/DspSimControl/SimState.hpp"

namespace ume::dspsim {
namespace {

// Skeletons named by a bare file name live beside this library: the
// simulated signal processor's library directory. The environment never
// chooses it.
std::string libraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

struct Domains::Session {
  std::shared_ptr<Domain> domain;
  void* library = nullptr;
  xrpc_skeleton_entry entry = nullptr;
  uint64_t skeletonHandle = 0;
  std::atomic<bool> broken{false};

  ~Session() {
    // Released with the last reference, so an invoke in flight keeps its
    // code; the skeleton itself stays loaded (opened RTLD_NODELETE).
    if (library != nullptr) dlclose(library);
  }
};

// Never destroyed, like the rest of the simulated signal processor: a
// process that exits with sessions open leaves them (and their skeletons)
// as they are instead of closing them under calls in flight.
Domains& Domains::instance() {
  static Domains* const domains = new Domains;
  return *domains;
}

int Domains::open(const char* text, uint64_t* handle) {
  SimState& state = SimState::instance();
  const std::string uriText = text != nullptr ? text : "";
  if (text == nullptr || handle == nullptr) {
    state.logOpen(uriText, XRPC_EBADPARM, false, 0);
    return XRPC_EBADPARM;
  }
  const std::optional<RpcUri> uri = parseRpcUri(uriText);
  if (!uri) {
    state.logOpen(uriText, XRPC_EBADPARM, false, 0);
    return XRPC_EBADPARM;
  }

  auto session = std::make_shared<Session>();
  const std::string path = uri->absolute ? uri->library : libraryDirectory() + uri->library;
  // A skeleton, once loaded, stays for the life of the process with the
  // state it keeps, which is never destroyed.
  session->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (session->library != nullptr) {
    session->entry = reinterpret_cast<xrpc_skeleton_entry>(dlsym(session->library, uri->entry.c_str()));
  }
  if (session->entry == nullptr) {
    state.logOpen(uriText, XRPC_ENOLIB, false, 0);
    return XRPC_ENOLIB;
  }

  const bool unsignedPd = state.unsignedPdRequested(domainNumber(uri->domain));
  uint64_t opened = 0;
  uint32_t domainId = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_ || current_->dead) {
      current_ = std::make_shared<Domain>();
      current_->id = nextDomainId_++;
    }
    domainId = current_->id;
    // The handle's entry is made before the skeleton opens its session, so
    // that no failure to make it leaves a session nobody can close.
    const auto slot = sessions_.try_emplace(nextHandle_).first;
    xrpc_arg args[3];
    args[0].buf = {const_cast<char*>(uriText.c_str()), uriText.size() + 1};
    args[1].buf = {&domainId, sizeof(domainId)};
    args[2].buf = {&session->skeletonHandle, sizeof(session->skeletonHandle)};
    int status = XRPC_EIO;
    try {
      status = session->entry(0, XRPC_SCALARS(XRPC_METHOD_OPEN, 2, 1, 0), args);
    } catch (...) {
      sessions_.erase(slot);
      throw;
    }
    if (status != XRPC_SUCCESS) {
      sessions_.erase(slot);
      if (current_->sessions == 0) current_.reset();
      state.logOpen(uriText, status, unsignedPd, 0);
      return status;
    }
    session->domain = current_;
    ++current_->sessions;
    slot->second = session;
    opened = nextHandle_++;
  }
  try {
    state.logOpen(uriText, XRPC_SUCCESS, unsignedPd, domainId);
  } catch (...) {
    // The caller never learns the handle: the session is closed again.
    close(opened);
    throw;
  }
  *handle = opened;
  return XRPC_SUCCESS;
}

std::shared_ptr<Domains::Session> Domains::find(uint64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(handle);
  return it == sessions_.end() ? nullptr : it->second;
}

int Domains::close(uint64_t handle) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(handle);
    if (it == sessions_.end()) {
      SimState::instance().logClose(handle, XRPC_EBADPARM);
      return XRPC_EBADPARM;
    }
    session = it->second;
    sessions_.erase(it);
    if (--session->domain->sessions == 0 && current_ == session->domain) current_.reset();
  }
  // The skeleton forgets the session also after a crash, so the state of a
  // dead domain goes with its last session; the caller still learns it died.
  xrpc_arg none[1];
  int status = session->entry(session->skeletonHandle, XRPC_SCALARS(XRPC_METHOD_CLOSE, 0, 0, 0), none);
  if (session->domain->dead) status = XRPC_EDEAD;
  SimState::instance().logClose(handle, status);
  return status;
}

int Domains::invoke(uint64_t handle, uint32_t scalars, xrpc_arg* args) {
  const std::shared_ptr<Session> session = find(handle);
  if (!session) return XRPC_EBADPARM;
  const uint32_t method = XRPC_SCALARS_METHOD(scalars);
  const uint32_t entries = XRPC_SCALARS_INPUTS(scalars) + XRPC_SCALARS_OUTPUTS(scalars) + XRPC_SCALARS_HANDLES(scalars);
  if (method == XRPC_METHOD_OPEN || method == XRPC_METHOD_CLOSE || (entries > 0 && args == nullptr)) {
    return XRPC_EBADPARM;
  }

  if (const std::optional<ArmedFault> fault = SimState::instance().takeInvokeFault()) {
    switch (fault->action) {
      case DSPSIM_FAULT_CRASH: session->domain->dead = true; break;
      case DSPSIM_FAULT_RESET: session->broken = true; break;
      default: return fault->status != 0 ? static_cast<int>(fault->status) : XRPC_EIO;
    }
  }
  if (session->domain->dead) return XRPC_EDEAD;
  if (session->broken) return XRPC_ECONNRESET;
  const int status = session->entry(session->skeletonHandle, scalars, args);
  // A crash while the call ran ends it as dead, whatever the skeleton said.
  return session->domain->dead ? XRPC_EDEAD : status;
}

int Domains::control(uint64_t handle, uint32_t request, void* data, uint32_t length) {
  const std::shared_ptr<Session> session = find(handle);
  if (!session || request != XRPC_CONTROL_LATENCY || data == nullptr || length != 8) return XRPC_EBADPARM;
  const auto* words = static_cast<const uint32_t*>(data);
  int status = session->domain->dead ? XRPC_EDEAD : XRPC_SUCCESS;
  if (const std::optional<int> failure = SimState::instance().takeHandleControlFailure()) status = *failure;
  // Latency has no meaning in one address space: the request is recorded
  // for the tests and a valid one accepted.
  SimState::instance().recordLatencyControl({handle, words[0], words[1], status});
  return status;
}

void Domains::crashCurrent() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_) current_->dead = true;
}

void Domains::endCurrent() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (current_) current_->dead = true;
  current_.reset();
}

}  // namespace ume::dspsim

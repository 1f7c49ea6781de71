// Sessions with skeleton libraries inside one simulated protection domain.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Platform/DspRpc/SkeletonAbi.h"

namespace ume::dspsim {

// One protection domain per process. A crash kills the domain: every invoke
// of its sessions answers XRPC_EDEAD until the session is closed. The domain
// also ends when its last session closes; the next open starts a fresh one,
// whose skeletons begin with empty state.
class Domains {
public:
  static Domains& instance();

  int open(const char* uri, uint64_t* handle);
  int close(uint64_t handle);
  int invoke(uint64_t handle, uint32_t scalars, xrpc_arg* args);
  int control(uint64_t handle, uint32_t request, void* data, uint32_t length);
  void crashCurrent();
  void endCurrent();

private:
  struct Domain {
    uint32_t id = 0;
    std::atomic<bool> dead{false};
    uint32_t sessions = 0;
  };
  struct Session;

  std::shared_ptr<Session> find(uint64_t handle);

  std::mutex mutex_;
  std::shared_ptr<Domain> current_;
  uint32_t nextDomainId_ = 1;
  uint64_t nextHandle_ = 1;
  std::unordered_map<uint64_t, std::shared_ptr<Session>> sessions_;
};

}  // namespace ume::dspsim

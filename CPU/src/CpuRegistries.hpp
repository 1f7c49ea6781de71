// The process-wide handle registries of the CPU backend. Each is built at
// library load in a fixed order (LibraryLoad.cpp) and destroyed at unload.
#pragma once

#include <memory>
#include <mutex>

#include "common/HandleRegistry.hpp"

namespace ume::ume_profile {
class UmeProfileGeneric;
}

namespace ume::cpu {

class CpuBackend;
class CpuContext;
class CpuGraph;

HandleRegistry<CpuContext>& contextRegistry();
HandleRegistry<CpuBackend>& backendRegistry();
HandleRegistry<CpuGraph>& graphRegistry();
HandleRegistry<ume_profile::UmeProfileGeneric>& profileRegistry();

// Guards every backend's list of context handles.
std::mutex& contextListMutex();

std::shared_ptr<CpuBackend> lookupBackend(uint64_t handle);
std::shared_ptr<CpuContext> lookupContext(uint64_t handle);
std::shared_ptr<CpuGraph> lookupGraph(uint64_t handle);
std::shared_ptr<ume_profile::UmeProfileGeneric> lookupProfile(uint64_t handle);

// Upper clamp of the proposal kernel's box width and height deltas: ln(62.5).
float proposalDeltaClamp();

}  // namespace ume::cpu

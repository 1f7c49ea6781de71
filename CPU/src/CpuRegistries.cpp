#include "CPU/src/CpuRegistries.hpp"

#include <cmath>

namespace ume::cpu {

HandleRegistry<CpuContext>& contextRegistry() {
  static HandleRegistry<CpuContext> registry;
  return registry;
}

std::mutex& contextListMutex() {
  static std::mutex mutex;
  return mutex;
}

HandleRegistry<CpuBackend>& backendRegistry() {
  static HandleRegistry<CpuBackend> registry;
  return registry;
}

HandleRegistry<CpuGraph>& graphRegistry() {
  static HandleRegistry<CpuGraph> registry;
  return registry;
}

float proposalDeltaClamp() {
  static const float clamp = std::log(62.5f);
  return clamp;
}

HandleRegistry<ume_profile::UmeProfileGeneric>& profileRegistry() {
  static HandleRegistry<ume_profile::UmeProfileGeneric> registry;
  return registry;
}

std::shared_ptr<CpuBackend> lookupBackend(uint64_t handle) { return backendRegistry().lookup(handle); }
std::shared_ptr<CpuContext> lookupContext(uint64_t handle) { return contextRegistry().lookup(handle); }
std::shared_ptr<CpuGraph> lookupGraph(uint64_t handle) { return graphRegistry().lookup(handle); }
std::shared_ptr<ume_profile::UmeProfileGeneric> lookupProfile(uint64_t handle) {
  return profileRegistry().lookup(handle);
}

}  // namespace ume::cpu

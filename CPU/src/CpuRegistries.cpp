#include "CPU/src/CpuRegistries.hpp"

#include <cmath>

#include "common/ExitSafeStatic.hpp"

namespace ume::cpu {

// Contexts and graphs the application has not freed when the library goes
// (a process that exits without freeing them) are left to the system: a
// graph or context and its tensors hold each other until their free, and
// freeing them then would run their destructors after the worker threads
// and libraries they use. Backends are released as usual, so an op package
// still registered on one is terminated.
HandleRegistry<CpuContext>& contextRegistry() {
  static ExitSafeStatic<HandleRegistry<CpuContext>> registry(&holdsObjects<HandleRegistry<CpuContext>>);
  return registry.get();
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
  static ExitSafeStatic<HandleRegistry<CpuGraph>> registry(&holdsObjects<HandleRegistry<CpuGraph>>);
  return registry.get();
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

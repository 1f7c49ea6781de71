/*
 * Keeps the process-wide map from op type name to node factory. A lookup is by exact name, and
 * registering an existing name is refused.
 */
#include "CPU/src/OpTypeRegistry.hpp"

#include <utility>
#include <vector>

#include "CPU/src/CpuBackend.hpp"

namespace ume::cpu {

OpRegistry& getOpRegistry() {
  static OpRegistry registry;
  return registry;
}

bool registerOp(OpRegistry& registry, std::string typeName, OpFactory factory) {
  return registry.emplace(std::move(typeName), std::move(factory)).second;
}

util::Return<OpFactory> getOpFactory(OpRegistry& registry, std::string typeName) {
  auto entry = registry.find(typeName);
  if (entry == registry.end()) return {UME_COMMON_ERROR_NOT_SUPPORTED};
  return {UME_SUCCESS, entry->second};
}

// Names come out in the map's iteration order, which is unsorted.
std::vector<std::string> builtinOpTypeNames() {
  std::vector<std::string> names;
  names.reserve(getOpRegistry().size());
  for (const auto& entry : getOpRegistry()) names.push_back(entry.first);
  return names;
}

}  // namespace ume::cpu

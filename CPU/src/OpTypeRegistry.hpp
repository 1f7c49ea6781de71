// The op-type registry of the built-in package: op type name to the
// factory that turns an op config into a ready node. The core owns it; the
// node layer fills it once while the library loads (registerBuiltinOps),
// read-only afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/Return.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

using NodeResult = util::Return<std::shared_ptr<IUmeNode>>;
using OpFactory = std::function<NodeResult(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph)>;
using OpRegistry = std::unordered_map<std::string, OpFactory>;

OpRegistry& getOpRegistry();

// False (registry unchanged) when the name is already registered.
bool registerOp(OpRegistry& registry, std::string typeName, OpFactory factory);

// UME_COMMON_ERROR_NOT_SUPPORTED with an empty factory for a name that is not registered (names
// match byte for byte).
util::Return<OpFactory> getOpFactory(OpRegistry& registry, std::string typeName);

}  // namespace ume::cpu

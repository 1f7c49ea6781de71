// Registration of the built-in op types' node factories into the core's
// op-type registry.
#pragma once

#include "CPU/src/OpTypeRegistry.hpp"

namespace ume::cpu {

// Registers the built-in op types in the library's registry; run once by
// the library's load.
void registerBuiltinOps();
// The same registrations into another registry.
void registerBuiltinOps(OpRegistry& registry);

}  // namespace ume::cpu

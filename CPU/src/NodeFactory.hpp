// Each graph's node factory: gets a node for an op config and numbers it.
#pragma once

#include <cstdint>
#include <memory>

#include "CPU/src/Return.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

class IUmeNode;

class NodeFactory {
public:
  util::Return<std::shared_ptr<IUmeNode>> getNode(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);
  uint64_t peekNextNodeId() const { return nextNodeId; }

private:
  uint64_t nextNodeId = 0;  // failed creations use up no id
};

}  // namespace ume::cpu

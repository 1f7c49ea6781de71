// The one factory template behind every built-in node class: builds the
// node, hands it its op config, validates, configures and checks the
// required parameters. A node that fails a step is destroyed here.
#pragma once

#include <memory>
#include <type_traits>

#include "CPU/nodes/UmeNode_Tflite.hpp"
#include "CPU/nodes/XnnPackNode.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/Return.hpp"
#include "api/UmeOpConfig.h"

namespace ume::cpu {

template <typename T>
util::Return<std::shared_ptr<IUmeNode>> createNode(Ume_OpConfig_t opConfig, Ume_GraphHandle_t graph) {
  static_assert(std::is_base_of_v<UmeNode_Tflite, T> || std::is_base_of_v<XnnPackNode, T>,
                "built-in nodes derive from UmeNode_Tflite or XnnPackNode");
  util::Return<std::shared_ptr<IUmeNode>> result;
  auto node = std::make_shared<T>();
  const Ume_ErrorHandle_t copyStatus = node->setOpConfig(opConfig, graph);
  node->setGraphHandle(graph);
  if constexpr (std::is_base_of_v<UmeNode_Tflite, T>) {
    // The adapter learns its graph and name even when the copy failed.
    if (TfliteAdapter* adapter = node->getAdapter()) adapter->setNodeInfo(graph, node->getName());
  }
  if (copyStatus != UME_SUCCESS) return {copyStatus};
  // Validation sees the caller's op config, not the node's copy.
  Ume_OpConfig_t validationCopy = opConfig;
  Ume_ErrorHandle_t status = node->validate(validationCopy);
  if (status != UME_SUCCESS) return {status};
  status = node->configure();
  if (status != UME_SUCCESS) return {status};
  status = node->checkRequiredParams();
  if (status != UME_SUCCESS) return {status};
  result.value = std::move(node);
  return result;
}

}  // namespace ume::cpu

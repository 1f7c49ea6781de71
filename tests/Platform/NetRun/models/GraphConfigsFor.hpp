// The configs the runner hands a model library for one graph name.
#pragma once

#include <cstring>

#include "Platform/NetRun/UmeModelLibrary.h"

namespace ume::test {

// The graph configs of the entry named graphName (the last one, if several
// are), or null when there is none.
inline const UmeGraph_Config_t** graphConfigsFor(const UmeModel_GraphConfigInfo_t** graphConfigs, uint32_t count,
                                                 const char* graphName) {
  const UmeGraph_Config_t** configs = nullptr;
  for (uint32_t i = 0; graphConfigs != nullptr && i < count; ++i) {
    if (graphConfigs[i] != nullptr && std::strcmp(graphConfigs[i]->graphName, graphName) == 0) {
      configs = graphConfigs[i]->graphConfigs;
    }
  }
  return configs;
}

}  // namespace ume::test

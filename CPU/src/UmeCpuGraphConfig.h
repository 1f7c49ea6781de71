/* The CPU backend's graph custom configuration, pointed to by a
 * UmeGraph_Config_t entry with option UME_GRAPH_CONFIG_OPTION_CUSTOM. */
#ifndef UME_CPU_GRAPH_CONFIG_H
#define UME_CPU_GRAPH_CONFIG_H

#include "api/UmeOpConfig.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mode 1 calls nodeCallback after every node has run and turns node fusion
 * off at finalize. */
#define UME_CPU_GRAPH_MODE_NODE_CALLBACK 1u

typedef Ume_ErrorHandle_t (*UmeCpuGraph_NodeCallback_t)(const Ume_OpConfig_t* opConfig, void* userData);

typedef struct {
  uint32_t mode;
  void* userData;
  UmeCpuGraph_NodeCallback_t nodeCallback;
} UmeCpuGraph_CustomConfig_t;

#ifdef __cplusplus
}
#endif

#endif

/* The DSP backend's custom graph config: the payload of a graph config
 * entry with option UME_GRAPH_CONFIG_OPTION_CUSTOM. */
#ifndef UME_DSP_GRAPH_CONFIG_H
#define UME_DSP_GRAPH_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  UME_DSP_GRAPH_CUSTOM_OPTION_VALUE_PAIR = 1, /* not taken by graphs; contexts carry it */
  UME_DSP_GRAPH_CUSTOM_OPTION_ENCODING = 2,   /* value 1 or 2 */
  UME_DSP_GRAPH_CUSTOM_OPTION_PRIORITY = 3    /* value 0, 100 or 200 */
} UmeDspGraph_CustomConfigOption_t;

typedef struct {
  uint32_t option; /* UmeDspGraph_CustomConfigOption_t */
  uint32_t value;
} UmeDspGraph_CustomConfig_t;

#ifdef __cplusplus
}
#endif

#endif

/* The DSP backend's custom context config: the payload of a context config
 * entry with option UME_CONTEXT_CONFIG_OPTION_CUSTOM. */
#ifndef UME_DSP_CONTEXT_CONFIG_H
#define UME_DSP_CONTEXT_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  UME_DSP_CONTEXT_CUSTOM_OPTION_VALUE_PAIR = 1, /* value: an option number; second: an f32 */
  UME_DSP_CONTEXT_CUSTOM_OPTION_ENCODING = 2    /* value only */
} UmeDspContext_CustomConfigOption_t;

typedef struct {
  uint32_t option; /* UmeDspContext_CustomConfigOption_t */
  uint32_t value;
  union {
    uint32_t secondValue;
    float floatValue;
  };
} UmeDspContext_CustomConfig_t;

#ifdef __cplusplus
}
#endif

#endif

/* The DSP backend's custom backend config: the payload of a backend config
 * entry with option UME_BACKEND_CONFIG_OPTION_CUSTOM. */
#ifndef UME_DSP_BACKEND_CONFIG_H
#define UME_DSP_BACKEND_CONFIG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  UME_DSP_BACKEND_CUSTOM_OPTION_0 = 0,          /* low byte forwarded to the skeleton */
  UME_DSP_BACKEND_CUSTOM_OPTION_1 = 1,          /* low byte forwarded to the skeleton */
  UME_DSP_BACKEND_CUSTOM_OPTION_PD_SESSION = 2, /* low byte: 0 unsigned PD session, else signed */
  UME_DSP_BACKEND_CUSTOM_OPTION_DSP_ARCH = 3    /* 0, 21, 22, 24, 25 or 29 */
} UmeDspBackend_CustomConfigOption_t;

typedef struct {
  uint32_t option; /* UmeDspBackend_CustomConfigOption_t */
  uint32_t value;
} UmeDspBackend_CustomConfig_t;

#ifdef __cplusplus
}
#endif

#endif

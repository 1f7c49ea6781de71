/* The SoC service library's C interface. */
#ifndef KV_SOC_SERVICE_UTILS_H
#define KV_SOC_SERVICE_UTILS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SOC_SERVICE_EXPORT __attribute__((visibility("default")))

/* Status codes of Soc_GetCapability. */
#define SOC_STATUS_OK 0u
#define SOC_STATUS_FAILED 1u
#define SOC_STATUS_BUFFER_TOO_SMALL 4u

SOC_SERVICE_EXPORT uint32_t Soc_GetAPIVersion(void);

/* Writes the answer of (category, subId) into buffer. On entry *size is the
 * buffer's length in bytes, on return the answer's length; status 4 means
 * the buffer was too small and *size holds the length needed. */
SOC_SERVICE_EXPORT uint32_t Soc_GetCapability(uint32_t category, uint32_t subId, void* buffer, uint64_t* size);

#ifdef __cplusplus
}
#endif

#endif

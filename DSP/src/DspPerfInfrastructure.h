/* The DSP backend's performance infrastructure as an application sees it:
 * deviceGetInfrastructure writes the address of a DspPerfInfrastructure
 * table. Statuses: 0 success; 13001 invalid argument; 13002 unsupported
 * option or thread count; 13003 transport or skeleton failure; 1007 the
 * connection was reset; any other non-zero value is the skeleton's own. */
#ifndef UME_DSP_PERF_INFRASTRUCTURE_H
#define UME_DSP_PERF_INFRASTRUCTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t option; /* 1-7, 9, 10, 11 (KTU timeout, 100 to 1000000 microseconds) */
  uint32_t value;
} DspPerfInfraPowerConfig;

typedef struct {
  uint32_t option; /* 1-3 */
  uint32_t value;
} DspPerfInfraMemoryConfig;

typedef struct {
  uint32_t option; /* 1: number of ZPU threads, not 0 */
  uint32_t value;
} DspPerfInfraThreadConfig;

/* Config lists end with a null pointer. */
typedef struct {
  uint32_t (*createPowerConfigId)(uint32_t* powerConfigId);
  uint32_t (*destroyPowerConfigId)(uint32_t powerConfigId);
  uint32_t (*setPowerConfig)(uint32_t powerConfigId, const DspPerfInfraPowerConfig** configs);
  uint32_t (*setMemoryConfig)(const DspPerfInfraMemoryConfig** configs);
  uint32_t (*setThreadConfig)(const DspPerfInfraThreadConfig** configs);
} DspPerfInfrastructure;

#ifdef __cplusplus
}
#endif

#endif

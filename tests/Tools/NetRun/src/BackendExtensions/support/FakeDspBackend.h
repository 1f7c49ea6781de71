/* A backend library that offers a DSP provider with only what the DSP
 * extension calls: its API version and a performance infrastructure that
 * journals every call with the list it was given and answers as told. */
#ifndef UME_TEST_FAKE_DSP_BACKEND_H
#define UME_TEST_FAKE_DSP_BACKEND_H

#include <stdint.h>

#define FAKE_DSP_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint32_t providerCount;      /* 0, 1 or 2 providers; the second is always the DSP */
  uint32_t backendId;          /* of the first provider */
  uint32_t apiMajor, apiMinor; /* of every provider */
  uint32_t infrastructureStatus;
  uint32_t nullInfrastructure; /* the slot succeeds and hands out null */
  uint32_t createStatus, destroyStatus, powerStatus, memoryStatus;
  uint32_t noSetPowerConfig, noSetMemoryConfig; /* the table lacks the member */
} FakeDsp_Settings_t;

/* Back to one DSP provider of API 5.0 whose infrastructure accepts all,
 * ids from 7 on, and an empty journal. */
FAKE_DSP_EXPORT void FakeDsp_reset(void);
FAKE_DSP_EXPORT FakeDsp_Settings_t* FakeDsp_settings(void);
/* One line per infrastructure call, e.g. "power 7 {1,0} {4,16}",
 * "memory {1,4}", "create 7", "destroy 7". */
FAKE_DSP_EXPORT const char* FakeDsp_journal(void);

#ifdef __cplusplus
}
#endif

#endif

/* Control of the simulated tensor-accelerator backend libUmeMox.so, for
 * tests: its provider's id and version, whether backendCreate loads the
 * accelerator stub, the journal of the calls it received and failures it
 * answers on request. */
#ifndef UME_MOX_CONTROL_H
#define UME_MOX_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#define UME_MOX_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Back to the defaults: backend id 6, backend API 5.18.0, no stub load, no
 * failures, an empty journal. */
UME_MOX_EXPORT void UmeMox_reset(void);
/* The provider record UmeInterface_getProviders hands out from now on. */
UME_MOX_EXPORT void UmeMox_setProvider(uint32_t backendId, uint32_t apiMajor, uint32_t apiMinor, uint32_t apiPatch);
/* Whether backendCreate loads libUmeMoxV24Stub.so (found beside this
 * library) and takes a block of RPC memory through it until backendFree. */
UME_MOX_EXPORT void UmeMox_setLoadStub(int load);
/* The call named (a performance-infrastructure operation such as
 * "setPowerConfig", or "memRegister", "memDeregister",
 * "deviceGetInfrastructure") answers status once, after `skip` calls of it
 * that succeed. 0, or -1 for an unknown name. */
UME_MOX_EXPORT int UmeMox_failCall(const char* name, int32_t status, uint32_t skip);
/* Copies the journal (one line per call, each ending in a line feed) into
 * buffer, at most capacity - 1 characters and a NUL; returns its length. */
UME_MOX_EXPORT size_t UmeMox_readJournal(char* buffer, size_t capacity);
/* Memory registrations still held. */
UME_MOX_EXPORT uint32_t UmeMox_getRegisteredMemory(void);

#ifdef __cplusplus
}
#endif

#endif

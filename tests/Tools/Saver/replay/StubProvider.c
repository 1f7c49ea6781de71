/* A backend for running replay programs in tests: it hands out one provider
 * whose log slots work and whose other slots are not supported. The
 * environment variable UME_STUB_PROVIDERS=none makes it hand out no provider,
 * =error makes the call fail. */
#include <stdlib.h>
#include <string.h>

#include "UmeInterface.h"

static Ume_ErrorHandle_t stubLogCreate(UmeLog_Callback_t callback, UmeLog_Level_t level, Ume_LogHandle_t* logger) {
  (void)callback;
  (void)level;
  *logger = 1;
  return 0;
}

static Ume_ErrorHandle_t stubLogFree(Ume_LogHandle_t logger) { return logger == 1 ? 0 : UME_LOG_ERROR_INITIALIZATION; }

static UmeInterface_t g_provider;
static const UmeInterface_t* g_list[1];

__attribute__((visibility("default"))) Ume_ErrorHandle_t UmeInterface_getProviders(
    const UmeInterface_t*** providerList, uint32_t* numProviders) {
  const char* mode = getenv("UME_STUB_PROVIDERS");
  if (mode != NULL && strcmp(mode, "error") == 0) return UME_COMMON_ERROR_INVALID_ARGUMENT;
  g_provider.backendId = 99;
  g_provider.providerName = "STUB";
  g_provider.UME_INTERFACE_VER_NAME.logCreate = stubLogCreate;
  g_provider.UME_INTERFACE_VER_NAME.logFree = stubLogFree;
  g_list[0] = &g_provider;
  *providerList = g_list;
  *numProviders = (mode != NULL && strcmp(mode, "none") == 0) ? 0 : 1;
  return 0;
}

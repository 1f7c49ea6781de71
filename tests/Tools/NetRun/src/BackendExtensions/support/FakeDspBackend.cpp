/*
 * Implements the fake DSP backend exported with C linkage. g_settings decides every answer, and
 * each infrastructure call appends a line to g_journal. Nothing is locked, so callers must not use
 * it from several threads at once. FakeDsp_reset restores the defaults that tests start from.
 */
#include "FakeDspBackend.h"

#include <string>

#include "DSP/src/DspPerfInfrastructure.h"
#include "api/UmeInterface.h"

namespace {

FakeDsp_Settings_t g_settings;
std::string g_journal;
uint32_t g_nextId = 7;

// A null list gives " null", an empty list gives "", and each record adds " {option,value}".
template <typename Record>
std::string listText(const Record** records) {
  if (records == nullptr) return " null";
  std::string text;
  for (; *records != nullptr; ++records) {
    text += " {" + std::to_string((*records)->option) + "," + std::to_string((*records)->value) + "}";
  }
  return text;
}

uint32_t createPowerConfigId(uint32_t* id) {
  // A failed create leaves *id untouched and does not advance g_nextId.
  if (g_settings.createStatus != 0) {
    g_journal += "create failed\n";
    return g_settings.createStatus;
  }
  *id = g_nextId++;
  g_journal += "create " + std::to_string(*id) + "\n";
  return 0;
}

uint32_t destroyPowerConfigId(uint32_t id) {
  g_journal += "destroy " + std::to_string(id) + "\n";
  return g_settings.destroyStatus;
}

uint32_t setPowerConfig(uint32_t id, const DspPerfInfraPowerConfig** configs) {
  g_journal += "power " + std::to_string(id) + listText(configs) + "\n";
  return g_settings.powerStatus;
}

uint32_t setMemoryConfig(const DspPerfInfraMemoryConfig** configs) {
  g_journal += "memory" + listText(configs) + "\n";
  return g_settings.memoryStatus;
}

DspPerfInfrastructure g_table;

Ume_ErrorHandle_t getInfrastructure(const UmeDevice_Infrastructure_t* out) {
  if (g_settings.infrastructureStatus != 0) return g_settings.infrastructureStatus;
  // The table is rebuilt on each call, so the settings at that moment decide which setters are
  // null; the fifth member is always null.
  g_table = {createPowerConfigId, destroyPowerConfigId, g_settings.noSetPowerConfig ? nullptr : setPowerConfig,
             g_settings.noSetMemoryConfig ? nullptr : setMemoryConfig, nullptr};
  *const_cast<UmeDevice_Infrastructure_t*>(out) = g_settings.nullInfrastructure ? nullptr : &g_table;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t getApiVersion(Ume_ApiVersion_t* version) {
  *version = {{2, 12, 0}, {g_settings.apiMajor, g_settings.apiMinor, 0}};
  return UME_SUCCESS;
}

UmeInterface_t g_providers[2];
const UmeInterface_t* g_pointers[2];

}  // namespace

extern "C" {

FAKE_DSP_EXPORT Ume_ErrorHandle_t UmeInterface_getProviders(const UmeInterface_t*** list, uint32_t* count) {
  // Both slots are always filled, with backendId from the settings for the first and 5 for the
  // second; providerCount decides how many the caller sees.
  for (uint32_t i = 0; i < 2; ++i) {
    g_providers[i] = UmeInterface_t{};
    g_providers[i].backendId = i == 0 ? g_settings.backendId : 5;
    g_providers[i].providerName = "FAKE_DSP";
    g_providers[i].apiVersion = {{2, 12, 0}, {g_settings.apiMajor, g_settings.apiMinor, 0}};
    g_providers[i].UME_INTERFACE_VER_NAME.backendGetApiVersion = getApiVersion;
    g_providers[i].UME_INTERFACE_VER_NAME.deviceGetInfrastructure = getInfrastructure;
    g_pointers[i] = &g_providers[i];
  }
  *list = g_pointers;
  *count = g_settings.providerCount;
  return UME_SUCCESS;
}

// Zeroing the settings leaves every status at 0 and every setter present.
FAKE_DSP_EXPORT void FakeDsp_reset(void) {
  g_settings = FakeDsp_Settings_t{};
  g_settings.providerCount = 1;
  g_settings.backendId = 5;
  g_settings.apiMajor = 5;
  g_journal.clear();
  g_nextId = 7;
}

FAKE_DSP_EXPORT FakeDsp_Settings_t* FakeDsp_settings(void) { return &g_settings; }

FAKE_DSP_EXPORT const char* FakeDsp_journal(void) { return g_journal.c_str(); }
}

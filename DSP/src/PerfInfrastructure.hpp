// Performance votes on the signal processor: power config ids, the 96-byte
// settings block and the perf-settings (24) and destroy (25) records.
#pragma once

#include <cstdint>

#include "DSP/src/DspPerfInfrastructure.h"
#include "api/UmeDevice.h"

namespace ume::dsp {

enum : uint32_t {
  kPerfInvalidArgument = 13001,
  kPerfUnsupported = 13002,
  kPerfTransportFailure = 13003,
};

constexpr uint32_t kPerfSettingsBytes = 96;
constexpr uint32_t kKtuTimeoutMinMicros = 100;
constexpr uint32_t kKtuTimeoutMaxMicros = 1000000;

// The block as the skeleton receives it; every setter starts from all zero.
struct DspPerfSettings {
  uint32_t words[kPerfSettingsBytes / 4] = {};
  uint32_t& at(uint32_t offset) { return words[offset / 4]; }
  uint32_t flags() const { return words[23]; }
};

// deviceGetInfrastructure: 4004 for a null out pointer; no backend needed.
uint32_t getPerfInfrastructure(const UmeDevice_Infrastructure_t* infrastructure);
const DspPerfInfrastructure& perfInfrastructureTable();

// 0 when valid, -1 otherwise. Id 0 is valid only on SoC models with a
// default perf context.
int32_t isValidPowerConfigId(uint32_t id);
uint32_t allocatePowerConfigId();

uint32_t setPerformanceSettings(const DspPerfSettings& settings);
uint32_t destroyPerfContext(const DspPerfSettings& settings);

}  // namespace ume::dsp

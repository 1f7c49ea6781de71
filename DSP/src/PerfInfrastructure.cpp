/*
 * Implements the performance-infrastructure table that getPerfInfrastructure hands out: it creates
 * and destroys power config ids and applies power, memory and thread settings. Each setter fills a
 * DspPerfSettings block. The power setter puts the id in word 0, the setters put values at fixed
 * offsets, and the flags word at 92 collects a valid bit for each offset that was filled.
 * setPerformanceSettings then packs the block into a tagged record and runs it through the stub
 * transport. Ids live in one process-wide registry guarded by a mutex, and destroying an id
 * removes it there before the destroy record is sent. The latency and polling power options also
 * go to the stub's remote RPC control.
 */
#include "DSP/src/PerfInfrastructure.hpp"

#include <mutex>
#include <set>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/DspPlatform.hpp"
#include "DSP/src/FlatData.hpp"
#include "DSP/src/StubLoader.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

// Valid bits of the settings block's flags word (offset 92).
constexpr uint32_t kFlagsOffset = 92;
// These two bits also decide which remote controls applyRemoteControls makes.
constexpr uint32_t kRpcLatencyFlag = 0x40000;  // power option 9
constexpr uint32_t kRpcPollingFlag = 0x80000;  // power option 10
// Option numbers passed to callRemoteRpcControl as they stand.
constexpr uint32_t kRemoteControlLatency = 1;
constexpr uint32_t kRemoteControlPolling = 3;

// Where a setting goes: up to three offsets that take the same value, each
// with its valid bit.
struct Placement {
  uint32_t offsets[3];
  uint32_t flags[3];
  // How many of the offsets and flags entries are used; the entries past it stay zero.
  uint32_t count;
};

// Maps a power option to where its value goes; returns null for an option out of range or marked
// unsupported. Example: option 5 writes the same value at 32, 36 and 40 and sets 0x20 | 0x40 |
// 0x80 = 0xE0 in the flags word.
const Placement* powerPlacement(uint32_t option) {
  // clang-format off
  static const Placement table[] = {
      {{}, {}, 0},                                      // 0: unsupported
      {{4}, {0x1}, 1},                                  // 1
      {{8}, {0x2}, 1},                                  // 2
      {{12}, {0x4}, 1},                                 // 3
      {{28}, {0x10}, 1},                                // 4
      {{32, 36, 40}, {0x20, 0x40, 0x80}, 3},            // 5
      {{44, 48, 52}, {0x100, 0x200, 0x400}, 3},         // 6
      {{56, 60, 64}, {0x800, 0x1000, 0x2000}, 3},       // 7
      {{}, {}, 0},                                      // 8: unsupported
      {{76}, {kRpcLatencyFlag}, 1},                     // 9
      {{80}, {kRpcPollingFlag}, 1},                     // 10
      {{84}, {0x100000}, 1},                            // 11: KTU timeout
  };
  // clang-format on
  if (option >= sizeof table / sizeof table[0] || table[option].count == 0) return nullptr;
  return &table[option];
}

const Placement* memoryPlacement(uint32_t option) {
  static const Placement table[] = {{{16}, {0x8}, 1}, {{20}, {0x8000}, 1}, {{24}, {0x10000}, 1}};
  // Memory options 1 to 3 map to offsets 16, 20 and 24; option 0 and anything above 3 are
  // unsupported.
  return option >= 1 && option <= 3 ? &table[option - 1] : nullptr;
}

void place(DspPerfSettings& settings, const Placement& where, uint32_t value) {
  for (uint32_t i = 0; i < where.count; ++i) {
    // A second config for the same option overwrites the value, while its flag bits are ORed in,
    // so flags only accumulate.
    settings.at(where.offsets[i]) = value;
    settings.at(kFlagsOffset) |= where.flags[i];
  }
}

// Power config ids: issued from a counter that is never rewound, so an id
// handed out once is not handed out again before the counter wraps.
struct PowerConfigIdRegistry {
  std::mutex mutex;
  uint32_t next = 1;
  // The ids handed out and not yet destroyed; id 0 is never stored here.
  std::set<uint32_t> inUse;
};

PowerConfigIdRegistry& powerConfigIds() {
  static PowerConfigIdRegistry registry;
  return registry;
}

bool socAcceptsDefaultPowerConfig() {
  // Id 0 is accepted only on the SoC models listed here; every other model refuses it.
  switch (platform::socModel()) {
    case 1:
    case 6:
    case 12:
    case 13:
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 32:
    case 33:
    case 35:
    case 39:
    case 40:
    case 47:
    case 48:
    case 49:
    case 51:
    case 55:
    case 56: return true;
    default: return false;
  }
}

// Record layout: the tag header at 0, then every settings word from byte 8 onward, four bytes
// each, in index order.
void buildRecord(FlatDataTag tag, const DspPerfSettings& settings, uint8_t (&record)[kPerfSettingsRecordBytes]) {
  FlatWriter writer(record, sizeof record);
  writer.header(tag);
  for (uint32_t i = 0; i < kPerfSettingsBytes / 4; ++i) writer.u32(8 + 4 * i, settings.words[i]);
}

// Options 9 and 10 also go to the stub's remote control of the session,
// with the setting's own value; the status of the last call counts.
uint32_t applyRemoteControls(StubTransport& transport, DspPerfSettings settings) {
  uint32_t status = 0;
  const struct {
    uint32_t flag, option, offset;
  } controls[] = {{kRpcLatencyFlag, kRemoteControlLatency, 76}, {kRpcPollingFlag, kRemoteControlPolling, 80}};
  for (const auto& control : controls) {
    // A control runs only when its valid bit is set; memory and thread blocks never set either
    // bit, so they make no remote call.
    if ((settings.flags() & control.flag) == 0) continue;
    uint64_t handle = 0;
    // A failed handle sets the status, but the other control is still tried, and whichever control
    // ran last decides the status. For example, a failed latency handle followed by a good polling
    // call returns the polling call's status.
    if (transport.getHandle(&handle) != kTransportOk) {
      status = kPerfTransportFailure;
      continue;
    }
    // Passes the value that place stored at offset 76 or 80.
    status = callRemoteRpcControl(settings.at(control.offset), control.option, handle);
  }
  return status;
}

uint32_t createPowerConfigId(uint32_t* id) {
  if (id == nullptr) {
    UME_DSP_LOGE("Invalid clientId\n");
    return kPerfInvalidArgument;
  }
  *id = allocatePowerConfigId();
  return 0;
}

void logInvalidId(uint32_t id) {
  UME_DSP_LOGE("Power config id cannot contain either NULL or invalid powerConfigId [%d]\n", static_cast<int>(id));
}

uint32_t destroyPowerConfigId(uint32_t id) {
  if (isValidPowerConfigId(id) != 0) {
    logInvalidId(id);
    return kPerfInvalidArgument;
  }
  {
    PowerConfigIdRegistry& registry = powerConfigIds();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Erasing before sending means a second destroy of the same id gets kPerfInvalidArgument, and
    // the id stays released even when the destroy record fails.
    if (registry.inUse.erase(id) == 0) return kPerfInvalidArgument;
  }
  DspPerfSettings settings;
  // Only the id travels; destroyPerfContext copies just word 0 anyway.
  settings.at(0) = id;
  if (destroyPerfContext(settings) != 0) {
    UME_DSP_LOGE("Failed to destroy perf context\n");
    return kPerfTransportFailure;
  }
  return 0;
}

uint32_t setPowerConfig(uint32_t id, const DspPerfInfraPowerConfig** configs) {
  if (isValidPowerConfigId(id) != 0) {
    logInvalidId(id);
    return kPerfInvalidArgument;
  }
  if (configs == nullptr) {
    UME_DSP_LOGE("Invalid power setting config\n");
    return kPerfInvalidArgument;
  }
  DspPerfSettings settings;
  settings.at(0) = id;
  // configs is a null-terminated array of pointers; an empty array still sends a block that holds
  // only the id.
  for (; *configs != nullptr; ++configs) {
    const DspPerfInfraPowerConfig& config = **configs;
    const Placement* where = powerPlacement(config.option);
    // A bad option stops the loop before anything is sent, and the settings already placed are
    // dropped.
    if (where == nullptr) {
      UME_DSP_LOGE("Unsupported perf infra config option\n");
      return kPerfUnsupported;
    }
    // Option 11's value must lie within kKtuTimeoutMinMicros and kKtuTimeoutMaxMicros, both ends
    // included.
    if (config.option == 11 && (config.value < kKtuTimeoutMinMicros || config.value > kKtuTimeoutMaxMicros)) {
      UME_DSP_LOGE("KTU timeout interval must be in the range of %d microseconds and %d microseconds\n",
                   static_cast<int>(kKtuTimeoutMinMicros), static_cast<int>(kKtuTimeoutMaxMicros));
      return kPerfInvalidArgument;
    }
    place(settings, *where, config.value);
  }
  const uint32_t result = setPerformanceSettings(settings);
  if (result != 0) UME_DSP_LOGE("Failed to set power settings\n");
  return result;
}

uint32_t setMemoryConfig(const DspPerfInfraMemoryConfig** configs) {
  if (configs == nullptr) {
    UME_DSP_LOGE("Invalid memory setting config\n");
    return kPerfInvalidArgument;
  }
  DspPerfSettings settings;
  // No id is placed for memory settings; only the chosen offsets and their valid bits are filled.
  for (; *configs != nullptr; ++configs) {
    const Placement* where = memoryPlacement((*configs)->option);
    if (where == nullptr) {
      UME_DSP_LOGE("Unsupported perf infra memory config option\n");
      return kPerfUnsupported;
    }
    place(settings, *where, (*configs)->value);
  }
  const uint32_t result = setPerformanceSettings(settings);
  if (result != 0) UME_DSP_LOGE("Failed to set memory settings\n");
  return result;
}

uint32_t setThreadConfig(const DspPerfInfraThreadConfig** configs) {
  if (configs == nullptr) {
    UME_DSP_LOGE("Invalid thread setting config\n");
    return kPerfInvalidArgument;
  }
  DspPerfSettings settings;
  // The thread count goes to offset 72 with valid bit 0x20000; option 1 is the only thread option
  // accepted.
  const Placement threads{{72}, {0x20000}, 1};
  for (; *configs != nullptr; ++configs) {
    const DspPerfInfraThreadConfig& config = **configs;
    if (config.option != 1) {
      UME_DSP_LOGE("Unsupported perf infra thread config option\n");
      return kPerfUnsupported;
    }
    // Zero threads is reported as unsupported, not as an invalid argument.
    if (config.value == 0) {
      UME_DSP_LOGE("Invalid number of zpu threads %d\n", static_cast<int>(config.value));
      return kPerfUnsupported;
    }
    place(settings, threads, config.value);
  }
  const uint32_t result = setPerformanceSettings(settings);
  if (result != 0) UME_DSP_LOGE("Failed to set thread settings\n");
  return result;
}

const DspPerfInfrastructure kPerfInfrastructure = {createPowerConfigId, destroyPowerConfigId, setPowerConfig,
                                                   setMemoryConfig, setThreadConfig};

}  // namespace

const DspPerfInfrastructure& perfInfrastructureTable() { return kPerfInfrastructure; }

uint32_t getPerfInfrastructure(const UmeDevice_Infrastructure_t* infrastructure) {
  if (infrastructure == nullptr) {
    UME_DSP_LOGE("Invalid perf infrastructure pointer\n");
    return UME_BACKEND_ERROR_INVALID_ARGUMENT;
  }
  // The interface hands the out-slot over as a pointer to const.
  *const_cast<UmeDevice_Infrastructure_t*>(infrastructure) = const_cast<DspPerfInfrastructure*>(&kPerfInfrastructure);
  return 0;
}

int32_t isValidPowerConfigId(uint32_t id) {
  // Id 0 is never in the registry, so it is judged only by the SoC model.
  if (id == 0) return socAcceptsDefaultPowerConfig() ? 0 : -1;
  PowerConfigIdRegistry& registry = powerConfigIds();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.inUse.count(id) != 0 ? 0 : -1;
}

uint32_t allocatePowerConfigId() {
  PowerConfigIdRegistry& registry = powerConfigIds();
  std::lock_guard<std::mutex> lock(registry.mutex);
  uint32_t id = registry.next++;
  while (registry.inUse.count(id) != 0) id = registry.next++;
  registry.inUse.insert(id);
  return id;
}

uint32_t setPerformanceSettings(const DspPerfSettings& settings) {
  const std::shared_ptr<StubTransport> transport = platform::transport();
  uint32_t result = 0;
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance\n");
    result = kPerfTransportFailure;
  } else {
    uint8_t record[kPerfSettingsRecordBytes];
    buildRecord(FlatDataTag::PerfSettings, settings, record);
    // The remote controls run before the record is sent; their status is held back and only counts
    // if the record itself goes through.
    const uint32_t controlStatus = applyRemoteControls(*transport, settings);
    uint32_t skelStatus = kSkelStatusPreset;
    uint64_t micros = 0;
    // Only the record is sent, with no input or output buffers; micros is filled but not read.
    const uint32_t sent = transport->run(record, sizeof record, nullptr, 0, nullptr, 0, &skelStatus, &micros);
    switch (sent) {
      case kTransportOk: break;
      case kTransportCrashed: UME_DSP_LOGE("ZDSP crashed\n"); return kPerfTransportFailure;
      case kTransportReset: {
        UME_DSP_LOGE("CONN Reset\n");
        // The broken session is closed and a fresh one opened, so the next
        // call reaches the signal processor again.
        transport->teardown();
        uint64_t handle = 0;
        transport->getHandle(&handle);
        return UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
      }
      default: UME_DSP_LOGE("Error from rpc transport\n"); return kPerfTransportFailure;
    }
    // A remote-control failure takes precedence over the skeleton status and shows up only in the
    // closing info line; a skeleton failure is logged and returned at once.
    if (controlStatus != 0) {
      result = controlStatus;
    } else if (skelStatus != 0) {
      UME_DSP_LOGE("Failed to set performance settings: res %d\n", static_cast<int>(skelStatus));
      return skelStatus;
    }
  }
  // Reached on success, on a remote-control failure, and when there is no transport.
  UME_DSP_LOGI("Set performance settings return %d\n", static_cast<int>(result));
  return result;
}

uint32_t destroyPerfContext(const DspPerfSettings& settings) {
  const std::shared_ptr<StubTransport> transport = platform::transport();
  if (!transport) {
    UME_DSP_LOGE("Fail to get Dsp Transport Instance\n");
    UME_DSP_LOGI("Destroy perf context return %d\n", static_cast<int>(kPerfTransportFailure));
    return kPerfTransportFailure;
  }
  DspPerfSettings block;
  // Only the id word goes into the block; no flag bits are set.
  block.at(0) = settings.words[0];
  uint8_t record[kPerfSettingsRecordBytes];
  buildRecord(FlatDataTag::DestroyPerfContext, block, record);
  uint32_t skelStatus = kSkelStatusPreset;
  uint64_t micros = 0;
  // Unlike setPerformanceSettings, a reset here returns without closing and reopening the session,
  // and a stub failure has its own error code.
  switch (transport->run(record, sizeof record, nullptr, 0, nullptr, 0, &skelStatus, &micros)) {
    case kTransportOk:
      if (skelStatus != 0) {
        UME_DSP_LOGE("Failed to destroy perf context: %d\n", static_cast<int>(skelStatus));
        return skelStatus;
      }
      UME_DSP_LOGI("Destroy perf context return %d\n", 0);
      return 0;
    case kTransportCrashed: UME_DSP_LOGE("ZDSP crashed\n"); return kPerfTransportFailure;
    case kTransportReset: return UME_COMMON_ERROR_SYSTEM_COMMUNICATION;
    case kTransportStubFailure: return UME_COMMON_ERROR_SYSTEM;
    default: UME_DSP_LOGE("Error from rpc transport\n"); return kPerfTransportFailure;
  }
}

}  // namespace ume::dsp

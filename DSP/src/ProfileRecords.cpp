/*
 * Builds the flat records the host sends to the skeleton for profile level, execute and deinit,
 * and parses what the skeleton writes back into profile events. Parsing reads little-endian fields
 * at fixed offsets. Counts that come from the record are clamped to the capacity derived from the
 * size the host allocated. Every parser adds events in a fixed order and stops at the first add
 * that fails, so events already added stay in the sink. Event names come from getProfileEventName,
 * and shouldRecordProfileEvent decides per level which codes are kept.
 */
#include "DSP/src/ProfileRecords.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "DSP/src/DspLog.hpp"
#include "DSP/src/FlatData.hpp"
#include "api/UmeError.h"

namespace ume::dsp {

namespace {

constexpr uint32_t kInvalidProfile = UME_PROFILE_ERROR_INVALID_HANDLE;
constexpr const char* kUnknownEventName = "Unknown event type";
constexpr uint32_t kFailedAdd = UME_COMMON_ERROR_INVALID_ARGUMENT;
constexpr uint32_t kProfileLevelRecordSize = 32;
constexpr uint32_t kYieldEntryBytes = 32;
constexpr uint32_t kCyclesInputOpId = 2;
constexpr uint32_t kCyclesOutputOpId = 3;
constexpr uint32_t kCyclesFirstOpEntry = 2;

// Writes the value byte by byte, least significant first, so the layout does not depend on host
// byte order or alignment. For example, 0x01020304 becomes 04 03 02 01.
void storeU32(void* record, uint32_t offset, uint32_t value) {
  auto* p = static_cast<uint8_t*>(record) + offset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Returns true when the caller must refuse the buffer, after logging.
bool refuseNullBuffer(const void* buffer) {
  if (buffer != nullptr) return false;
  UME_DSP_LOGE("Invalid profile flat data\n");
  return true;
}

bool refuseParserArguments(const void* record, const ProfileEventSink* sink) {
  if (record != nullptr && sink != nullptr) return false;
  UME_DSP_LOGE("Invalid profile flat data or profile pointer\n");
  return true;
}

// One add; logs the common failure text.
bool added(uint32_t status, uint32_t code) {
  if (status == 0) return true;
  UME_DSP_LOGE("Fail to set event value for event type %u\n", code);
  return false;
}

bool addExecute(ProfileEventSink& sink, uint32_t code, uint64_t value, uint32_t unit, const char* name = nullptr) {
  return added(addExecuteProfileEvent(sink, code, value, unit, name), code);
}

// Each op entry is 16 bytes after the 1104-byte fixed part: the op id is at +0 and the value at
// +8. For example, entry 2 has its id at 1136 and its value at 1144.
uint64_t entryOpId(const void* record, uint32_t entry) {
  return loadU64(record, kExecuteProfileFixedBytes + kExecuteProfileEntryBytes * entry);
}
uint64_t entryValue(const void* record, uint32_t entry) {
  return loadU64(record, kExecuteProfileFixedBytes + kExecuteProfileEntryBytes * entry + 8);
}

// Both phase records keep the host-side time at offset 16 and the accelerator time at 24. If the
// first add fails, the second is never attempted.
uint32_t parsePhaseTimes(const void* record, ProfileEventSink* sink, uint32_t umeCode, uint32_t acceleratorCode) {
  if (refuseParserArguments(record, sink)) return kInvalidProfile;
  if (!added(addProfileEvent(*sink, umeCode, loadU64(record, 16), kUnitMicroseconds, nullptr), umeCode) ||
      !added(addProfileEvent(*sink, acceleratorCode, loadU64(record, 24), kUnitMicroseconds, nullptr), acceleratorCode))
    return kFailedAdd;
  return 0;
}

uint32_t parseMicrosecondNodes(const void* record, uint32_t capacity, ProfileEventSink& sink,
                               const std::map<uint32_t, std::string>* opNames) {
  auto failedOp = [](uint32_t i) {
    UME_DSP_LOGE("fail to set event value for event type %u of %uth op\n", kEventNodeTime, i);
    return kFailedAdd;
  };
  if (opNames != nullptr) {
    // Pairing is by position: the i-th op of the graph takes entry i.
    uint32_t i = 0;
    // This branch ignores the skeleton's count at offset 16 and is bounded only by the map size
    // and capacity.
    for (auto it = opNames->begin(); it != opNames->end() && i < capacity; ++it, ++i) {
      const std::string name = it->second + ":OpId_" + std::to_string(it->first) + " (us)";
      if (!addExecute(sink, kEventNodeTime, entryValue(record, i), kUnitMicroseconds, name.c_str())) return failedOp(i);
    }
  } else {
    // The skeleton's count is clamped to what the record can hold. A count of 50 in a record with
    // capacity 8 reads only 8 entries.
    const uint32_t count = std::min(loadU32(record, 16), capacity);
    for (uint32_t i = 0; i < count; ++i) {
      const std::string name = "OpId_" + std::to_string(entryOpId(record, i)) + " (us)";
      if (!addExecute(sink, kEventNodeTime, entryValue(record, i), kUnitMicroseconds, name.c_str())) return failedOp(i);
    }
  }
  // After the node times come the misc time at offset 48 and the accelerator execute time at 32.
  if (!addExecute(sink, kEventMiscAcceleratorTime, loadU64(record, 48), kUnitMicroseconds)) return kFailedAdd;
  if (!addExecute(sink, kEventAcceleratorExecuteTime, loadU64(record, 32), kUnitMicroseconds)) return kFailedAdd;
  return 0;
}

uint32_t parseCycleNodes(const void* record, uint32_t capacity, ProfileEventSink& sink,
                         const std::map<uint32_t, std::string>* opNames) {
  const uint32_t count = std::min(loadU32(record, 16), capacity);
  auto cycles = [&](uint32_t entry, uint32_t opId) {
    // Entry 0 is expected to be the input op (id 2) and entry 1 the output op (id 3). A missing or
    // mismatched entry reports 0 instead of reading the wrong op.
    return entry < count && entryOpId(record, entry) == opId ? entryValue(record, entry) : 0;
  };
  auto opEvent = [&](uint64_t value, uint64_t opId, const std::string& name) {
    return setOpEventValue(&sink, value, static_cast<uint32_t>(opId), name.c_str()) == 0;
  };
  auto plainName = [](uint64_t opId) { return "OpId_" + std::to_string(opId) + " (cycles)"; };

  if (!opEvent(cycles(0, kCyclesInputOpId), kCyclesInputOpId, "Input:OpId_2 (cycles)")) return kFailedAdd;
  uint32_t entry = kCyclesFirstOpEntry;
  if (opNames != nullptr) {
    // Entries and map both ascend by op id: ops without a name keep their
    // id, named ops without an entry get 0.
    for (const auto& [key, nodeName] : *opNames) {
      // Example: entries with ops 2, 3, 5, 7, 9 and names {7: "conv"}. Entry 2 (op 5) gets a plain
      // name, entry 3 matches key 7 and becomes "conv:OpId_7 (cycles)", and the tail loop emits op
      // 9 plainly.
      for (; entry < count && entryOpId(record, entry) < key; ++entry) {
        if (!opEvent(entryValue(record, entry), entryOpId(record, entry), plainName(entryOpId(record, entry))))
          return kFailedAdd;
      }
      uint64_t value = 0;
      if (entry < count && entryOpId(record, entry) == key) value = entryValue(record, entry++);
      if (!opEvent(value, key, nodeName + ":OpId_" + std::to_string(key) + " (cycles)")) return kFailedAdd;
    }
    for (; entry < count; ++entry) {
      if (!opEvent(entryValue(record, entry), entryOpId(record, entry), plainName(entryOpId(record, entry))))
        return kFailedAdd;
    }
  } else {
    // Without names, op values go through addExecute as node-time events in cycles instead of
    // setOpEventValue.
    for (; entry < count; ++entry) {
      if (!addExecute(sink, kEventNodeTime, entryValue(record, entry), kUnitCycles,
                      plainName(entryOpId(record, entry)).c_str())) {
        UME_DSP_LOGE("fail to set event value for event type %u of %uth op\n", kEventNodeTime, entry);
        return kFailedAdd;
      }
    }
  }
  // The output op is reported after all other ops, then execute cycles (offset 40) and execute
  // time (offset 32).
  if (!opEvent(cycles(1, kCyclesOutputOpId), kCyclesOutputOpId, "Output:OpId_3 (cycles)")) return kFailedAdd;
  if (!addExecute(sink, kEventAcceleratorExecuteCycles, loadU64(record, 40), kUnitCycles)) return kFailedAdd;
  if (!addExecute(sink, kEventAcceleratorExecuteTime, loadU64(record, 32), kUnitMicroseconds)) return kFailedAdd;
  return 0;
}

}  // namespace

const char* getProfileEventName(uint32_t code) {
  switch (code) {
    case kEventLoadBinaryTime: return "UME (load binary) time";
    case kEventFinalizeTime: return "UME (finalize) time";
    case kEventExecuteTime: return "UME (execute) time";
    case kEventNodeTime: return "Node time";
    case kEventDeinitTime: return "UME (deinit) time";
    case kEventRpcLoadBinaryTime: return "RPC (load binary) time";
    case kEventUmeAcceleratorLoadBinaryTime: return "UME accelerator (load binary) time";
    case kEventAcceleratorLoadBinaryTime: return "Accelerator (load binary) time";
    case kEventRpcFinalizeTime: return "RPC (finalize) time";
    case kEventUmeAcceleratorFinalizeTime: return "UME accelerator (finalize) time";
    case kEventAcceleratorFinalizeTime: return "Accelerator (finalize) time";
    case kEventRpcExecuteTime: return "RPC (execute) time";
    case kEventUmeAcceleratorExecuteTime: return "UME accelerator (execute) time";
    case kEventAcceleratorExecuteCycles: return "Accelerator (execute) time (cycles)";
    case kEventAcceleratorExecuteTime: return "Accelerator (execute) time";
    case kEventMiscAcceleratorTime: return "Misc accelerator time";
    case kEventYieldCount: return "Num times yield occured";
    case kEventLvrmAcquireTime: return "Time for initial LVRM acquire";
    case kEventPowerOnTime: return "Time for ZPU + KTU power on and acquire";
    case kEventRpcDeinitTime: return "RPC (deinit) time";
    case kEventUmeAcceleratorDeinitTime: return "UME Accelerator (deinit) time";
    case kEventAcceleratorDeinitTime: return "Accelerator (deinit) time";
    default: return kUnknownEventName;
  }
}

// The yield cycle codes are listed explicitly because getProfileEventName has no name for them.
// Any other code is recorded only when it has a known name. Node time, execute cycles and misc
// time are kept only at the detailed level.
bool shouldRecordProfileEvent(uint32_t level, uint32_t code) {
  switch (code) {
    case kEventNodeTime:
    case kEventAcceleratorExecuteCycles:
    case kEventMiscAcceleratorTime: return level == kDetailedProfileLevel;
    case kEventYieldReleaseCycles:
    case kEventYieldWaitCycles:
    case kEventYieldRestoreCycles: return true;
    default: return std::strcmp(getProfileEventName(code), kUnknownEventName) != 0;
  }
}

uint32_t writeProfileLevelRecord(void* buffer, uint32_t level) {
  if (refuseNullBuffer(buffer)) return kInvalidProfile;
  // The level record has a fixed size of 32 bytes, with the level at offset 8.
  FlatWriter writer(buffer, kProfileLevelRecordSize);
  writer.header(FlatDataTag::ProfileLevel);
  writer.u32(8, level);
  return 0;
}

uint32_t writeExecuteProfileRecord(void* buffer, uint32_t size, uint32_t capacity) {
  if (refuseNullBuffer(buffer)) return kInvalidProfile;
  FlatWriter writer(buffer, size);
  writer.header(FlatDataTag::ExecuteProfile);
  writer.u32(12, capacity);
  // A failure reported by the writer is mapped to the invalid-handle status.
  return writer.ok() ? 0 : kInvalidProfile;
}

// Patches fields of an existing execute record in place without rewriting its header, so the
// buffer must already hold one. At level 0, both the capacity (12) and the count (16) become 0.
uint32_t setExecuteProfileLevel(void* buffer, uint32_t level, uint32_t capacity) {
  if (refuseNullBuffer(buffer)) return kInvalidProfile;
  storeU32(buffer, 8, level);
  storeU32(buffer, 12, level == 0 ? 0 : capacity);
  if (level == 0) storeU32(buffer, 16, 0);
  return 0;
}

uint32_t writeDeinitProfileRecord(void* buffer, uint32_t level, uint32_t size, uint32_t graphs) {
  if (refuseNullBuffer(buffer)) return kInvalidProfile;
  FlatWriter writer(buffer, size);
  writer.header(FlatDataTag::DeinitProfile);
  writer.u32(8, level);
  writer.u32(16, graphs);
  // The per-graph count at offset 20 starts at 0, so a record the skeleton never fills parses as
  // having no per-graph times.
  writer.u32(20, 0);
  return writer.ok() ? 0 : kInvalidProfile;
}

uint32_t parseLoadBinaryProfileData(const void* record, ProfileEventSink* sink) {
  return parsePhaseTimes(record, sink, kEventUmeAcceleratorLoadBinaryTime, kEventAcceleratorLoadBinaryTime);
}

uint32_t parseFinalizeProfileData(const void* record, ProfileEventSink* sink) {
  return parsePhaseTimes(record, sink, kEventUmeAcceleratorFinalizeTime, kEventAcceleratorFinalizeTime);
}

uint32_t parseExecuteProfileData(const void* record, uint32_t recordBytes, ProfileEventSink* sink,
                                 const std::map<uint32_t, std::string>* opNames) {
  if (refuseParserArguments(record, sink) || recordBytes < kExecuteProfileFixedBytes) return kInvalidProfile;
  // For example, 1184 bytes gives (1184 − 1104) / 16 = 5 entries. Leftover bytes that do not make
  // a whole entry are ignored.
  const uint32_t capacity = (recordBytes - kExecuteProfileFixedBytes) / kExecuteProfileEntryBytes;
  if (!addExecute(*sink, kEventUmeAcceleratorExecuteTime, loadU64(record, 24), kUnitMicroseconds)) return kFailedAdd;

  const uint64_t yields = loadU64(record, 72);
  // At most 32 yield entries are read. Each is 32 bytes starting at offset 80, so the table ends
  // exactly at 80 + 32 × 32 = 1104, the start of the op entries.
  const uint64_t yieldEntries = std::min<uint64_t>(yields, kMaxYieldEntries);
  for (uint64_t i = 0; i < yieldEntries; ++i) {
    const uint32_t entry = 80 + kYieldEntryBytes * static_cast<uint32_t>(i);
    const struct {
      uint32_t code;
      const char* format;
    } parts[] = {{kEventYieldReleaseCycles, "Yield %zu release time(cycles)"},
                 {kEventYieldWaitCycles, "Yield %zu wait time(cycles)"},
                 {kEventYieldRestoreCycles, "Yield %zu restore time(cycles)"}};
    for (uint32_t part = 0; part < 3; ++part) {
      char name[128];
      std::snprintf(name, sizeof name, parts[part].format, static_cast<size_t>(i));
      // Within a yield entry, release is at +0, wait at +8 and restore at +16. Names are numbered
      // from 0, as in "Yield 0 release time(cycles)".
      if (!addExecute(*sink, parts[part].code, loadU64(record, entry + 8 * part), kUnitCycles, name)) return kFailedAdd;
    }
  }
  const uint32_t level = getProfileLevel(*sink);
  // The reported yield count is the raw value, not the clamped one: 40 yields give 32 entries but
  // a count of 40. At non-detailed levels, a count of zero is not reported.
  if ((level == kDetailedProfileLevel || yields != 0) && !addExecute(*sink, kEventYieldCount, yields, kUnitCount))
    return kFailedAdd;
  // Non-detailed levels stop after the accelerator execute time. The detailed level adds acquire
  // (56), power-on (64) and per-op times.
  if (level != kDetailedProfileLevel) {
    return addExecute(*sink, kEventAcceleratorExecuteTime, loadU64(record, 32), kUnitMicroseconds) ? 0 : kFailedAdd;
  }
  if (!addExecute(*sink, kEventLvrmAcquireTime, loadU64(record, 56), kUnitMicroseconds) ||
      !addExecute(*sink, kEventPowerOnTime, loadU64(record, 64), kUnitMicroseconds))
    return kFailedAdd;
  // The accelerator kind at offset 20 picks the node format: 0 gives times in microseconds, 1
  // gives cycles.
  switch (loadU32(record, 20)) {
    case 0: return parseMicrosecondNodes(record, capacity, *sink, opNames);
    case 1: return parseCycleNodes(record, capacity, *sink, opNames);
    default: UME_DSP_LOGE("unknown accelerator backend\n"); return kFailedAdd;
  }
}

uint32_t parseDeinitProfileData(const void* record, uint32_t recordBytes, ProfileEventSink* sink) {
  if (refuseParserArguments(record, sink) || recordBytes < kDeinitProfileFixedBytes) return kInvalidProfile;
  // Each graph slot is 8 bytes after the 32-byte fixed part, and the skeleton's count at offset 20
  // is clamped to the slots the record holds.
  const uint32_t slots = (recordBytes - kDeinitProfileFixedBytes) / 8;
  if (!added(
          addDeinitProfileEvent(*sink, kEventUmeAcceleratorDeinitTime, loadU64(record, 24), kUnitMicroseconds, nullptr),
          kEventUmeAcceleratorDeinitTime))
    return kFailedAdd;
  for (uint32_t i = 0; i < std::min(loadU32(record, 20), slots); ++i) {
    if (!added(addDeinitProfileEvent(*sink, kEventAcceleratorDeinitTime, loadU64(record, 32 + 8 * i), kUnitMicroseconds,
                                     nullptr),
               kEventAcceleratorDeinitTime)) {
      UME_DSP_LOGE("fail to set event value for event type %u of %uth graph\n", kEventAcceleratorDeinitTime, i);
      return kFailedAdd;
    }
  }
  return 0;
}

}  // namespace ume::dsp

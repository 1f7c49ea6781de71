// The profile records exchanged with the skeleton (tags 19, 20 and 21), the
// event codes with their names and level rule, and the parsers that turn
// the skeleton's measurements into profile events.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "DSP/src/DspProfile.hpp"

namespace ume::dsp {

enum ProfileEventCode : uint32_t {
  kEventLoadBinaryTime = 100,
  kEventFinalizeTime = 300,
  kEventExecuteTime = 400,
  kEventNodeTime = 404,
  kEventDeinitTime = 500,
  kEventRpcLoadBinaryTime = 1002,
  kEventUmeAcceleratorLoadBinaryTime = 1003,
  kEventAcceleratorLoadBinaryTime = 1004,
  kEventRpcFinalizeTime = 2001,
  kEventUmeAcceleratorFinalizeTime = 2002,
  kEventAcceleratorFinalizeTime = 2003,
  kEventRpcExecuteTime = 3001,
  kEventUmeAcceleratorExecuteTime = 3002,
  kEventAcceleratorExecuteCycles = 3003,
  kEventAcceleratorExecuteTime = 3004,
  kEventMiscAcceleratorTime = 3005,
  kEventYieldReleaseCycles = 3006,
  kEventYieldWaitCycles = 3007,
  kEventYieldRestoreCycles = 3008,
  kEventYieldCount = 3009,
  kEventLvrmAcquireTime = 3010,
  kEventPowerOnTime = 3011,
  kEventRpcDeinitTime = 4001,
  kEventUmeAcceleratorDeinitTime = 4002,
  kEventAcceleratorDeinitTime = 4003,
};

constexpr uint32_t kExecuteProfileFixedBytes = 1104;
constexpr uint32_t kExecuteProfileEntryBytes = 16;
constexpr uint32_t kMaxYieldEntries = 32;
constexpr uint32_t kDeinitProfileFixedBytes = 32;

// 1104 + 16 per op entry; the capacity is the graph's op count + 3.
constexpr uint64_t executeProfileRecordBytes(uint64_t capacity) {
  return kExecuteProfileFixedBytes + kExecuteProfileEntryBytes * capacity;
}
// 32 + 8 per graph of the owning context.
constexpr uint64_t deinitProfileRecordBytes(uint64_t graphs) { return kDeinitProfileFixedBytes + 8 * graphs; }

const char* getProfileEventName(uint32_t code);
bool shouldRecordProfileEvent(uint32_t level, uint32_t code);

// Record writers; each returns 12000 for a null buffer.
uint32_t writeProfileLevelRecord(void* buffer, uint32_t level);
uint32_t writeExecuteProfileRecord(void* buffer, uint32_t size, uint32_t capacity);
// Before every execute: the level, and the capacity the record was made
// with (0, with the count, at level 0). Writing the capacity each time lets
// a profiled execute after an unprofiled one have its node times again.
uint32_t setExecuteProfileLevel(void* buffer, uint32_t level, uint32_t capacity);
uint32_t writeDeinitProfileRecord(void* buffer, uint32_t level, uint32_t size, uint32_t graphs);

// Parsers. recordBytes is the size the host made the record with: the
// skeleton's counts are clamped to what that record holds, so no count from
// the remote side reaches past it. 12000 for a null record or sink, 1004
// for a failed add or an unknown accelerator kind.
uint32_t parseLoadBinaryProfileData(const void* record, ProfileEventSink* sink);
uint32_t parseFinalizeProfileData(const void* record, ProfileEventSink* sink);
uint32_t parseExecuteProfileData(const void* record, uint32_t recordBytes, ProfileEventSink* sink,
                                 const std::map<uint32_t, std::string>* opNames);
uint32_t parseDeinitProfileData(const void* record, uint32_t recordBytes, ProfileEventSink* sink);

}  // namespace ume::dsp

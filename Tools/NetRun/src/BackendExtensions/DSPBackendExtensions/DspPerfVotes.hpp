// What the DSP extension votes for: the fixed power config lists it sends to
// the DSP backend's performance infrastructure, and which of them each graph
// event sends under each performance profile.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "DSP/src/DspPerfInfrastructure.h"
#include "common/interfaces/NetRun/IBackend.hpp"

namespace ume::dsp {

// The DSP backend's power config options the extension uses.
enum : uint32_t {
  kPowerOptionDcvsDisable = 1,  // 0 DCVS on (the vote holds), 1 DCVS adjusts
  kPowerOptionSleepLatency = 2,
  kPowerOptionPowerMode = 4,
  kPowerOptionVoltageCorner = 5,
};
enum : uint32_t { kMemoryOptionGrowSize = 1, kMemoryOptionLvrmMb = 2 };

// Power-mode codes and voltage corners, as the backend numbers them.
enum : uint32_t { kPowerModeAdjustUpDown = 1, kPowerModePowerSaver = 4, kPowerModePerformance = 0x10 };
enum : uint32_t {
  kCornerSvs2 = 0x30,
  kCornerSvs = 0x40,
  kCornerSvsPlus = 0x50,
  kCornerNom = 0x60,
  kCornerNomPlus = 0x70,
  kCornerTurbo = 0x80,
  kCornerMax = 0xA0,
};

// A null-terminated list of records, as the infrastructure takes it.
template <typename Record>
class ConfigList {
public:
  ConfigList() { m_pointers.push_back(nullptr); }
  ConfigList(std::initializer_list<Record> records) : m_records(records) { point(); }
  ConfigList(const ConfigList& other) : m_records(other.m_records) { point(); }
  ConfigList& operator=(const ConfigList& other) {
    m_records = other.m_records;
    point();
    return *this;
  }

  void append(Record record) {
    m_records.push_back(record);
    point();
  }
  const Record** pointers() { return m_pointers.data(); }
  const std::vector<Record>& records() const { return m_records; }

private:
  void point() {
    m_pointers.clear();
    for (const Record& record : m_records) m_pointers.push_back(&record);
    m_pointers.push_back(nullptr);
  }

  std::vector<Record> m_records;
  std::vector<const Record*> m_pointers;
};

using PowerConfigList = ConfigList<DspPerfInfraPowerConfig>;
using MemoryConfigList = ConfigList<DspPerfInfraMemoryConfig>;

PowerConfigList releaseVote();
PowerConfigList modeUp();
PowerConfigList modeDown();
PowerConfigList saverDown();
// The vote of a profile on a DSP architecture; false for a profile without
// a vote.
bool voteUp(tools::netrun::PerfProfile profile, int32_t dspArch, PowerConfigList* list);

// memory_grow_size from 1 and lvrm_mb above 0; otherwise nothing (the list
// is then only its terminating null).
MemoryConfigList memoryConfigs(int32_t memoryGrowSize, int32_t lvrmMb);

enum class VoteListKind { VoteUp, ReleaseVote, ModeUp, ModeDown, SaverDown };

// What one graph event sends: the lists in order, each sent only when the
// one before it was accepted. Not valid: the error text (with %d for the
// state or the profile) is logged and the update fails.
struct StateUpdatePlan {
  bool valid = true;
  const char* error = nullptr;
  int32_t errorValue = 0;
  std::vector<VoteListKind> lists;
};

StateUpdatePlan planStateUpdate(tools::netrun::PerfProfile profile, uint32_t state);

}  // namespace ume::dsp

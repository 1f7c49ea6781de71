// The custom configs the accelerator extension hands the runner for the
// backend's graph, context and device calls. The runner passes them on
// unchanged, so their byte layouts are the contract with the backend;
// bytes a record does not use are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace ume::mox {

// Graph custom config, 16 bytes: an option, 4 bytes of padding, 8 of payload.
struct MoxGraphCustomConfig {
  enum Option : uint32_t {
    kOptimization = 1,  // payload: type, value
    kFp16Relaxed = 2,   // payload: 1
    kLvrmMb = 3,        // payload: megabytes
    kZpuThreads = 6,    // payload: thread count, 64 bits
  };
  // Types of the optimization option.
  enum OptimizationType : uint32_t { kOptimizationLevel = 3, kWeightCompression = 4 };

  uint32_t option;
  uint32_t padding;
  union {
    struct {
      uint32_t type;
      float value;
    } optimization;
    uint32_t word;  // fp16 relaxed precision, lvrm megabytes
    uint64_t zpuThreads;
  };
};
static_assert(sizeof(MoxGraphCustomConfig) == 16, "graph custom config layout");
static_assert(offsetof(MoxGraphCustomConfig, zpuThreads) == 8, "graph custom config layout");

// Context custom config, 24 bytes: an option, 4 bytes of padding, 16 of
// payload.
struct MoxContextCustomConfig {
  enum Option : uint32_t {
    kWeightSharing = 1,         // payload: one byte, enabled
    kSharedSpillFill = 2,       // payload: group id, buffer size
    kFileReadMemoryBudget = 3,  // payload: megabytes
  };

  uint32_t option;
  uint32_t padding;
  union {
    uint8_t weightSharingEnabled;
    struct {
      uint64_t groupId;
      uint64_t maxSpillFillBufferForGroup;
    } spillFill;
    uint64_t fileReadMemoryBudgetMb;
  };
};
static_assert(sizeof(MoxContextCustomConfig) == 24, "context custom config layout");
static_assert(offsetof(MoxContextCustomConfig, spillFill) == 8, "context custom config layout");

// Device custom config, 12 bytes: an option, the device id, a payload word.
struct MoxDeviceCustomConfig {
  enum Option : uint32_t {
    kDspArch = 1,   // payload: architecture number
    kSignedPd = 2,  // payload: one byte, signed protection domain
  };

  uint32_t option;
  uint32_t deviceId;
  union {
    uint32_t dspArch;
    uint8_t signedPd;
  };
};
static_assert(sizeof(MoxDeviceCustomConfig) == 12, "device custom config layout");

// A new record with every byte zero, padding and unused payload included:
// the backend reads the record as bytes.
template <typename Record>
std::unique_ptr<Record> newZeroedRecord() {
  auto record = std::make_unique<Record>();
  std::memset(static_cast<void*>(record.get()), 0, sizeof(Record));
  return record;
}

}  // namespace ume::mox

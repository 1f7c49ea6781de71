// The readers' in-memory records of the log's events and steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/UmeCommon.h"

namespace ume::profiling {

struct ProfileEvent {
  int32_t identifier = 0;
  int32_t dataType = UME_DATATYPE_UNDEFINED;
  // The raw 64 bits of the value: an integer or the bits of a float. While
  // runs are merged (EventAveraging.hpp) a record with count > 1 holds the
  // running sum in its type family's 64-bit form instead.
  uint64_t value = 0;
  std::vector<uint8_t> bytes;
  std::string name;
  std::string fileName;
  int32_t unit = 0;
  uint64_t extra = 0;
  uint64_t count = 1;
  std::vector<ProfileEvent> subEvents;
};

using ProfileEventList = std::vector<ProfileEvent>;

// One logged step of the runner.
struct ProfileStepRecord {
  uint64_t duration = 0;  // microseconds
  uint64_t timestamp = 0;
  ProfileEventList events;
};

// Event identifiers with a meaning of their own.
enum EventIdentifier : int32_t {
  EVENT_BACKEND_INIT = 100,
  EVENT_BACKEND_FINALIZE = 300,
  EVENT_NODE = 404,
  EVENT_ACCELERATOR_MARKER = 2004,
  EVENT_NODE_WAIT = 5001,
  EVENT_OVERLAP_NODE = 5002,
  EVENT_OVERLAP_WAIT = 5003,
  EVENT_RESOURCES = 5004,
  EVENT_OVERLAP_NODE_NAME = 5005,
  EVENT_OVERLAP_WAIT_NAME = 5006,
};

// Unit codes of events; every other code means microseconds.
enum EventUnit : int32_t {
  UNIT_BYTES = 2,
  UNIT_CYCLES = 3,
  UNIT_COUNT = 4,
  UNIT_OBJECT = 5,
};

}  // namespace ume::profiling

/*
 * Averages repeated runs of a graph. postProcessEvents merges each run's event tree into one,
 * matching events by name with mergeEvents; addInto sums their values and adds up count.
 * averageEvents then divides each merged sum by its count. A record with count 1 holds its own
 * narrow value, while a merged one holds a 64-bit sum in its type family, so wideSum, sumAsDouble
 * and mean read the two kinds differently.
 */
#include "EventAveraging.hpp"

#include "ValueFormat.hpp"

namespace ume::profiling {
namespace {

// A record that has absorbed others (count > 1) already holds its family's
// 64-bit sum; a plain record holds its own value.
uint64_t wideSum(const ProfileEvent& event) {
  return event.count > 1 ? event.value : widenValue(event.dataType, event.value);
}

double sumAsDouble(const ProfileEvent& event) {
  // A plain record is read in its own type; a merged one already holds a 64-bit integer or the
  // bits of a double.
  if (event.count == 1) return valueAsDouble(event.dataType, event.value);
  switch (valueFamily(event.dataType)) {
    case ValueFamily::Signed: return static_cast<double>(static_cast<int64_t>(event.value));
    case ValueFamily::Unsigned: return static_cast<double>(event.value);
    case ValueFamily::Float: return bitsToDouble(event.value);
    case ValueFamily::None: break;
  }
  // A type without a numeric value counts as 0.
  return 0.0;
}

void addInto(ProfileEvent& target, const ProfileEvent& source) {
  if (target.dataType == source.dataType) {
    const uint64_t a = wideSum(target);
    const uint64_t b = wideSum(source);
    switch (valueFamily(target.dataType)) {
      case ValueFamily::Signed:
      case ValueFamily::Unsigned: target.value = a + b; break;  // two's complement: one add serves both
      case ValueFamily::Float: target.value = doubleBits(bitsToDouble(a) + bitsToDouble(b)); break;
      case ValueFamily::None: target.value = 0; break;  // payload events carry no value
    }
  } else {
    // Mixed types are summed as doubles: an int32 of 3 and a float32 of 1.5 become float64 4.5,
    // and the record stays float64 from then on.
    target.value = doubleBits(sumAsDouble(target) + sumAsDouble(source));
    target.dataType = UME_DATATYPE_FLOAT_64;
  }
  target.count += source.count;
}

uint64_t mean(const ProfileEvent& event) {
  switch (valueFamily(event.dataType)) {
    case ValueFamily::Signed:
      // Signed division truncates toward zero: a sum of -7 over 2 runs gives -3.
      return static_cast<uint64_t>(static_cast<int64_t>(event.value) / static_cast<int64_t>(event.count));
    case ValueFamily::Unsigned: return event.value / event.count;
    case ValueFamily::Float:
      // The double mean is narrowed back to the record's float type, so a float32 record stays
      // float32.
      return narrowValue(event.dataType, doubleBits(bitsToDouble(event.value) / static_cast<double>(event.count)));
    case ValueFamily::None: break;
  }
  return event.value;
}

}  // namespace

void mergeEvents(ProfileEventList& target, const ProfileEventList& source) {
  if (target.empty()) {
    target = source;
    return;
  }
  const size_t heldBefore = target.size();
  ProfileEventList unmatched;
  for (const ProfileEvent& event : source) {
    ProfileEvent* match = nullptr;
    // Only events held on entry are searched, so two same-named source events that target lacks
    // are both appended, not merged with each other.
    for (size_t i = 0; i < heldBefore; ++i) {
      if (target[i].name == event.name) {
        match = &target[i];
        break;
      }
    }
    if (match == nullptr) {
      unmatched.push_back(event);
      continue;
    }
    addInto(*match, event);
    mergeEvents(match->subEvents, event.subEvents);
  }
  // Appending after the search keeps the match pointers into target valid; a push_back during it
  // could reallocate.
  for (ProfileEvent& event : unmatched) target.push_back(std::move(event));
}

void averageEvents(ProfileEventList& events) {
  for (ProfileEvent& event : events) {
    if (event.count > 1) event.value = mean(event);
    averageEvents(event.subEvents);
  }
}

ProfileStepRecord postProcessEvents(const std::vector<ProfileStepRecord>& runs) {
  ProfileStepRecord result;
  if (runs.empty()) return result;
  uint64_t total = 0;
  for (const ProfileStepRecord& run : runs) {
    total += run.duration;
    // Each run overwrites the timestamp, leaving the last run's.
    result.timestamp = run.timestamp;
    mergeEvents(result.events, run.events);
  }
  // Integer mean: durations 10 and 11 over two runs give 10.
  result.duration = total / runs.size();
  averageEvents(result.events);
  return result;
}

}  // namespace ume::profiling

// The average of a graph's executions: runs are merged event by event (by
// name) and every merged value becomes the arithmetic mean of its runs.
#pragma once

#include <vector>

#include "ProfileEvent.hpp"

namespace ume::profiling {

// Merges source into target. An empty target becomes a copy of source;
// otherwise each source event is summed into the first target event of the
// same name that target held before the call, or appended when there is
// none. Values are summed in their type family (ValueFormat.hpp); events of
// different types are summed as doubles and become float64.
void mergeEvents(ProfileEventList& target, const ProfileEventList& source);

// Turns every merged record, to any depth, into the mean of its count
// values, in the records' own type.
void averageEvents(ProfileEventList& events);

// The averaged record of one graph's runs: mean duration (integer
// division), the last run's timestamp and the averaged events.
ProfileStepRecord postProcessEvents(const std::vector<ProfileStepRecord>& runs);

}  // namespace ume::profiling

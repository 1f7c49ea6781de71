// Profiling logs shared by the writer tests, the plug-in tests and the
// fuzzer's seed corpus.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ume::profiling::test {

// A run of one graph "net" as the CPU backend reports it: init, compose,
// finalize (300 with one 404 per node), three executions (400 with one 404
// per node) and de-init with a float and an object event.
std::vector<uint8_t> cpuRunLog();

// A run with the detailed per-node profile: each node event carries its
// wait (5001), overlapping work (5002/5005, 5003/5006) and resources (5004);
// two graphs, two executions each.
std::vector<uint8_t> detailedRunLog();

// Accelerator-style events: a 2004 marker, hidden 9005 events, deep nesting
// and a context binary instead of finalize.
std::vector<uint8_t> acceleratorRunLog();

std::vector<std::pair<std::string, std::vector<uint8_t>>> fixtureLogs();

}  // namespace ume::profiling::test

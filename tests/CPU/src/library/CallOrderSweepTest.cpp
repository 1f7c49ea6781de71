// libUmeCpu.so loaded by path through random call orders whose log and node
// callbacks call back into the table, nested three deep, beside plain
// threads: no hang, no plain-thread OPERATION_NOT_PERMITTED, and every
// execute that answered success wrote relu of its inputs.
#include <cstring>
#include <vector>

#include "CPU/src/UmeCpuGraphConfig.h"
#include "CpuLibrary.hpp"
#include "support/CallOrderSweep.hpp"

namespace ume::test {
namespace {

// Orders run by default: a few seconds under the sanitizers on two cores.
constexpr uint32_t kDefaultSeeds = 80;

const float kInput[4] = {-1.5f, 2.0f, -0.25f, 3.0f};
const float kRelu[4] = {0.0f, 2.0f, 0.0f, 3.0f};

std::vector<uint8_t> bytesOf(const float (&values)[4]) {
  std::vector<uint8_t> bytes(sizeof values);
  std::memcpy(bytes.data(), values, sizeof values);
  return bytes;
}

class CpuCallOrderSweepTest : public LoadedLibraryTest {};

TEST_F(CpuCallOrderSweepTest, RandomOrdersWithNestedCallbacks) {
  UmeCpuGraph_CustomConfig_t custom{UME_CPU_GRAPH_MODE_NODE_CALLBACK, nullptr, callOrderNodeCallback};
  UmeGraph_Config_t entry{};
  entry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
  entry.customConfig = &custom;
  const UmeGraph_Config_t* config[] = {&entry, nullptr};

  SweepBackend backend;
  backend.name = "CPU";
  backend.api = api;
  backend.dataType = UME_DATATYPE_FLOAT_32;
  backend.input = bytesOf(kInput);
  backend.graphConfig = config;
  const std::vector<uint8_t> expected = bytesOf(kRelu);
  backend.outputRight = [&expected](uint32_t, const std::vector<uint8_t>& output) { return output == expected; };
  sweepCallOrders(backend, kDefaultSeeds);
}

}  // namespace
}  // namespace ume::test

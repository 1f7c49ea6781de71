// Every core test binary runs with the test node classes as the node
// factory's source and an op-support check that passes every config, both
// installed through the core's seams before any test starts.
#include "CPU/src/NodeSource.hpp"
#include "CPU/src/OpSupport.hpp"
#include "CPU/src/support/TestNodes.hpp"

namespace ume::cpu::test {

namespace {

Ume_ErrorHandle_t acceptEveryConfig(const Ume_OpConfig_t& /*opConfig*/) { return UME_SUCCESS; }

const bool g_seamsInstalled = [] {
  setOpSupportCheck(acceptEveryConfig);
  setNodeSource(testNodeSource);
  return true;
}();

}  // namespace

}  // namespace ume::cpu::test

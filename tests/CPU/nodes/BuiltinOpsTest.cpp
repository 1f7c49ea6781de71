// The built-in op table as registered into an op-type registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "CPU/nodes/BuiltinOps.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

TEST(BuiltinOps, BuiltinRegistrationListsEveryOpTypeOnce) {
  OpRegistry registry;
  registerBuiltinOps(registry);
  EXPECT_EQ(registry.size(), 134u);
  std::set<std::string> folded;
  for (const auto& entry : registry) {
    std::string lower = entry.first;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    folded.insert(lower);
  }
  EXPECT_EQ(folded.size(), 134u);  // distinct also without case
  for (const char* name : {"RoiAlign", "Conv2d", "Relu6", "ElementWiseMultiply", "ElementWiseSoftplus", "Transpose",
                           "ElementWiseAdd", "HeatMapMaxKeyPoint", "UnPack"}) {
    EXPECT_EQ(getOpFactory(registry, name).status, UME_SUCCESS) << name;
  }
  // Registering again changes nothing.
  registerBuiltinOps(registry);
  EXPECT_EQ(registry.size(), 134u);
}

TEST(BuiltinOps, NamesMatchByteForByte) {
  OpRegistry registry;
  registerBuiltinOps(registry);
  for (const char* miss : {"conv2d", "RELU", "", "Conv2d ", " Conv2d"}) {
    const util::Return<OpFactory> found = getOpFactory(registry, miss);
    EXPECT_EQ(found.status, UME_COMMON_ERROR_NOT_SUPPORTED) << '"' << miss << '"';
    EXPECT_FALSE(found.value);
  }
}

TEST(BuiltinOps, ClassesNotBuiltYetAnswerNotSupported) {
  OpRegistry registry;
  registerBuiltinOps(registry);
  GraphHarness harness;
  const uint32_t in = harness.nativeFloat("in", 4);
  OpConfigBuilder builder;
  builder.name = "n";
  builder.inputs.push_back(idRecord(in));
  // Rows still holding the placeholder, found at run time: classes land
  // one family at a time.
  using Factory = NodeResult (*)(Ume_OpConfig_t, Ume_GraphHandle_t);
  std::set<std::string> notBuilt;
  for (const auto& [name, factory] : registry) {
    const Factory* target = factory.target<Factory>();
    if (target != nullptr && *target == &nodeClassNotBuilt) notBuilt.insert(name);
  }
  if (notBuilt.empty()) GTEST_SKIP() << "every built-in class is built";
  for (const std::string& name : notBuilt) {
    builder.type = name;
    EXPECT_EQ(getOpFactory(registry, name).value(builder.build(), harness.graphHandle).status,
              UME_COMMON_ERROR_NOT_SUPPORTED)
        << name;
  }
}

}  // namespace
}  // namespace ume::cpu::test

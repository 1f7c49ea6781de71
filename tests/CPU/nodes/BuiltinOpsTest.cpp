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

// That the table names exactly the op types with a float support row is
// checked beside the rows (tests/CPU/opsupport/CheckMapsTest.cpp).
TEST(BuiltinOps, BuiltinRegistrationListsEveryOpTypeOnce) {
  OpRegistry registry;
  registerBuiltinOps(registry);
  const size_t registered = registry.size();
  ASSERT_GT(registered, 0u);
  std::set<std::string> folded;
  for (const auto& entry : registry) {
    std::string lower = entry.first;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    folded.insert(lower);
  }
  EXPECT_EQ(folded.size(), registered);  // distinct also without case
  for (const char* name : {"RoiAlign", "Conv2d", "Relu6", "ElementWiseMultiply", "ElementWiseSoftplus", "Transpose",
                           "ElementWiseAdd", "HeatMapMaxKeyPoint", "UnPack"}) {
    EXPECT_EQ(getOpFactory(registry, name).status, UME_SUCCESS) << name;
  }
  // Registering again changes nothing.
  registerBuiltinOps(registry);
  EXPECT_EQ(registry.size(), registered);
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

}  // namespace
}  // namespace ume::cpu::test

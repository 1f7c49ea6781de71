// The op-type registry: registration and lookup by name.
#include <gtest/gtest.h>

#include "CPU/src/OpTypeRegistry.hpp"

namespace ume::cpu::test {
namespace {

// Each factory ignores its config and graph and returns only a status, so the status read back
// shows which factory the lookup found.
NodeResult answer7(Ume_OpConfig_t, Ume_GraphHandle_t) { return {7}; }
NodeResult answer8(Ume_OpConfig_t, Ume_GraphHandle_t) { return {8}; }

// A second registration under a taken name returns false and keeps the first factory, so the
// lookup gives answer7's status 7, not 8.
TEST(OpTypeRegistry, FirstRegistrationWins) {
  OpRegistry registry;
  EXPECT_TRUE(registerOp(registry, "Twice", answer7));
  EXPECT_FALSE(registerOp(registry, "Twice", answer8));
  const util::Return<OpFactory> found = getOpFactory(registry, "Twice");
  ASSERT_EQ(found.status, UME_SUCCESS);
  EXPECT_EQ(found.value(Ume_OpConfig_t{}, 0).status, 7u);
}

}  // namespace
}  // namespace ume::cpu::test

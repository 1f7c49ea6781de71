/*
 * Checks that notSupportedFor, given a slot of any function-pointer type, yields a function of
 * that type answering UME_COMMON_ERROR_NOT_SUPPORTED whatever its arguments.
 */
#include "common/NotSupported.hpp"

#include <gtest/gtest.h>

#include "api/UmeInterface.h"

namespace ume {
namespace {

TEST(NotSupportedTest, AnswersNotSupportedForAnySlotType) {
  UME_INTERFACE_VER_TYPE t{};
  t.memRegister = notSupportedFor(t.memRegister);
  t.signalTrigger = notSupportedFor(t.signalTrigger);
  EXPECT_EQ(t.memRegister(0, nullptr, 0, nullptr), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(t.signalTrigger(42), UME_COMMON_ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace ume

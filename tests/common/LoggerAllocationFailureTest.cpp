#include <gtest/gtest.h>

#include <cstdarg>

#include "common/Logger.hpp"
#include "support/AllocationFailure.hpp"

namespace ume::log {
namespace {

int g_lines = 0;
void countLine(const char*, UmeLog_Level_t, uint64_t, va_list) { ++g_lines; }

// A line logged with no memory left (a failure path, a destructor) is
// dropped; it must not throw out of the logger.
TEST(LoggerAllocationFailure, ALineThatCannotBeCopiedIsDroppedNotThrown) {
  Logger logger(countLine, UME_LOG_LEVEL_DEBUG);
  g_lines = 0;
  testing::armAllocationFailure(1, testing::AllocationFailureMode::kFromThenOn);
  EXPECT_NO_THROW(logger.log(UME_LOG_LEVEL_ERROR, __FILE__, __LINE__,
                             "a format text long enough that the copy needs the heap: %d", 1));
  testing::disarmAllocationFailure();
  EXPECT_EQ(g_lines, 0);
  logger.log(UME_LOG_LEVEL_ERROR, __FILE__, __LINE__, "a format text long enough that the copy needs the heap: %d", 2);
  EXPECT_EQ(g_lines, 1);
}

}  // namespace
}  // namespace ume::log

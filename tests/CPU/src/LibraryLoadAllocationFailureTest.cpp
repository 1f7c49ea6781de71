// libUmeCpu.so loaded with one allocation of its load failing, sampled
// evenly over every allocation the load makes (a fresh load costs the
// better part of a second here, so a sample), once or from then on. The
// load itself must survive; while memory still fails, the provider list is
// either complete or answers UME_COMMON_ERROR_MEM_ALLOC; once memory is
// back it is complete, a backend offers every built-in op type, and the
// library unloads.
#include <gtest/gtest.h>

#include <string>

#include "support/AllocationFailure.hpp"
#include "support/LibraryLoadSweep.hpp"

// glibc's dlopen keeps a dependency list it made for an object that was
// loaded already (the sweep's hold on the library's dependencies); the
// loader's, not the library's.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_map_object_deps\n"; }

namespace ume::test {
namespace {

using ::ume::testing::AllocationFailureMode;
using ::ume::testing::sweepProviderLibraryLoad;

struct Sweep {
  const char* label;
  AllocationFailureMode mode;
  uint64_t budget;
};

class CpuLibraryLoadSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(CpuLibraryLoadSweep, TheLoadSurvivesAndTheFirstEntryAnswers) {
  EXPECT_EQ(sweepProviderLibraryLoad(UME_CPU_LIBRARY, GetParam().mode, GetParam().budget, true), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, CpuLibraryLoadSweep,
                         ::testing::Values(Sweep{"Once", AllocationFailureMode::kOnce, 12},
                                           Sweep{"FromThenOn", AllocationFailureMode::kFromThenOn, 6}),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::test

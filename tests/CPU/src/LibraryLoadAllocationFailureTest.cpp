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
using ::ume::testing::checkProviderLoad;
using ::ume::testing::LibraryLoadSweep;
using ::ume::testing::ProviderLibraryShape;
using ::ume::testing::providerLibraryShape;
using ::ume::testing::sweepPoints;

struct Sweep {
  const char* label;
  AllocationFailureMode mode;
  uint64_t budget;
};

class CpuLibraryLoadSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(CpuLibraryLoadSweep, TheLoadSurvivesAndTheFirstEntryAnswers) {
  ProviderLibraryShape whole;
  const LibraryLoadSweep sweep(UME_CPU_LIBRARY, [&](void* library) { whole = providerLibraryShape(library, true); });
  ASSERT_TRUE(sweep.loaded()) << sweep.error();
  ASSERT_EQ(whole.providers, 1u);
  ASSERT_GT(whole.operations, 0u);
  const uint64_t total = sweep.countLoadAllocations();
  ASSERT_GT(total, 0u);
  for (uint64_t n : sweepPoints(total, GetParam().budget)) {
    const std::string outcome = sweep.tryLoad(
        n, GetParam().mode, [&](void* library) { return checkProviderLoad(library, sweep.path(), whole, true); });
    EXPECT_EQ(outcome, "") << "allocation " << n << " of the load's " << total << " failing";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CpuLibraryLoadSweep,
                         ::testing::Values(Sweep{"Once", AllocationFailureMode::kOnce, 12},
                                           Sweep{"FromThenOn", AllocationFailureMode::kFromThenOn, 6}),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::test

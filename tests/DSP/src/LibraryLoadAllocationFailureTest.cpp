// libUmeDsp.so loaded with each allocation of its load failing in turn,
// once or from then on. The load itself must survive; while memory still
// fails, the provider list is either complete or answers
// UME_COMMON_ERROR_MEM_ALLOC; once memory is back it is complete and the
// library unloads. Nothing of the signal processor is touched.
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

class DspLibraryLoadSweep : public ::testing::TestWithParam<AllocationFailureMode> {};

TEST_P(DspLibraryLoadSweep, TheLoadSurvivesAndTheFirstEntryAnswers) {
  ProviderLibraryShape whole;
  const LibraryLoadSweep sweep(UME_DSP_LIBRARY, [&](void* library) { whole = providerLibraryShape(library, false); });
  ASSERT_TRUE(sweep.loaded()) << sweep.error();
  ASSERT_EQ(whole.providers, 1u);
  const uint64_t total = sweep.countLoadAllocations();
  ASSERT_GT(total, 0u);
  for (uint64_t n : sweepPoints(total, 16)) {
    const std::string outcome = sweep.tryLoad(
        n, GetParam(), [&](void* library) { return checkProviderLoad(library, sweep.path(), whole, false); });
    EXPECT_EQ(outcome, "") << "allocation " << n << " of the load's " << total << " failing";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DspLibraryLoadSweep,
                         ::testing::Values(AllocationFailureMode::kOnce, AllocationFailureMode::kFromThenOn),
                         [](const ::testing::TestParamInfo<AllocationFailureMode>& info) {
                           return std::string(info.param == AllocationFailureMode::kOnce ? "Once" : "FromThenOn");
                         });

}  // namespace
}  // namespace ume::test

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
using ::ume::testing::sweepProviderLibraryLoad;

struct Sweep {
  const char* label;
  AllocationFailureMode mode;
  uint64_t budget;
};

class DspLibraryLoadSweep : public ::testing::TestWithParam<Sweep> {};

TEST_P(DspLibraryLoadSweep, TheLoadSurvivesAndTheFirstEntryAnswers) {
  EXPECT_EQ(sweepProviderLibraryLoad(UME_DSP_LIBRARY, GetParam().mode, GetParam().budget, false), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, DspLibraryLoadSweep,
                         ::testing::Values(Sweep{"Once", AllocationFailureMode::kOnce, 16},
                                           Sweep{"FromThenOn", AllocationFailureMode::kFromThenOn, 16}),
                         [](const ::testing::TestParamInfo<Sweep>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::test

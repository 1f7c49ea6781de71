// Each provider library loaded with one allocation of its load's set-up
// failing, once or from then on. The load itself must survive; while
// memory still fails, the provider list is either complete or answers
// UME_COMMON_ERROR_MEM_ALLOC; once memory is back it is complete (for the
// CPU backend, a backend then offers every built-in op type) and the
// library unloads. Each try is a fresh process, and a fresh load of the
// CPU backend costs the better part of a second here, so its points are a
// sample spread evenly over the load; the smaller loads are walked whole.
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

struct LoadSweep {
  const char* label;
  const char* library;
  bool withBackend;
  AllocationFailureMode mode;
  uint64_t budget;
};

class ProviderLibraryLoadSweep : public ::testing::TestWithParam<LoadSweep> {};

TEST_P(ProviderLibraryLoadSweep, TheLoadSurvivesAndTheFirstEntryAnswers) {
  const LoadSweep& s = GetParam();
  EXPECT_EQ(sweepProviderLibraryLoad(s.library, s.mode, s.budget, s.withBackend), "");
}

constexpr AllocationFailureMode kOnce = AllocationFailureMode::kOnce;
constexpr AllocationFailureMode kFromThenOn = AllocationFailureMode::kFromThenOn;

INSTANTIATE_TEST_SUITE_P(Libraries, ProviderLibraryLoadSweep,
                         ::testing::Values(LoadSweep{"CpuOnce", UME_CPU_LIBRARY, true, kOnce, 12},
                                           LoadSweep{"CpuFromThenOn", UME_CPU_LIBRARY, true, kFromThenOn, 6},
                                           LoadSweep{"DspOnce", UME_DSP_LIBRARY, false, kOnce, 16},
                                           LoadSweep{"DspFromThenOn", UME_DSP_LIBRARY, false, kFromThenOn, 16},
                                           LoadSweep{"SaverOnce", UME_SAVER_LIBRARY, false, kOnce, 24},
                                           LoadSweep{"SaverFromThenOn", UME_SAVER_LIBRARY, false, kFromThenOn, 24}),
                         [](const ::testing::TestParamInfo<LoadSweep>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ume::test

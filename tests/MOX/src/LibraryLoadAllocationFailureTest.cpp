// libUmeMoxV24Stub.so loaded with each allocation of its load failing in
// turn, once or from then on. The load itself must survive; while memory
// still fails, the transport factory the stub hands out either makes a
// transport or answers null; once memory is back it makes one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MOX/src/DspTransportInterface.hpp"
#include "support/AllocationFailure.hpp"
#include "support/LibraryLoadSweep.hpp"

namespace ume::test {
namespace {

using ::ume::testing::AllocationFailureMode;
using ::ume::testing::disarmAllocationFailure;
using ::ume::testing::LibraryLoadSweep;
using ::ume::testing::sweepPoints;
using ::ume::testing::withoutAllocationFailure;

// The backend's view of the transport table: one member, the factory.
using CreateTransportFn = IDspTransport* (*)(const DspTransportSettings*);
using LoadTransportFuncsFn = void (*)(CreateTransportFn*);

// What a child answers: 0, or the first thing that was wrong.
enum Wrong : int {
  kReloadFailed = 2,
  kNoLoader,
  kNoFactory,
  kNoTransport,  // memory back, still no transport
};

int checkStubLoad(void* library, const DspTransportSettings& settings) {
  if (library == nullptr) {
    // The loader itself gave up and said so; with memory back it loads.
    disarmAllocationFailure();
    library = dlopen(UME_MOX_STUB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return kReloadFailed;
  }
  const auto load = withoutAllocationFailure(
      [&] { return reinterpret_cast<LoadTransportFuncsFn>(dlsym(library, "stubLoadTransportFuncs")); });
  if (load == nullptr) return kNoLoader;
  CreateTransportFn createInstance = nullptr;
  load(&createInstance);
  if (createInstance == nullptr) return kNoFactory;
  // Still failing: a transport or null, nothing else.
  std::unique_ptr<IDspTransport> early(createInstance(&settings));
  disarmAllocationFailure();
  std::unique_ptr<IDspTransport> transport(createInstance(&settings));
  if (transport == nullptr) return kNoTransport;
  return 0;
}

class MoxStubLoadSweep : public ::testing::TestWithParam<AllocationFailureMode> {};

TEST_P(MoxStubLoadSweep, TheLoadSurvivesAndTheFactoryAnswers) {
  // The stub never unmaps (its clean-up thread may still run its code):
  // only the children load it.
  const LibraryLoadSweep sweep(UME_MOX_STUB_PATH, LibraryLoadSweep::NeverUnloads{});
  ASSERT_TRUE(sweep.loaded()) << sweep.error();
  DspTransportSettings settings;
  settings.uri = "file:///libUmeMoxV24Skel.so?ume_mox_skel_handle_invoke&_modver=1.0&_dom=zdsp";
  settings.signedPd = 1;
  const uint64_t total = sweep.countLoadAllocations();
  ASSERT_GT(total, 0u);
  for (uint64_t n : sweepPoints(total, 32)) {
    const std::string outcome =
        sweep.tryLoad(n, GetParam(), [&](void* library) { return checkStubLoad(library, settings); });
    EXPECT_EQ(outcome, "") << "allocation " << n << " of the load's " << total << " failing";
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, MoxStubLoadSweep,
                         ::testing::Values(AllocationFailureMode::kOnce, AllocationFailureMode::kFromThenOn),
                         [](const ::testing::TestParamInfo<AllocationFailureMode>& info) {
                           return std::string(info.param == AllocationFailureMode::kOnce ? "Once" : "FromThenOn");
                         });

}  // namespace
}  // namespace ume::test

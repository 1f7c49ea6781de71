// Processor detection with its nth allocation failing, for every n: the
// failure comes out as std::bad_alloc (the entry turns it into its memory
// status), no table file stays open, the service library does not stay
// loaded, and asking again gives the answer of a run without failures.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "AcpiFixtures.hpp"
#include "common/soc/CpuSocUtility.hpp"
#include "common/soc/FirmwareTables.hpp"
#include "common/soc/SocServiceLibrary.hpp"
#include "support/AllocationFailure.hpp"

// glibc's dlopen keeps a 56-byte dependency list it allocated when a later
// allocation of the same dlopen fails; the loader's, not detection's.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_map_object_deps\n"; }
#endif

namespace ume::soc {
namespace {

using namespace ::ume::soc::testing;
using ::ume::testing::AllocationFailureMode;
using ::ume::testing::armAllocationFailure;
using ::ume::testing::countAllocations;
using ::ume::testing::disarmAllocationFailure;

size_t openFileCount() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

bool serviceLibraryLoaded() {
  void* handle = dlopen(UME_SOC_SERVICE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Detection over fixture tables (a chip the built-in table does not
// support) and the service library, which vouches for it.
struct Detection {
  Detection() {
    dir.write("FACP", acpiTable("FACP", Bytes(208, 0)));
    dir.write("PPTT", acpiTable("PPTT", ppttIdentification(0x4E58, 0x0101)));
    SocSources sources;
    sources.firmwareTables = makeAcpiTableDirectory(dir.path());
    sources.serviceLibraryCandidates = {UME_SOC_SERVICE_LIBRARY};
    sources.firmwareMap = &socFirmwareMap();
    database = std::make_unique<SocDatabase>(std::move(sources));
  }
  bool supported() { return cpu::CpuSocUtility(database.get()).isSocSupported(); }

  TableDirectory dir;
  std::unique_ptr<SocDatabase> database;
};

TEST(SocAllocationFailure, DetectionLeavesNothingOpenAndAnswersOnRetry) {
  uint64_t total = 0;
  {
    Detection clean;
    countAllocations();
    EXPECT_TRUE(clean.supported());
    total = disarmAllocationFailure();
  }
  ASSERT_GT(total, 0u);
  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total));
    Detection detection;
    const size_t files = openFileCount();
    bool threw = false;
    bool supported = false;
    armAllocationFailure(n, AllocationFailureMode::kOnce);
    try {
      supported = detection.supported();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    disarmAllocationFailure();
    EXPECT_TRUE(threw || supported) << "a failed allocation answered 'not supported'";
    EXPECT_EQ(openFileCount(), files);
    EXPECT_FALSE(serviceLibraryLoaded());
    EXPECT_TRUE(detection.supported());
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace ume::soc

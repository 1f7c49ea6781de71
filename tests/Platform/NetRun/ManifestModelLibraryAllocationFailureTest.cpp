// A manifest model library's UmeModel_composeGraphs with one allocation of
// its reading of the manifest and the data file failing: every allocation
// up to its first API call once, where the files are opened and read. An
// allocation that fails, in C++ or inside the C library's file opening,
// answers UME_MODEL_ERROR_MEM_ALLOC, never UME_MODEL_ERROR_DATA: the files
// are there. The interface table records the first call and refuses it, so
// nothing is composed.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/NetRun/UmeModelLibrary.h"
#include "support/AllocationFailure.hpp"

namespace ume::tools::netrun {
namespace {

using ume::testing::AllocationFailureMode;
using ume::testing::allocationsSinceArmed;
using ume::testing::armAllocationFailure;
using ume::testing::countAllocations;
using ume::testing::disarmAllocationFailure;
using ume::testing::sweepPoints;

const std::string kModel = std::string(UME_MODEL_DIR) + "/libume_model_mobilenet_v2_0.35_96_float.so";
// Every allocation up to this one is failed in turn.
constexpr uint64_t kFirst = 64;

// Allocations made before the first API call; 0 until one is made.
uint64_t g_allocationsBeforeApi = 0;

Ume_ErrorHandle_t refuseGraphCreate(Ume_ContextHandle_t, const char*, const UmeGraph_Config_t**, Ume_GraphHandle_t*) {
  if (g_allocationsBeforeApi == 0) g_allocationsBeforeApi = allocationsSinceArmed();
  return UME_GRAPH_ERROR_INVALID_HANDLE;
}

Ume_ErrorHandle_t noMessage(Ume_ErrorHandle_t, const char** message) {
  *message = nullptr;
  return UME_COMMON_ERROR_GENERAL;
}

TEST(ManifestModelLibraryAllocationFailure, AFailedReadAnswersMemoryNotData) {
  void* library = dlopen(kModel.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto compose = reinterpret_cast<UmeModel_ComposeGraphsFn_t>(dlsym(library, UME_MODEL_COMPOSE_GRAPHS_SYMBOL));
  ASSERT_NE(compose, nullptr);
  UME_INTERFACE_VER_TYPE api{};
  api.graphCreate = &refuseGraphCreate;
  api.errorGetMessage = &noMessage;
  UmeModel_GraphInfo_t* info = nullptr;
  uint32_t count = 0;

  countAllocations();
  ASSERT_EQ(compose(0, &api, 0, nullptr, 0, nullptr, UME_LOG_LEVEL_ERROR, &info, &count), UME_MODEL_ERROR_API);
  disarmAllocationFailure();
  const uint64_t total = g_allocationsBeforeApi;
  ASSERT_GT(total, 0u);

  // The files are opened and read among the first allocations; the rest,
  // the parse and the manifest's records, are sampled.
  std::vector<uint64_t> points = sweepPoints(std::min<uint64_t>(total, kFirst), kFirst);
  for (uint64_t n : sweepPoints(total, 8)) {
    if (n > kFirst) points.push_back(n);
  }
  for (uint64_t n : points) {
    g_allocationsBeforeApi = 0;
    armAllocationFailure(n, AllocationFailureMode::kOnce);
    const UmeModel_Error_t answer = compose(0, &api, 0, nullptr, 0, nullptr, UME_LOG_LEVEL_ERROR, &info, &count);
    disarmAllocationFailure();
    const bool reachedApi = g_allocationsBeforeApi != 0;
    EXPECT_EQ(answer, reachedApi ? UME_MODEL_ERROR_API : UME_MODEL_ERROR_MEM_ALLOC)
        << "allocation " << n << " of the " << total << " before the first API call failing";
  }
  dlclose(library);
}

}  // namespace
}  // namespace ume::tools::netrun

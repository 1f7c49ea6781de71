// The simulated tensor-accelerator backend with its stub loaded, through
// the flow the accelerator extension drives (backend, performance votes,
// device, context, graph, shared memory, executes, frees), with the nth
// allocation of the flow failing: every step answers with a status (the
// entry boundary's UME_COMMON_ERROR_MEM_ALLOC), the step retried with memory
// back succeeds, the outputs are those of a run without failures, and
// nothing stays registered or allocated.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/Mox/MoxRecords.hpp"
#include "Platform/Mox/UmeMoxControl.h"
#include "api/UmeInterface.h"
#include "common/interfaces/DspRpc/zdsprpc.h"
#include "support/AllocationFailure.hpp"

// Declared here with C linkage so the test can reach the provider list directly.
extern "C" Ume_ErrorHandle_t UmeInterface_getProviders(const UmeInterface_t*** providers, uint32_t* count);

namespace ume::moxsim {
namespace {

using ume::testing::AllocationFailureMode;
using ume::testing::allocationWasFailed;
using ume::testing::armAllocationFailure;
using ume::testing::countAllocations;
using ume::testing::disarmAllocationFailure;
using ume::testing::liveHeapBytes;

// Heap of the signal processor's shared memory, as the RPC library takes it.
constexpr int kRpcHeapId = 25;
// The shared block holds the input tensor at offset 0 and the output tensor at offset 32.
constexpr uint32_t kBlockBytes = 64;
// Each tensor is 8 bytes of uint8 with rank 1.
constexpr uint32_t kTensorBytes = 8;

// Each step is called once and, if it fails, called again after injection is switched off.
struct Step {
  const char* name;
  std::function<Ume_ErrorHandle_t()> call;
  // What else the step may answer for a failed allocation: a stub that the
  // loader could not open for want of memory is a stub that did not load.
  Ume_ErrorHandle_t alsoAnswers = UME_COMMON_ERROR_MEM_ALLOC;
};

// One run's findings; empty problems when every step behaved.
struct FlowRun {
  // The messages for steps that broke a rule; output collects 8 shared-memory output bytes and
  // then 8 raw output bytes.
  std::vector<std::string> problems;
  std::vector<uint8_t> output;
  // The allocation count reported when injection is disarmed; from a clean run it bounds the
  // indices the test tries.
  uint64_t allocations = 0;
};

class UmeMoxAllocationFailureTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Held for the whole suite, so the backend's own load of the stub
    // finds it loaded: its load-time set-up is not this flow's.
    s_stub = dlopen(UME_MOX_STUB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(s_stub, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    if (s_stub != nullptr) dlclose(s_stub);
    s_stub = nullptr;
  }

  // Exactly one provider must be present. Only the first 8 bytes of "accelerate" are copied, so
  // the input is "accelera".
  void SetUp() override {
    UmeMox_reset();
    UmeMox_setLoadStub(1);
    const UmeInterface_t** providers = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(UmeInterface_getProviders(&providers, &count), UME_SUCCESS);
    ASSERT_EQ(count, 1u);
    m_api = providers[0]->v2_12;
    m_block = shbuf_alloc(kRpcHeapId, 1, kBlockBytes);
    ASSERT_NE(m_block, nullptr);
    m_fd = shbuf_to_fd(m_block);
    ASSERT_GE(m_fd, 0);
    std::memcpy(m_block, "accelerate", kTensorBytes);
    buildSteps();
  }
  void TearDown() override {
    shbuf_free(m_block);
    UmeMox_reset();
  }

  // Records every step uses, made before a run so a step allocates nothing
  // on the test's side.
  void buildSteps() {
    // Only bytes 0 and 4 of each custom config are set; the rest are zero.
    static const uint8_t kDeviceCustom[12] = {1, 0, 0, 0, 2};
    static const uint8_t kContextCustom[24] = {3, 0, 0, 0, 4};
    static const uint8_t kGraphCustom[16] = {5, 0, 0, 0, 6};
    m_deviceConfig.option = UmeDevice_ConfigOption_t{};
    m_deviceConfig.customConfig = const_cast<uint8_t*>(kDeviceCustom);
    // Each pointer array has two slots with the second left null, ending the list.
    m_deviceConfigs[0] = &m_deviceConfig;
    m_contextConfig.option = UmeContext_ConfigOption_t{};
    m_contextConfig.customConfig = const_cast<uint8_t*>(kContextCustom);
    m_contextConfigs[0] = &m_contextConfig;
    m_graphConfig.option = UmeGraph_ConfigOption_t{};
    m_graphConfig.customConfig = const_cast<uint8_t*>(kGraphCustom);
    m_graphConfigs[0] = &m_graphConfig;

    m_vote.option = kDcvsOption;
    m_vote.words[kDcvsEnableSet] = 1;
    m_votes[0] = &m_vote;
    m_memoryConfig = {1, 0x02000000};
    m_memoryConfigs[0] = &m_memoryConfig;

    // Both descriptors share the one fd, at offsets 0 and 32, so the input and output live in the
    // same block.
    m_info[0] = {kSharedBufferType, kBlockBytes, m_fd, 0};
    m_info[1] = {kSharedBufferType, kBlockBytes, m_fd, 32};
    for (int i = 0; i < 2; ++i) {
      m_descriptors[i] = Ume_MemDescriptor_t{};
      m_descriptors[i].memShape = {1, &m_dims, nullptr};
      m_descriptors[i].dataType = UME_DATATYPE_UINT_8;
      m_descriptors[i].memType = UME_MEM_TYPE_CUSTOM;
      m_descriptors[i].customInfo = &m_info[i];
    }
    m_input = Ume_Tensor_t{};
    m_input.version = UME_TENSOR_VERSION_1;
    m_input.v1.dataType = UME_DATATYPE_UINT_8;
    m_input.v1.rank = 1;
    m_input.v1.dimensions = &m_dims;
    m_input.v1.memType = UME_TENSORMEMTYPE_MEMHANDLE;
    // The output tensor copies the input's fields; the raw output differs only in memory type and
    // its client buffer.
    m_output = m_input;
    m_rawOutput = m_input;
    m_rawOutput.v1.memType = UME_TENSORMEMTYPE_RAW;
    m_raw.assign(kTensorBytes, 0);
    m_rawOutput.v1.clientBuf = {m_raw.data(), kTensorBytes};
    m_opConfig = Ume_OpConfig_t{};
    m_opConfig.version = UME_OPCONFIG_VERSION_1;
    m_opConfig.v1.name = "copy";
    m_opConfig.v1.packageName = "oru.nexo";
    m_opConfig.v1.typeName = "Reshape";

    // Steps after deviceGetInfrastructure use the pointer that step stores, so the step order in
    // the list matters.
    PerfInfrastructure*& infra = m_infrastructure;
    m_steps = {
        {"backendCreate", [this] { return m_api.backendCreate(0, nullptr, &m_backend); },
         UME_BACKEND_ERROR_CANNOT_INITIALIZE},
        {"deviceGetInfrastructure",
         [this, &infra] {
           UmeDevice_Infrastructure_t out = nullptr;
           const Ume_ErrorHandle_t status = m_api.deviceGetInfrastructure(&out);
           infra = static_cast<PerfInfrastructure*>(out);
           return status;
         }},
        {"createPowerConfigId", [&infra, this] { return infra->createPowerConfigId(0, 0, &m_powerConfigId); }},
        {"setPowerConfig",
         [&infra, this] {
           // The vote carries the id made by the previous step, so it must be set at call time.
           m_vote.words[kPowerConfigId] = m_powerConfigId;
           return infra->setPowerConfig(m_powerConfigId, const_cast<const PowerConfig**>(m_votes));
         }},
        {"setMemoryConfig",
         [&infra, this] { return infra->setMemoryConfig(0, 0, const_cast<const MemoryConfig**>(m_memoryConfigs)); }},
        {"deviceCreate",
         [this] { return m_api.deviceCreate(0, const_cast<const UmeDevice_Config_t**>(m_deviceConfigs), &m_device); }},
        {"contextCreate",
         [this] {
           return m_api.contextCreate(m_backend, m_device, const_cast<const UmeContext_Config_t**>(m_contextConfigs),
                                      &m_context);
         }},
        {"graphCreate",
         [this] {
           return m_api.graphCreate(m_context, "accelerated_graph_name",
                                    const_cast<const UmeGraph_Config_t**>(m_graphConfigs), &m_graph);
         }},
        {"graphSetConfig",
         [this] { return m_api.graphSetConfig(m_graph, const_cast<const UmeGraph_Config_t**>(m_graphConfigs)); }},
        {"tensorCreateGraphTensor", [this] { return m_api.tensorCreateGraphTensor(m_graph, &m_input); }},
        {"graphAddNode", [this] { return m_api.graphAddNode(m_graph, m_opConfig); }},
        {"graphFinalize", [this] { return m_api.graphFinalize(m_graph, 0, 0); }},
        {"memRegister", [this] { return m_api.memRegister(m_context, m_descriptors, 2, m_handles); }},
        {"graphExecute shared",
         [this] {
           // The handles come from memRegister, which runs just before.
           m_input.v1.memHandle = m_handles[0];
           m_output.v1.memHandle = m_handles[1];
           return m_api.graphExecute(m_graph, &m_input, 1, &m_output, 1, 0, 0);
         }},
        {"graphExecute raw",
         [this] {
           // The raw buffer is cleared first, so matching output proves this execute wrote it.
           std::memset(m_raw.data(), 0, m_raw.size());
           return m_api.graphExecute(m_graph, &m_input, 1, &m_rawOutput, 1, 0, 0);
         }},
        {"memDeregister", [this] { return m_api.memDeregister(m_handles, 2); }},
        {"destroyPowerConfigId", [&infra, this] { return infra->destroyPowerConfigId(m_powerConfigId); }},
        {"contextFree", [this] { return m_api.contextFree(m_context, 0); }},
        {"deviceFree", [this] { return m_api.deviceFree(m_device); }},
        {"backendFree", [this] { return m_api.backendFree(m_backend); }},
    };
  }

  // The flow with the nth allocation failing once (0: none). A failing step
  // must answer UME_COMMON_ERROR_MEM_ALLOC for an allocation that failed
  // and then succeed with memory back.
  FlowRun run(uint64_t n) {
    // Each run starts from empty journals whose storage grows again.
    UmeMox_reset();
    // Stub loading is turned back on after the reset, as in SetUp.
    UmeMox_setLoadStub(1);
    DspSim_reset();
    FlowRun result;
    // Reserved before counting starts, so up to four problems add no allocation to the flow.
    result.problems.reserve(4);
    // The output area is cleared so a run's output comes only from its own executes.
    std::memset(static_cast<uint8_t*>(m_block) + 32, 0, kTensorBytes);
    if (n == 0) {
      // With n of 0 allocations are only counted, never failed.
      countAllocations();
    } else {
      armAllocationFailure(n, AllocationFailureMode::kOnce);
    }
    // Only the first failing step is judged against the injected failure; from then on the flow
    // runs disarmed.
    bool armed = true;
    for (const Step& step : m_steps) {
      const Ume_ErrorHandle_t status = step.call();
      if (status == UME_SUCCESS) continue;
      // Read before disarming, which would lose whether the armed failure fired.
      const bool failedAllocation = armed && allocationWasFailed();
      // The returned count is the number of allocations up to this point.
      if (armed) result.allocations = disarmAllocationFailure();
      armed = false;
      // Building the messages allocates, so it runs with injection off.
      ume::testing::withoutAllocationFailure([&] {
        const std::string what = std::string(step.name) + " answered " + std::to_string(status);
        if (!failedAllocation) result.problems.push_back(what + " without a failed allocation");
        if (status != UME_COMMON_ERROR_MEM_ALLOC && status != step.alsoAnswers) {
          result.problems.push_back(what + " for a failed allocation");
        }
      });
      // The retry must succeed with memory back; the flow then carries on from this step.
      const Ume_ErrorHandle_t retried = step.call();
      if (retried != UME_SUCCESS) {
        result.problems.push_back(std::string(step.name) +
                                  " failed again with memory back: " + std::to_string(retried));
      }
    }
    // If no step failed, the count covers the whole flow.
    if (armed) result.allocations = disarmAllocationFailure();
    // The output is 16 bytes: the shared block's output slot, then the raw buffer.
    result.output.assign(static_cast<uint8_t*>(m_block) + 32, static_cast<uint8_t*>(m_block) + 32 + kTensorBytes);
    result.output.insert(result.output.end(), m_raw.begin(), m_raw.end());
    return result;
  }

  static void* s_stub;
  UME_INTERFACE_VER_TYPE m_api{};
  std::vector<Step> m_steps;
  void* m_block = nullptr;
  int m_fd = -1;
  // The one dimension shared by every tensor and descriptor: 8 elements.
  uint32_t m_dims = kTensorBytes;
  Ume_BackendHandle_t m_backend = 0;
  Ume_DeviceHandle_t m_device = 0;
  Ume_ContextHandle_t m_context = 0;
  Ume_GraphHandle_t m_graph = 0;
  PerfInfrastructure* m_infrastructure = nullptr;
  uint32_t m_powerConfigId = 0;
  UmeDevice_Config_t m_deviceConfig{};
  UmeDevice_Config_t* m_deviceConfigs[2] = {};
  UmeContext_Config_t m_contextConfig{};
  UmeContext_Config_t* m_contextConfigs[2] = {};
  UmeGraph_Config_t m_graphConfig{};
  UmeGraph_Config_t* m_graphConfigs[2] = {};
  PowerConfig m_vote{};
  PowerConfig* m_votes[2] = {};
  MemoryConfig m_memoryConfig{};
  MemoryConfig* m_memoryConfigs[2] = {};
  SharedBufferInfo m_info[2] = {};
  Ume_MemDescriptor_t m_descriptors[2] = {};
  Ume_MemHandle_t m_handles[2] = {};
  Ume_Tensor_t m_input{};
  Ume_Tensor_t m_output{};
  Ume_Tensor_t m_rawOutput{};
  std::vector<uint8_t> m_raw;
  Ume_OpConfig_t m_opConfig{};
};

void* UmeMoxAllocationFailureTest::s_stub = nullptr;

TEST_F(UmeMoxAllocationFailureTest, EveryFailedAllocationOfTheFlowAnswersAStatusAndItsRetrySucceeds) {
  const FlowRun clean = run(0);
  ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
  // Both executes must have copied the input, giving "accelera" twice.
  ASSERT_EQ(std::string(clean.output.begin(), clean.output.begin() + kTensorBytes), "accelera");
  ASSERT_EQ(std::string(clean.output.begin() + kTensorBytes, clean.output.end()), "accelera");
  ASSERT_GT(clean.allocations, 0u);
  // Warm: whatever the first run built once.
  run(0);
  UmeMox_reset();
  DspSim_reset();
  const size_t baseline = liveHeapBytes();
  // Each allocation index of the clean flow is failed in its own run.
  for (uint64_t n = 1; n <= clean.allocations; ++n) {
    char where[64];
    std::snprintf(where, sizeof where, "allocation %llu of %llu", static_cast<unsigned long long>(n),
                  static_cast<unsigned long long>(clean.allocations));
    {
      const FlowRun failed = run(n);
      for (const std::string& problem : failed.problems) ADD_FAILURE() << where << ": " << problem;
      EXPECT_EQ(failed.output, clean.output) << where;
    }
    // Every registration made in the run must be gone.
    EXPECT_EQ(UmeMox_getRegisteredMemory(), 0u) << where;
    UmeMox_reset();
    DspSim_reset();
    // After the resets, live heap may not exceed the baseline taken after the warm run.
    EXPECT_LE(liveHeapBytes(), baseline) << where << ": bytes left allocated after the frees";
  }
}

}  // namespace
}  // namespace ume::moxsim

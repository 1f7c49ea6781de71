// The simulated tensor-accelerator backend: its provider record, the
// performance infrastructure's journal, memory registration checked against
// the RPC library, and the stub it loads on request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/DspSimControl/DspSimControl.h"
#include "Platform/Mox/MoxRecords.hpp"
#include "Platform/Mox/UmeMoxControl.h"
#include "Platform/Mox/support/UmeMoxJournal.hpp"
#include "api/UmeInterface.h"
#include "common/interfaces/DspRpc/zdsprpc.h"

// Declared with C linkage so the tests can read the provider table the backend exports: an array
// of provider pointers and its length.
extern "C" Ume_ErrorHandle_t UmeInterface_getProviders(const UmeInterface_t*** providers, uint32_t* count);

namespace ume::moxsim {
namespace {

// Returns the whole journal as one string. The exact match in
// PerfInfrastructureJournalsDecodedRecords relies on the reset in SetUp leaving no earlier lines.
std::string journalText() { return test::umeMoxJournal(); }

class UmeMoxTest : public ::testing::Test {
protected:
  // Resets first, so provider settings, pending failures and journal lines from an earlier test
  // cannot leak in. It then requires exactly one provider and copies that provider's v2_12
  // function table into m_api, which every test calls through.
  void SetUp() override {
    UmeMox_reset();
    const UmeInterface_t** providers = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(UmeInterface_getProviders(&providers, &count), UME_SUCCESS);
    ASSERT_EQ(count, 1u);
    m_api = providers[0]->v2_12;
  }
  // Resets again, so a changed provider version, the load-stub flag or an unanswered failure does
  // not reach the next test.
  void TearDown() override { UmeMox_reset(); }

  // Uses EXPECT, because ASSERT cannot be used in a function that returns a value. If the call
  // fails, infra stays null, and callers check for that.
  PerfInfrastructure* infrastructure() {
    UmeDevice_Infrastructure_t infra = nullptr;
    EXPECT_EQ(m_api.deviceGetInfrastructure(&infra), UME_SUCCESS);
    return static_cast<PerfInfrastructure*>(infra);
  }

  // Value-initialised, so each function pointer stays null until SetUp copies the provider's
  // table.
  UME_INTERFACE_VER_TYPE m_api{};
};

// The default record reports backend 6 and API 5.18.
TEST_F(UmeMoxTest, ProviderRecordAndVersion) {
  const UmeInterface_t** providers = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(UmeInterface_getProviders(&providers, &count), UME_SUCCESS);
  EXPECT_EQ(providers[0]->backendId, 6u);
  Ume_ApiVersion_t version{};
  ASSERT_EQ(m_api.backendGetApiVersion(&version), UME_SUCCESS);
  EXPECT_EQ(version.backendApiVersion.major, 5u);
  EXPECT_EQ(version.backendApiVersion.minor, 18u);

  // The first argument becomes backendId, and the last two become the minor and patch versions.
  // The change shows both through m_api, which was copied before the call, and in the provider
  // record's apiVersion.
  UmeMox_setProvider(5, 5, 17, 2);
  ASSERT_EQ(UmeInterface_getProviders(&providers, &count), UME_SUCCESS);
  EXPECT_EQ(providers[0]->backendId, 5u);
  ASSERT_EQ(m_api.backendGetApiVersion(&version), UME_SUCCESS);
  EXPECT_EQ(version.backendApiVersion.minor, 17u);
  EXPECT_EQ(version.backendApiVersion.patch, 2u);
  EXPECT_EQ(providers[0]->apiVersion.backendApiVersion.minor, 17u);

  // The simulation answers build-id and signal requests with UME_COMMON_ERROR_NOT_SUPPORTED.
  const char* buildId = nullptr;
  EXPECT_EQ(m_api.backendGetBuildId(&buildId), UME_COMMON_ERROR_NOT_SUPPORTED);
  Ume_SignalHandle_t signal = 0;
  EXPECT_EQ(m_api.signalCreate(0xC0, &signal), UME_COMMON_ERROR_NOT_SUPPORTED);
}

TEST_F(UmeMoxTest, PerfInfrastructureJournalsDecodedRecords) {
  PerfInfrastructure* infra = infrastructure();
  ASSERT_NE(infra, nullptr);
  uint32_t id = 0;
  // The id returned here appears in every journal line below, which is why n is built from it.
  ASSERT_EQ(infra->createPowerConfigId(0, 1, &id), UME_SUCCESS);
  PowerConfig vote{};
  vote.option = kDcvsOption;
  // The journal shows how the sixteen words are read. Word 0 is the id, words 1-2 give dcvsEnable
  // and word 3 powerMode. Words 4-5 give sleepLatency and words 6-7 sleepDisable. Word 8 is the
  // bus flag with values in words 9-11, and word 12 is the core flag with values in words 13-15.
  const uint32_t words[16] = {id, 1, 0, 16, 1, 100, 0, 0, 1, 0x80, 0x80, 0x80, 1, 0x80, 0x81, 0x82};
  std::memcpy(vote.words, words, sizeof words);
  PowerConfig timeout{};
  timeout.option = kKtuTimeoutOption;
  timeout.words[0] = 3000;
  // Both configuration lists end with nullptr, which is where the backend stops reading.
  const PowerConfig* list[] = {&vote, &timeout, nullptr};
  EXPECT_EQ(infra->setPowerConfig(id, list), UME_SUCCESS);
  // The journal prints the value without leading zeros, as 0x2000000.
  const MemoryConfig memory{1, 0x02000000};
  const MemoryConfig* memoryList[] = {&memory, nullptr};
  EXPECT_EQ(infra->setMemoryConfig(0, 1, memoryList), UME_SUCCESS);
  // UmeMox_failCall returns 0 for a known call name and -1 for an unknown one. It makes the next
  // call of that name return the given status, and only once.
  ASSERT_EQ(UmeMox_failCall("destroyPowerConfigId", 7, 0), 0);
  EXPECT_EQ(infra->destroyPowerConfigId(id), 7u);
  EXPECT_EQ(infra->destroyPowerConfigId(id), UME_SUCCESS) << "a failure is answered once";
  EXPECT_EQ(UmeMox_failCall("noSuchCall", 7, 0), -1);

  const std::string n = std::to_string(id);
  EXPECT_EQ(journalText(), "perf createPowerConfigId device=0 core=1 -> status=0 id=" + n + "\n" +
                               "perf setPowerConfig id=" + n + " option=1 id=" + n +
                               " dcvsEnable=1:0 powerMode=16 sleepLatency=1:100 sleepDisable=0:0 bus=1:0x80,0x80,0x80 "
                               "core=1:0x80,0x81,0x82 -> status=0\n" +
                               "perf setPowerConfig id=" + n + " option=4 ktuTimeoutUs=3000 -> status=0\n" +
                               "perf setMemoryConfig device=0 core=1 option=1 value=0x2000000 -> status=0\n" +
                               "perf destroyPowerConfigId id=" + n + " -> status=7\n" +
                               "perf destroyPowerConfigId id=" + n + " -> status=0\n");

  // An injected failure returns its status unchanged and leaves the out pointer null.
  ASSERT_EQ(UmeMox_failCall("deviceGetInfrastructure", 14001, 0), 0);
  UmeDevice_Infrastructure_t none = nullptr;
  EXPECT_EQ(m_api.deviceGetInfrastructure(&none), 14001u);
  EXPECT_EQ(none, nullptr);
}

TEST_F(UmeMoxTest, MemoryRegistrationIsCheckedAgainstTheRpcLibrary) {
  // The block is 16 bytes. Its fd is what registration looks up, so only descriptors obtained from
  // the RPC library are accepted.
  void* block = shbuf_alloc(25, 1, 16);
  ASSERT_NE(block, nullptr);
  const int fd = shbuf_to_fd(block);
  ASSERT_GE(fd, 0);
  // A 2x5 uint8 shape is 10 bytes; placed at offset 6 it ends at byte 16, exactly the block's end.
  // The refusals below push past that: offset 7 ends at 17, and uint16 elements at offset 0 need
  // 20 bytes.
  uint32_t dims[] = {2, 5};
  SharedBufferInfo info{kSharedBufferType, 16, fd, 6};
  Ume_MemDescriptor_t descriptor{};
  descriptor.memShape = {2, dims, nullptr};
  descriptor.dataType = UME_DATATYPE_UINT_8;
  descriptor.memType = UME_MEM_TYPE_CUSTOM;
  descriptor.customInfo = &info;
  Ume_MemHandle_t handle = nullptr;
  // The journal is printed on failure to show why registration was refused.
  ASSERT_EQ(m_api.memRegister(0xC, &descriptor, 1, &handle), UME_SUCCESS) << journalText();
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(UmeMox_getRegisteredMemory(), 1u);

  struct Refusal {
    const char* label;
    SharedBufferInfo info;
    Ume_DataType_t dataType;
  };
  // Each row changes one thing in the accepted registration: offset, element type, size, fd or
  // buffer type.
  const Refusal refusals[] = {
      {"a slice past the block's end", {kSharedBufferType, 16, fd, 7}, UME_DATATYPE_UINT_8},
      {"elements wider than the rest of the block", {kSharedBufferType, 16, fd, 0}, UME_DATATYPE_UINT_16},
      {"a size the block does not have", {kSharedBufferType, 32, fd, 0}, UME_DATATYPE_UINT_8},
      {"a descriptor the RPC library never handed out", {kSharedBufferType, 16, 9999, 0}, UME_DATATYPE_UINT_8},
      {"another custom memory type", {2, 16, fd, 0}, UME_DATATYPE_UINT_8},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    // Works on copies, so the accepted descriptor and its info stay intact for the registration
    // with context 0 below.
    SharedBufferInfo bad = r.info;
    Ume_MemDescriptor_t other = descriptor;
    other.customInfo = &bad;
    other.dataType = r.dataType;
    Ume_MemHandle_t none = nullptr;
    // A refused registration must leave the out handle null.
    EXPECT_EQ(m_api.memRegister(0xC, &other, 1, &none), UME_MEM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(none, nullptr);
  }
  // Context 0 is refused even with the otherwise valid descriptor.
  EXPECT_EQ(m_api.memRegister(0, &descriptor, 1, &handle), UME_MEM_ERROR_INVALID_ARGUMENT) << "no context";

  // This handle was never issued, so deregistering it is refused.
  Ume_MemHandle_t unknown = reinterpret_cast<Ume_MemHandle_t>(uintptr_t{999});
  EXPECT_EQ(m_api.memDeregister(&unknown, 1), UME_MEM_ERROR_INVALID_HANDLE);
  EXPECT_EQ(m_api.memDeregister(&handle, 1), UME_SUCCESS);
  // A handle can be released only once. The second release is refused, and the count of registered
  // memory goes back to 0.
  EXPECT_EQ(m_api.memDeregister(&handle, 1), UME_MEM_ERROR_INVALID_HANDLE) << "released once";
  EXPECT_EQ(UmeMox_getRegisteredMemory(), 0u);
  const std::string journal = journalText();
  // Handles are numbered from 1, and fd=known records that the RPC library recognised the
  // descriptor.
  EXPECT_NE(journal.find("memRegister rank=2 dims=2x5 dataType=0x108 memType=2 bufferType=1 size=16 offset=6 "
                         "fd=known -> handle=1\n"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("memRegister refused: fd 9999 unknown to the RPC library\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("memDeregister handle=1\n"), std::string::npos) << journal;
  // The block is freed only after its registration has been released.
  shbuf_free(block);
}

// A run copies the first input into each output, whether the data lies in
// client buffers or in registered slices of a shared block.
TEST_F(UmeMoxTest, GraphsJournalTheirCustomConfigsAndRunThroughSharedSlices) {
  Ume_ContextHandle_t context = 0;
  // Each word appears in the journal as its four bytes in memory order, so 1 is printed as
  // 01000000.
  uint32_t contextCustom[6] = {1, 0, 1, 0, 0, 0};
  UmeContext_Config_t contextConfig{};
  contextConfig.option = UME_CONTEXT_CONFIG_OPTION_CUSTOM;
  contextConfig.customConfig = contextCustom;
  const UmeContext_Config_t* contextConfigs[] = {&contextConfig, nullptr};
  ASSERT_EQ(m_api.contextCreate(0xB0, 0, contextConfigs, &context), UME_SUCCESS);
  Ume_GraphHandle_t graph = 0;
  ASSERT_EQ(m_api.graphCreate(context, "g", nullptr, &graph), UME_SUCCESS);

  // An 8-byte block holds two 4-byte slices: the input at offset 0 and the output at offset 4.
  void* block = shbuf_alloc(25, 1, 8);
  ASSERT_NE(block, nullptr);
  const int fd = shbuf_to_fd(block);
  uint32_t dims[] = {4};
  SharedBufferInfo inputInfo{kSharedBufferType, 8, fd, 0};
  SharedBufferInfo outputInfo{kSharedBufferType, 8, fd, 4};
  Ume_MemHandle_t handles[2] = {};
  for (int i = 0; i < 2; ++i) {
    Ume_MemDescriptor_t descriptor{};
    descriptor.memShape = {1, dims, nullptr};
    descriptor.dataType = UME_DATATYPE_UINT_8;
    descriptor.memType = UME_MEM_TYPE_CUSTOM;
    descriptor.customInfo = i == 0 ? &inputInfo : &outputInfo;
    // The two registrations receive handles 1 and 2 in order, which the journal shows as mem:1@0
    // and mem:2@4.
    ASSERT_EQ(m_api.memRegister(context, &descriptor, 1, &handles[i]), UME_SUCCESS);
  }
  // The input is written straight into the block after registration, and the run reads it through
  // handle 1's slice.
  std::memcpy(block, "abcd", 4);
  Ume_Tensor_t input{};
  input.version = UME_TENSOR_VERSION_1;
  input.v1.dataType = UME_DATATYPE_UINT_8;
  input.v1.rank = 1;
  input.v1.dimensions = dims;
  input.v1.memType = UME_TENSORMEMTYPE_MEMHANDLE;
  input.v1.memHandle = handles[0];
  Ume_Tensor_t output = input;
  output.v1.memHandle = handles[1];
  ASSERT_EQ(m_api.graphExecute(graph, &input, 1, &output, 1, 0, 0), UME_SUCCESS) << journalText();
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(block) + 4, "abcd", 4), 0) << "written through the shared block";

  // A raw client buffer can stand in for the registered output. The journal records it as
  // outputs=raw.
  uint8_t raw[4] = {};
  Ume_Tensor_t rawOutput = output;
  rawOutput.v1.memType = UME_TENSORMEMTYPE_RAW;
  rawOutput.v1.clientBuf = {raw, sizeof raw};
  ASSERT_EQ(m_api.graphExecute(graph, &input, 1, &rawOutput, 1, 0, 0), UME_SUCCESS);
  EXPECT_EQ(std::memcmp(raw, "abcd", 4), 0);
  // Handle 77 was never registered, so the run is refused with UME_GRAPH_ERROR_INVALID_TENSOR and
  // the refusal is journaled.
  Ume_Tensor_t unregistered = output;
  unregistered.v1.memHandle = reinterpret_cast<Ume_MemHandle_t>(uintptr_t{77});
  EXPECT_EQ(m_api.graphExecute(graph, &input, 1, &unregistered, 1, 0, 0), UME_GRAPH_ERROR_INVALID_TENSOR);

  // Releases both handles in one call before the context and then the block go.
  EXPECT_EQ(m_api.memDeregister(handles, 2), UME_SUCCESS);
  EXPECT_EQ(m_api.contextFree(context, 0), UME_SUCCESS);
  shbuf_free(block);
  const std::string journal = journalText();
  EXPECT_NE(journal.find("contextCreate device=none [custom 01000000 00000000 01000000 00000000 00000000 00000000]\n"
                         "graphCreate g\n"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("graphExecute g inputs=mem:1@0 outputs=mem:2@4\ngraphExecute g inputs=mem:1@0 outputs=raw\n"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("refused: unregistered memory handle"), std::string::npos) << journal;
}

TEST_F(UmeMoxTest, BackendCreateLoadsTheStubWhenAsked) {
  // A baseline is taken, because the DSP simulation may already hold buffers that this test does
  // not own.
  const uint32_t buffersBefore = DspSim_getOutstandingBuffers();
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(m_api.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  // Only one backend may exist at a time, and a second create is refused until the first is freed.
  EXPECT_EQ(m_api.backendCreate(0, nullptr, &backend), UME_BACKEND_ERROR_CANNOT_INITIALIZE) << "one at a time";
  ASSERT_EQ(m_api.backendFree(backend), UME_SUCCESS);
  // Freeing the same backend handle twice is refused the second time.
  EXPECT_EQ(m_api.backendFree(backend), UME_BACKEND_ERROR_INVALID_HANDLE);

  // With the stub flag set, backendCreate loads the stub. The stub takes one buffer from the
  // simulated RPC library, and backendFree gives it back.
  UmeMox_setLoadStub(1);
  ASSERT_EQ(m_api.backendCreate(0, nullptr, &backend), UME_SUCCESS) << journalText();
  EXPECT_EQ(DspSim_getOutstandingBuffers(), buffersBefore + 1) << "the stub's block, from this RPC library";
  ASSERT_EQ(m_api.backendFree(backend), UME_SUCCESS);
  EXPECT_EQ(DspSim_getOutstandingBuffers(), buffersBefore);
  const std::string journal = journalText();
  // Everything before the stub's create line must be exactly these three lines, in this order.
  EXPECT_EQ(journal.substr(0, journal.find("backendCreate stub=")),
            "backendCreate\nbackendCreate refused: one backend at a time\nbackendFree\n");
  EXPECT_NE(journal.find(" rpcMemory=4096\nbackendFree\n"), std::string::npos) << journal;
}

}  // namespace
}  // namespace ume::moxsim

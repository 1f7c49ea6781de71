// libUmeDsp.so as an application sees it: loaded at run time by path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DSP/src/DspPerfInfrastructure.h"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/Ume.h"

namespace ume::test {
namespace {

// The log callback receives no user pointer, so captured lines go to this function-local static
// vector shared across tests.
std::vector<std::string>& capturedLines() {
  static std::vector<std::string> lines;
  return lines;
}

// Formats into 1024 bytes, truncating longer lines, and prefixes the numeric level the library
// passed.
void captureLine(const char* fmt, UmeLog_Level_t level, uint64_t /*timestamp*/, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, args);
  capturedLines().push_back(std::to_string(level) + " " + text);
}

class DspLibraryTest : public ::testing::Test {
protected:
  // Each test loads the library and fetches the single provider afresh; TearDown closes it again.
  void SetUp() override {
    m_handle = dlopen(UME_DSP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_handle, nullptr) << dlerror();
    m_getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(m_handle, "UmeInterface_getProviders"));
    ASSERT_NE(m_getProviders, nullptr);
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(m_getProviders(&list, &count), UME_SUCCESS);
    ASSERT_EQ(count, 1u);
    m_provider = list[0];
  }
  void TearDown() override {
    if (m_handle != nullptr) dlclose(m_handle);
  }

  const UME_INTERFACE_VER_TYPE& table() const { return m_provider->UME_INTERFACE_VER_NAME; }

  void* m_handle = nullptr;
  UmeInterface_GetProvidersFn_t m_getProviders = nullptr;
  const UmeInterface_t* m_provider = nullptr;
};

TEST_F(DspLibraryTest, OneProviderWithTheDspIdAndVersions) {
  EXPECT_EQ(m_provider->backendId, 5u);
  EXPECT_STREQ(m_provider->providerName, "DSP_ORU_NEXO");
  const Ume_ApiVersion_t& v = m_provider->apiVersion;
  EXPECT_EQ(std::vector<uint32_t>({v.coreApiVersion.major, v.coreApiVersion.minor, v.coreApiVersion.patch}),
            std::vector<uint32_t>({2, 12, 0}));
  EXPECT_EQ(std::vector<uint32_t>({v.backendApiVersion.major, v.backendApiVersion.minor, v.backendApiVersion.patch}),
            std::vector<uint32_t>({5, 0, 1}));

  const UmeInterface_t** list = nullptr;
  uint32_t count = 7;
  // Either null out-parameter is refused, and count keeps its sentinel 7, so nothing is written on
  // failure.
  EXPECT_EQ(m_getProviders(nullptr, &count), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(m_getProviders(&list, nullptr), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(count, 7u);
}

// The data export is the stub's remote control function, null until a stub
// that provides it has been loaded.
TEST_F(DspLibraryTest, TheDataExportIsThereAndEmpty) {
  using ControlFn = uint32_t (*)(uint32_t, uint32_t, uint64_t);
  // dlsym yields the address of the exported data object, a function-pointer variable, hence the
  // cast to a pointer to it and the dereference.
  auto* exported = static_cast<ControlFn*>(dlsym(m_handle, "setRemoteRpcControl"));
  ASSERT_NE(exported, nullptr);
  EXPECT_EQ(*exported, nullptr);
  // Internals stay hidden.
  EXPECT_EQ(dlsym(m_handle, "_ZN3ume3dsp14recordApiErrorEmmPKc"), nullptr);
}

TEST_F(DspLibraryTest, EverySlotIsFilled) {
  void* slots[UME_INTERFACE_NUM_SLOTS];
  // Reads the table as an array of UME_INTERFACE_NUM_SLOTS pointer-sized slots.
  std::memcpy(slots, &table(), sizeof slots);
  for (size_t i = 0; i < UME_INTERFACE_NUM_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  EXPECT_EQ(slots[51], slots[52]);  // prepare and release descriptors share one entry
}

TEST_F(DspLibraryTest, FixedSlotsAnswerAsTheyMust) {
  const auto& t = table();
  const struct {
    const char* slot;
    Ume_ErrorHandle_t result;
    Ume_ErrorHandle_t expected;
  } cases[] = {
      {"propertyHasCapability(105)", t.propertyHasCapability(105), 0},
      {"propertyHasCapability(106)", t.propertyHasCapability(106), 1000},
      {"propertyHasCapability(101)", t.propertyHasCapability(101), 2000},
      {"graphCreateSubgraph", t.graphCreateSubgraph(0, nullptr, nullptr), 1000},
      {"profileGetExtendedEventData", t.profileGetExtendedEventData(0, nullptr), 1000},
      {"memRegister, unknown context", t.memRegister(42, nullptr, 0, nullptr), 8001},
      {"memDeregister", t.memDeregister(nullptr, 0), 1000},
      {"signalCreate", t.signalCreate(0, nullptr), 1000},
      {"signalSetConfig", t.signalSetConfig(0, nullptr), 1000},
      {"signalTrigger", t.signalTrigger(0), 1000},
      {"signalFree", t.signalFree(0), 1000},
      {"errorReserved1", t.errorReserved1(0, nullptr), 1000},
      {"errorReserved2", t.errorReserved2(0, nullptr), 1000},
      {"backendGetApiVersion(null)", t.backendGetApiVersion(nullptr), 4004},
      {"backendGetBuildId(null)", t.backendGetBuildId(nullptr), 4004},
      {"errorGetMessage(null)", t.errorGetMessage(6001, nullptr), 10000},
  };
  // The slot label is printed with any mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.slot;
}

// The device slots succeed; there are no devices, so their out-parameters
// read null and null pointers are not written through.
TEST_F(DspLibraryTest, DeviceSlotsSucceedAndReportNoDevice) {
  const auto& t = table();
  Ume_DeviceHandle_t device = 0x5555;
  // A non-null sentinel shows the call really wrote null, and it is set again before
  // deviceGetInfo.
  const UmeDevice_PlatformInfo_t* info = reinterpret_cast<const UmeDevice_PlatformInfo_t*>(0x77);
  EXPECT_EQ(t.deviceCreate(0, nullptr, &device), UME_SUCCESS);
  EXPECT_EQ(device, 0u);
  EXPECT_EQ(t.deviceGetPlatformInfo(0, &info), UME_SUCCESS);
  EXPECT_EQ(info, nullptr);
  info = reinterpret_cast<const UmeDevice_PlatformInfo_t*>(0x77);
  EXPECT_EQ(t.deviceGetInfo(device, &info), UME_SUCCESS);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(t.deviceSetConfig(device, nullptr), UME_SUCCESS);
  EXPECT_EQ(t.deviceFreePlatformInfo(0, info), UME_SUCCESS);
  EXPECT_EQ(t.deviceFree(device), UME_SUCCESS);
  // The same slots return success when given null out-parameters.
  EXPECT_EQ(t.deviceCreate(0, nullptr, nullptr), UME_SUCCESS);
  EXPECT_EQ(t.deviceGetPlatformInfo(0, nullptr), UME_SUCCESS);
  EXPECT_EQ(t.deviceGetInfo(0, nullptr), UME_SUCCESS);
}

// The application's view of the performance table: its five members, and
// ids without any backend.
TEST_F(DspLibraryTest, InfrastructureSlotHandsOutThePerfTable) {
  const auto& t = table();
  EXPECT_EQ(t.deviceGetInfrastructure(nullptr), UME_BACKEND_ERROR_INVALID_ARGUMENT);
  UmeDevice_Infrastructure_t infrastructure = nullptr;
  ASSERT_EQ(t.deviceGetInfrastructure(&infrastructure), UME_SUCCESS);
  const auto* perf = static_cast<const DspPerfInfrastructure*>(infrastructure);
  ASSERT_NE(perf, nullptr);
  uint32_t first = 0, second = 0;
  // Two calls hand out consecutive ids.
  ASSERT_EQ(perf->createPowerConfigId(&first), 0u);
  ASSERT_EQ(perf->createPowerConfigId(&second), 0u);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(perf->setMemoryConfig(nullptr), 13001u);
}

TEST_F(DspLibraryTest, ErrorMessagesComeFromTheTextTable) {
  const char* text = nullptr;
  ASSERT_EQ(table().errorGetMessage(6001, &text), UME_SUCCESS);
  EXPECT_STREQ(text, "UME_GRAPH_ERROR_INVALID_HANDLE: Invalid graph handle");
  // An error handle names its code in the low 16 bits.
  ASSERT_EQ(table().errorGetMessage(65536 + 6001, &text), UME_SUCCESS);
  EXPECT_STREQ(text, "UME_GRAPH_ERROR_INVALID_HANDLE: Invalid graph handle");
  // An unknown code is refused, and text is reset to null.
  EXPECT_EQ(table().errorGetMessage(59999, &text), UME_ERROR_INVALID_ERROR_HANDLE);
  EXPECT_EQ(text, nullptr);
}

TEST_F(DspLibraryTest, LogThroughTheTable) {
  const auto& t = table();
  capturedLines().clear();
  // A null handle pointer is refused before any logger is installed.
  EXPECT_EQ(t.logCreate(captureLine, UME_LOG_LEVEL_INFO, nullptr), UME_LOG_ERROR_INVALID_ARGUMENT);
  Ume_LogHandle_t logger = 0;
  ASSERT_EQ(t.logCreate(captureLine, UME_LOG_LEVEL_INFO, &logger), UME_SUCCESS);
  Ume_ApiVersion_t version{};
  ASSERT_EQ(t.backendGetApiVersion(&version), UME_SUCCESS);
  // Creating the logger logs its own line, and every table call logs its exit code. The leading 3
  // is the numeric level the callback received.
  EXPECT_EQ(capturedLines(), (std::vector<std::string>{"3 UmeDsp <I> Ume log initialized\n",
                                                       "3 UmeDsp <I> UmeBackend_getApiVersion exits with 0\n"}));
  // After raising the level to error, the info exit line of the next call is dropped.
  EXPECT_EQ(t.logSetLevel(logger, UME_LOG_LEVEL_ERROR), UME_SUCCESS);
  capturedLines().clear();
  ASSERT_EQ(t.backendGetApiVersion(&version), UME_SUCCESS);
  EXPECT_TRUE(capturedLines().empty());
  EXPECT_EQ(t.logFree(logger), UME_SUCCESS);
  // A second free of the same logger is refused.
  EXPECT_EQ(t.logFree(logger), UME_LOG_ERROR_INVALID_HANDLE);
  // After the free no callback is installed: nothing arrives.
  EXPECT_EQ(t.backendGetApiVersion(nullptr), UME_BACKEND_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(capturedLines().empty());
}

// Collects the tag of each request entry in the simulator log, skipping other kinds; getLogEntry's
// result is not checked.
std::vector<uint32_t> requestTags() {
  std::vector<uint32_t> tags;
  for (uint32_t i = 0; i < DspSim_getLogCount(); ++i) {
    DspSim_LogEntry_t entry{};
    DspSim_getLogEntry(i, &entry);
    if (entry.kind == DSPSIM_LOG_REQUEST) tags.push_back(entry.tag);
  }
  return tags;
}

// The library as shipped: it finds the SoC supported, loads the stub from
// its own directory, reaches the skeleton beside it and publishes the
// stub's remote control.
TEST_F(DspLibraryTest, ABackendComesUpAndGoesDownThroughTheSimulator) {
  // Recording must be on for requestTags to see anything, and the reset empties the log left by
  // earlier tests.
  DspSim_reset();
  DspSim_setRecording(1);
  const auto& t = table();
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  EXPECT_NE(backend, 0u);
  // Creating the backend sends two requests, tagged 11 then 18.
  EXPECT_EQ(requestTags(), std::vector<uint32_t>({11, 18}));
  using ControlFn = uint32_t (*)(uint32_t, uint32_t, uint64_t);
  auto* exported = static_cast<ControlFn*>(dlsym(m_handle, "setRemoteRpcControl"));
  ASSERT_NE(exported, nullptr);
  ASSERT_NE(*exported, nullptr);
  // Once a backend is up the exported pointer is set and can be called.
  EXPECT_EQ((*exported)(0, 3, 0), 0u);
  uint32_t count = 0;
  const UmeBackend_OperationName_t* operations = nullptr;
  EXPECT_EQ(t.backendGetSupportedOperations(backend, &count, &operations), UME_SUCCESS);
  EXPECT_EQ(count, 88u);
  EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
  // Freeing the backend adds one request tagged 13, and a second free is refused by handle.
  EXPECT_EQ(requestTags(), std::vector<uint32_t>({11, 18, 13}));
  EXPECT_EQ(t.backendFree(backend), UME_BACKEND_ERROR_INVALID_HANDLE);
  DspSim_reset();
  DspSim_setRecording(0);
}

TEST_F(DspLibraryTest, ProfilesThroughTheTable) {
  DspSim_reset();
  const auto& t = table();
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
  Ume_ProfileHandle_t profile = 0;
  ASSERT_EQ(t.profileCreate(backend, 2, &profile), UME_SUCCESS);
  const UmeProfile_EventId_t* ids = nullptr;
  // The sentinel 7 is overwritten with 0 because no events are recorded.
  uint32_t count = 7;
  EXPECT_EQ(t.profileGetEvents(profile, &ids, &count), UME_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(t.profileFree(profile), UME_SUCCESS);
  EXPECT_EQ(t.profileFree(profile), UME_PROFILE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
  DspSim_reset();
}

TEST(DspLibraryLoadTest, ReloadingGivesOneProviderAgain) {
  // Two load and unload rounds each give exactly one provider, and every dlclose succeeds.
  for (int round = 0; round < 2; ++round) {
    void* handle = dlopen(UME_DSP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto getProviders = reinterpret_cast<UmeInterface_GetProvidersFn_t>(dlsym(handle, "UmeInterface_getProviders"));
    const UmeInterface_t** list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(getProviders(&list, &count), UME_SUCCESS);
    EXPECT_EQ(count, 1u) << "round " << round;
    EXPECT_EQ(dlclose(handle), 0);
  }
}

}  // namespace
}  // namespace ume::test

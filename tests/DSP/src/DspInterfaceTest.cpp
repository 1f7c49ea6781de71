/*
 * Checks the backend entry points of the DSP interface: the property capability table, the API
 * version and build id with their null pointers, and the backend config filter. It also covers the
 * native operation list, memory registration without a context, and registering the interface
 * table with the provider registry, which needs every mandatory entry.
 */
#include "DSP/src/DspInterface.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "DSP/src/BackendApiSupport.hpp"
#include "DSP/src/DspApiEntries.hpp"
#include "DSP/src/NativeOps.hpp"
#include "DspTestSupport.hpp"
#include "api/UmeError.h"
#include "common/ProviderRegistry.hpp"

namespace ume::dsp {
namespace {

TEST(DspInterfaceTest, CapabilityTable) {
  struct Case {
    UmeProperty_Key_t key;
    Ume_ErrorHandle_t expected;
  };
  // Each key is expected to give one of three results; 0 and 0xFFFFFFFF test the ends of the key
  // range.
  const Case cases[] = {
      {105, 0},     {107, 0},     {202, 0},     {205, 0},     {302, 0},     {311, 0},           {313, 0},
      {319, 0},     {401, 0},     {402, 0},     {403, 0},     {404, 0},     {502, 0},           {503, 0},
      {1001, 0},    {1101, 0},    {1102, 0},    {1301, 0},    {1302, 0},    {1401, 0},          {2001, 0},
      {106, 1000},  {206, 1000},  {209, 1000},  {303, 1000},  {310, 1000},  {312, 1000},        {314, 1000},
      {318, 1000},  {320, 1000},  {1002, 1000}, {1103, 1000}, {1201, 1000}, {1203, 1000},       {1402, 1000},
      {1405, 1000}, {1501, 1000}, {1502, 1000}, {2002, 1000}, {0, 2000},    {1, 2000},          {101, 2000},
      {201, 2000},  {301, 2000},  {501, 2000},  {1000, 2000}, {321, 2000},  {0xFFFFFFFF, 2000},
  };
  for (const Case& c : cases) EXPECT_EQ(api::propertyHasCapability(c.key), c.expected) << c.key;
}

TEST(DspInterfaceTest, ApiVersionAndItsNullPointer) {
  test::LogCapture capture(UME_LOG_LEVEL_INFO);
  Ume_ApiVersion_t version;
  // Filling with 0xFF makes any field the call leaves unset show up as wrong.
  std::memset(&version, 0xFF, sizeof version);
  ASSERT_EQ(api::backendGetApiVersion(&version), UME_SUCCESS);
  EXPECT_EQ(version.coreApiVersion.major, 2u);
  EXPECT_EQ(version.coreApiVersion.minor, 12u);
  EXPECT_EQ(version.coreApiVersion.patch, 0u);
  EXPECT_EQ(version.backendApiVersion.major, 5u);
  EXPECT_EQ(version.backendApiVersion.minor, 0u);
  EXPECT_EQ(version.backendApiVersion.patch, 1u);
  EXPECT_EQ(api::backendGetApiVersion(nullptr), UME_BACKEND_ERROR_INVALID_ARGUMENT);
  // Each call logs its exit code, at info level for success and at error level for the failure.
  EXPECT_EQ(test::LogCapture::texts(),
            (std::vector<std::string>{"UmeDsp <I> UmeBackend_getApiVersion exits with 0\n",
                                      "UmeDsp <E> UmeBackend_getApiVersion exits with 4004\n"}));
}

TEST(DspInterfaceTest, BuildIdHasTheFixedForm) {
  const char* id = nullptr;
  EXPECT_EQ(api::backendGetBuildId(nullptr), UME_BACKEND_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(api::backendGetBuildId(&id), UME_SUCCESS);
  ASSERT_NE(id, nullptr);
  // The id is the backend version followed by twelve digits, an underscore and one or more further
  // digits.
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(v5\.0\.1\.[0-9]{12}_[0-9]+)"))) << id;
}

TEST(DspInterfaceTest, BackendConfigCheck) {
  test::LogCapture capture(UME_LOG_LEVEL_ERROR);
  const BackendApiSupport& support = BackendApiSupport::instance();
  UmeBackend_Config_t custom{};
  custom.option = UME_BACKEND_CONFIG_OPTION_CUSTOM;
  UmeBackend_Config_t reporting{};
  reporting.option = UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING;
  UmeBackend_Config_t platform{};
  platform.option = UME_BACKEND_CONFIG_OPTION_PLATFORM;
  const UmeBackend_Config_t* accepted[] = {&custom, &reporting, nullptr};
  const UmeBackend_Config_t* refused[] = {&custom, &platform, nullptr};
  const UmeBackend_Config_t* empty[] = {nullptr};
  // A null list, a list holding only the terminator, and a list of custom and error-reporting
  // options all pass without logging.
  EXPECT_TRUE(support.validateBackendConfig(nullptr));
  EXPECT_TRUE(support.validateBackendConfig(empty));
  EXPECT_TRUE(support.validateBackendConfig(accepted));
  EXPECT_TRUE(test::LogCapture::lines().empty());
  // A platform option after an accepted one refuses the list and logs the option's number, 2.
  EXPECT_FALSE(support.validateBackendConfig(refused));
  EXPECT_EQ(test::LogCapture::texts(),
            std::vector<std::string>{"UmeDsp <E> Unsupported Ume Backend config option type: 2\n"});
}

TEST(DspInterfaceTest, NativeOperationList) {
  uint32_t count = 0;
  const UmeBackend_OperationName_t* ops = nativeOperations(&count);
  ASSERT_EQ(count, 88u);
  EXPECT_STREQ(ops[0].name, "ArgbToRgb");
  EXPECT_STREQ(ops[9].name, "Conv2d");
  EXPECT_STREQ(ops[59].name, "PoolMax2d");
  EXPECT_STREQ(ops[87].name, "UnPack");
  // Every entry has the same package and an empty target.
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_STREQ(ops[i].packageName, "oru.nexo") << i;
    EXPECT_STREQ(ops[i].target, "") << i;
  }
  // A null count pointer still returns the same table.
  EXPECT_EQ(nativeOperations(nullptr), ops);
}

// memRegister knows only registered contexts; no context exists here.
TEST(DspInterfaceTest, MemRegisterWithAnUnknownContext) {
  Ume_MemHandle_t handle = reinterpret_cast<Ume_MemHandle_t>(0x1234);
  EXPECT_EQ(api::memRegister(0xABCDEF, nullptr, 0, &handle), uint64_t{UME_MEM_ERROR_INVALID_HANDLE});
  // The failing call leaves the output handle as it was.
  EXPECT_EQ(handle, reinterpret_cast<Ume_MemHandle_t>(0x1234));
}

TEST(DspInterfaceTest, AProviderWithoutAMandatoryEntryIsNotRegistered) {
  using Table = UME_INTERFACE_VER_TYPE;
  struct Case {
    const char* label;
    void (*remove)(Table&);
  };
  const Case cases[] = {
      {"graphCreate", [](Table& t) { t.graphCreate = nullptr; }},
      {"graphAddNode", [](Table& t) { t.graphAddNode = nullptr; }},
      {"graphFinalize", [](Table& t) { t.graphFinalize = nullptr; }},
      {"graphRetrieve", [](Table& t) { t.graphRetrieve = nullptr; }},
      {"graphExecute", [](Table& t) { t.graphExecute = nullptr; }},
      {"tensorCreateContextTensor", [](Table& t) { t.tensorCreateContextTensor = nullptr; }},
      {"tensorCreateGraphTensor", [](Table& t) { t.tensorCreateGraphTensor = nullptr; }},
  };
  const size_t before = getProviderRegistry().records.size();
  for (const Case& c : cases) {
    test::LogCapture capture(UME_LOG_LEVEL_ERROR);
    // Each case removes one mandatory entry from an otherwise full table.
    Table table = makeDspInterfaceTable();
    c.remove(table);
    EXPECT_FALSE(registerDspInterface(table)) << c.label;
    EXPECT_EQ(test::LogCapture::texts(),
              std::vector<std::string>{"UmeDsp <E> Failed to register Cv2 interface with interface manager\n"});
  }
  // No refused table adds a record to the registry.
  EXPECT_EQ(getProviderRegistry().records.size(), before);
  ASSERT_TRUE(registerDspInterface(makeDspInterfaceTable()));
  // A full table registers, and its record, the newest in the registry, carries backend id 5 and
  // the DSP provider name.
  const UmeInterface_t& record = getProviderRegistry().records.back();
  EXPECT_EQ(record.backendId, 5u);
  EXPECT_STREQ(record.providerName, "DSP_ORU_NEXO");
}

}  // namespace
}  // namespace ume::dsp

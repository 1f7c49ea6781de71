/*
 * Checks the provider-query entry point and the single interface record of the CPU library, with a
 * fixture that loads the library afresh for each test. The tests call the entry point, then read
 * the record's identity, its version numbers and its function table. They check that bad arguments
 * are refused without any write, that the record stays the same from call to call, and that every
 * table slot answers.
 */
#include <cstring>

#include "CpuLibrary.hpp"

namespace ume::test {
namespace {

// A failed load stops each test in SetUp and reports the dlerror text, so the tests below can use
// the record without checking the load again.
class ProviderTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_lib.loaded()) << dlerror(); }
  CpuLibrary m_lib;
};

TEST_F(ProviderTest, NullOutPointersAreRefusedAndNothingIsWritten) {
  auto getProviders = m_lib.getProviders();
  ASSERT_NE(getProviders, nullptr);
  // A non-null marker value: if it is unchanged after the refused call, the call wrote nothing
  // into the list.
  const UmeInterface_t** list = reinterpret_cast<const UmeInterface_t**>(0x1);
  uint32_t count = 77;
  EXPECT_EQ(getProviders(nullptr, &count), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(getProviders(&list, nullptr), UME_COMMON_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(list, reinterpret_cast<const UmeInterface_t**>(0x1));
}

// Getting the same pointer twice shows that the array is built once and kept, not rebuilt on each
// call.
TEST_F(ProviderTest, TwoCallsGiveTheSameArrayWithOneRecord) {
  auto getProviders = m_lib.getProviders();
  const UmeInterface_t** first = nullptr;
  const UmeInterface_t** second = nullptr;
  uint32_t count1 = 0, count2 = 0;
  ASSERT_EQ(getProviders(&first, &count1), UME_SUCCESS);
  ASSERT_EQ(getProviders(&second, &count2), UME_SUCCESS);
  EXPECT_EQ(first, second);
  EXPECT_EQ(count1, 1u);
  EXPECT_EQ(count2, 1u);
}

TEST_F(ProviderTest, RecordNamesTheCpuBackend) {
  const UmeInterface_t* record = m_lib.provider();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->backendId, 3u);
  EXPECT_STREQ(record->providerName, "CPU_ORU_NEXO");
  const Ume_ApiVersion_t& v = record->apiVersion;
  // Each version is compared as a whole vector, so a mismatch prints major, minor and patch
  // together.
  EXPECT_EQ(std::vector<uint32_t>({v.coreApiVersion.major, v.coreApiVersion.minor, v.coreApiVersion.patch}),
            std::vector<uint32_t>({2, 12, 0}));
  EXPECT_EQ(std::vector<uint32_t>({v.backendApiVersion.major, v.backendApiVersion.minor, v.backendApiVersion.patch}),
            std::vector<uint32_t>({1, 1, 0}));
}

TEST_F(ProviderTest, EverySlotIsFilled) {
  const UmeInterface_t* record = m_lib.provider();
  ASSERT_NE(record, nullptr);
  // The table is copied as UME_INTERFACE_NUM_SLOTS raw pointers, so an empty entry is reported by
  // its index whatever its type.
  void* slots[UME_INTERFACE_NUM_SLOTS];
  std::memcpy(slots, &record->UME_INTERFACE_VER_NAME, sizeof slots);
  for (size_t i = 0; i < UME_INTERFACE_NUM_SLOTS; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

// The slots the CPU backend never implements answer
// UME_COMMON_ERROR_NOT_SUPPORTED with any arguments, null pointers included.
TEST_F(ProviderTest, UnsupportedSlotsAnswerNotSupported) {
  const UmeInterface_t* record = m_lib.provider();
  ASSERT_NE(record, nullptr);
  const auto& t = record->UME_INTERFACE_VER_NAME;
  // Every call runs while the vector is built, with zero handles and null pointers; the loop then
  // names any slot that gave another status.
  const std::vector<std::pair<const char*, Ume_ErrorHandle_t>> calls = {
      {"contextSetConfig", t.contextSetConfig(0, nullptr)},
      {"graphCreateSubgraph", t.graphCreateSubgraph(0, nullptr, nullptr)},
      {"memRegister", t.memRegister(0, nullptr, 0, nullptr)},
      {"memDeregister", t.memDeregister(nullptr, 0)},
      {"deviceGetPlatformInfo", t.deviceGetPlatformInfo(0, nullptr)},
      {"deviceFreePlatformInfo", t.deviceFreePlatformInfo(0, nullptr)},
      {"deviceGetInfrastructure", t.deviceGetInfrastructure(nullptr)},
      {"deviceCreate", t.deviceCreate(0, nullptr, nullptr)},
      {"deviceSetConfig", t.deviceSetConfig(0, nullptr)},
      {"deviceGetInfo", t.deviceGetInfo(0, nullptr)},
      {"deviceFree", t.deviceFree(0)},
      {"signalCreate", t.signalCreate(0, nullptr)},
      {"signalSetConfig", t.signalSetConfig(0, nullptr)},
      {"signalTrigger", t.signalTrigger(0)},
      {"signalFree", t.signalFree(0)},
      {"errorReserved1", t.errorReserved1(0, nullptr)},
      {"errorReserved2", t.errorReserved2(0, nullptr)},
  };
  for (const auto& [name, status] : calls) EXPECT_EQ(status, UME_COMMON_ERROR_NOT_SUPPORTED) << name;
}

TEST_F(ProviderTest, DescriptorSlotsShareOneFunction) {
  const UmeInterface_t* record = m_lib.provider();
  ASSERT_NE(record, nullptr);
  // Only the two function pointers are compared; calling them is not needed to show that they
  // share one function.
  EXPECT_EQ(record->UME_INTERFACE_VER_NAME.graphPrepareDescriptors,
            record->UME_INTERFACE_VER_NAME.graphReleaseDescriptors);
}

TEST_F(ProviderTest, ErrorMessagesThroughTheTable) {
  const UmeInterface_t* record = m_lib.provider();
  ASSERT_NE(record, nullptr);
  const char* text = nullptr;
  // Reaching the message lookup through the record tests the table entry itself, not a direct
  // symbol.
  EXPECT_EQ(record->UME_INTERFACE_VER_NAME.errorGetMessage(6001, &text), UME_SUCCESS);
  EXPECT_STREQ(text, "UME_GRAPH_ERROR_INVALID_HANDLE: Invalid graph handle");
}

}  // namespace
}  // namespace ume::test

/*
 * Tests the SoC database end to end over fixture ACPI tables and service libraries. Machine writes
 * a FACP table and, for a nonzero level-2 id, a PPTT that names the chip. It then builds a
 * SocDatabase from that directory, a list of candidate service libraries and the built-in firmware
 * map. Support and the current record come from a CpuSocUtility over that database. Library
 * variants decide whether a chip the tables leave unsupported becomes supported. querySocService
 * is checked field by field, with and without a fallback record, and concurrent first lookups must
 * share one record.
 */
#include <gtest/gtest.h>

#include <thread>

#include "AcpiFixtures.hpp"
#include "common/soc/CpuSocUtility.hpp"
#include "common/soc/SocServiceLibrary.hpp"

namespace ume::soc {
namespace {

using namespace testing;

// Each variant is a library with the normal file name inside its own subdirectory of the variant
// directory.
std::string variant(const char* name) {
  return std::string(UME_SOC_SERVICE_VARIANT_DIR) + "/" + name + "/" + kSocServiceLibraryName;
}

// This path cannot load, so a default Machine answers from its tables alone.
const char* const kNoLibrary = "/nonexistent/libKvSoCServiceUtils.so";

// A machine whose PPTT names the chip of the given level-2 id (0: no PPTT).
struct Machine {
  explicit Machine(uint64_t level2, std::vector<std::string> candidates = {kNoLibrary}) {
    dir.write("FACP", acpiTable("FACP", Bytes(208, 0)));
    // The level-1 id is fixed; a level-2 id of 0 leaves the PPTT file out entirely.
    if (level2 != 0) dir.write("PPTT", acpiTable("PPTT", ppttIdentification(0x4E58, level2)));
    SocSources sources;
    sources.firmwareTables = makeAcpiTableDirectory(dir.path());
    sources.serviceLibraryCandidates = std::move(candidates);
    sources.firmwareMap = &socFirmwareMap();
    database = std::make_unique<SocDatabase>(std::move(sources));
  }
  bool supported() { return cpu::CpuSocUtility(database.get()).isSocSupported(); }
  // A new CpuSocUtility is built on every call, so whatever is cached lives in the database. The
  // reference stays valid only while this Machine lives.
  const SocRecord& record() { return cpu::CpuSocUtility(database.get()).currentSocRecord(); }

  TableDirectory dir;
  std::unique_ptr<SocDatabase> database;
};

TEST(SocTables, ShapeOfTheBuiltInTables) {
  const SocModelTable models = buildSocModelTable();
  // 61 rows keyed by model ids up to 70. Every row's first name is its name, and every row except
  // model 0 has sub15 at 2147483647.
  EXPECT_EQ(models.size(), 61u);
  EXPECT_EQ(models.at(0).chipIds, std::vector<int32_t>{0});
  for (const auto& [id, row] : models) {
    EXPECT_EQ(row.model, id);
    EXPECT_LE(id, 70);
    ASSERT_FALSE(row.names.empty());
    EXPECT_EQ(row.names.front(), row.name);
    if (id != 0) {
      EXPECT_EQ(row.hwInfo.sub15, 2147483647);
    }
  }
  const SocSupportTable support = buildSocSupportTable();
  // Four support entries, each true and each naming a catalogued model; the firmware map has ten
  // entries.
  EXPECT_EQ(support.size(), 4u);
  EXPECT_EQ(socFirmwareMap().size(), 10u);
  for (const auto& [model, supported] : support) {
    EXPECT_TRUE(supported);
    EXPECT_EQ(models.count(model), 1u);
  }
}

TEST(SocDatabase, FixtureTablesGiveASupportedAndAnUnsupportedChip) {
  // Level-2 id 0x0C01 leads to model 12, which the support table accepts. 0x0101 leads to model 1,
  // which stays unsupported because there is no library.
  Machine supported(0x0C01);
  EXPECT_TRUE(supported.supported());
  EXPECT_EQ(supported.record().model, 12);
  Machine unsupported(0x0101);
  EXPECT_FALSE(unsupported.supported());
  EXPECT_EQ(unsupported.record().model, 1);
}

TEST(SocDatabase, NoTablesAndNoLibraryIsTheUnsupportedDefault) {
  // Without a PPTT no chip is detected, so the default record with its "Unknown SoC" name is the
  // answer.
  Machine machine(0);
  EXPECT_FALSE(machine.supported());
  EXPECT_EQ(machine.record().model, kDefaultModelId);
  EXPECT_EQ(machine.record().name, "Unknown SoC");
}

TEST(SocDatabase, ChipThatNoRowListsGivesTheDefaultRecord) {
  Machine machine(0x0101);
  // Chip 999999 is in no row, so the default comes back. Chip 2002 maps to model 2; model 33 is
  // catalogued and model 14 is not.
  EXPECT_EQ(machine.database->getRecordByChipId(999999).model, kDefaultModelId);
  EXPECT_EQ(machine.database->getRecordByModel(33).model, 33);
  EXPECT_EQ(machine.database->getRecordByModel(14).model, kDefaultModelId);  // not catalogued
  EXPECT_EQ(machine.database->getRecordByChipId(2002).model, 2);
}

struct ServiceCase {
  const char* name;
  const char* variant;  // null: the deliverable itself
  bool serviceRecord;   // false: treated as absent
};

class ServiceLibraryVariants : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceLibraryVariants, DecideTheSupportAnswer) {
  const ServiceCase& c = GetParam();
  // A null variant means the built library itself, loaded from its full path.
  const std::string library = c.variant != nullptr ? variant(c.variant) : UME_SOC_SERVICE_LIBRARY;
  // An unsupported chip: only a usable service library makes it supported.
  Machine machine(0x0101, {library});
  EXPECT_EQ(machine.supported(), c.serviceRecord);
  // A usable library replaces the table record with one of model kServiceModelId. Otherwise the
  // record stays model 1 from the tables. The malformed variant still counts as usable because its
  // record is built even though every read fails.
  EXPECT_EQ(machine.record().model, c.serviceRecord ? kServiceModelId : 1);
}

INSTANTIATE_TEST_SUITE_P(Variants, ServiceLibraryVariants,
                         ::testing::Values(ServiceCase{"Good", nullptr, true},
                                           ServiceCase{"EveryReadFails", "malformed", true},
                                           ServiceCase{"LargerBufferNeeded", "larger_buffer", true},
                                           ServiceCase{"NoCapability", "no_capability", false},
                                           ServiceCase{"NoApiVersion", "no_api_version", false}),
                         [](const ::testing::TestParamInfo<ServiceCase>& info) { return info.param.name; });

TEST(ServiceRecord, ReadsEveryCapability) {
  for (const std::string& library : {std::string(UME_SOC_SERVICE_LIBRARY), variant("larger_buffer")}) {
    // Chip id 1001 is passed in and comes back as the record's only chip id. The larger_buffer
    // variant has to go through the retry path and still gives the same values.
    auto record = querySocService({library}, 1001, nullptr);
    ASSERT_TRUE(record.has_value()) << library;
    EXPECT_EQ(record->model, kServiceModelId);
    EXPECT_EQ(record->chipIds, std::vector<int32_t>{1001});
    EXPECT_EQ(record->name, kServiceRecordName);
    EXPECT_EQ(record->gpu.gpuId, 77);
    EXPECT_EQ(record->gpu.gpuValue1, uint64_t{1} << 30);
    EXPECT_EQ(record->gpu.gpuValue2, 12345u);
    EXPECT_EQ(record->gpu.gpuName, "Simulated graphics unit, revision 2");
    EXPECT_EQ(record->hwInfo.sub1to5, (std::array<int32_t, 5>{101, 102, 103, 104, 105}));
    EXPECT_EQ(record->hwInfo.sub6, 0u);
    EXPECT_EQ(record->hwInfo.sub7, uint64_t{1} << 34);
    EXPECT_EQ(record->hwInfo.sub9to12, (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(record->hwInfo.sub13, 1u);
    EXPECT_EQ(record->hwInfo.sub15, 115);
    EXPECT_EQ(record->hwInfo.sub16, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(record->hwInfo.sub17);
    EXPECT_EQ(record->hwInfo.sub18to25[7], 125);
    EXPECT_EQ(record->hwInfo.sub26to28, (std::array<bool, 3>{false, true, false}));
  }
}

TEST(ServiceRecord, FailedReadsTakeTheFallbackOrTheDefault) {
  const SocModelTable models = buildSocModelTable();
  const SocRecord& fallback = models.at(12);
  // The fallback is the model-12 row, so the GPU name and the hardware fields that fail to read
  // take that row's values.
  auto withFallback = querySocService({variant("malformed")}, 1012, &fallback);
  ASSERT_TRUE(withFallback.has_value());
  EXPECT_EQ(withFallback->gpu.gpuName, fallback.gpu.gpuName);
  EXPECT_EQ(withFallback->hwInfo.sub1to5, fallback.hwInfo.sub1to5);
  EXPECT_EQ(withFallback->hwInfo.sub7, fallback.hwInfo.sub7);
  EXPECT_EQ(withFallback->hwInfo.sub9to12, fallback.hwInfo.sub9to12);

  // Without a fallback, the failed reads take SocRecord defaults: "Unknown", sub14 of 1, sub15 of
  // 2147483647 and an empty sub16.
  auto withoutFallback = querySocService({variant("malformed")}, 0, nullptr);
  ASSERT_TRUE(withoutFallback.has_value());
  const SocRecord defaults;
  EXPECT_EQ(withoutFallback->gpu.gpuName, "Unknown");
  EXPECT_EQ(withoutFallback->hwInfo.sub6, defaults.hwInfo.sub6);
  EXPECT_EQ(withoutFallback->hwInfo.sub14, 1);
  EXPECT_EQ(withoutFallback->hwInfo.sub15, 2147483647);
  EXPECT_TRUE(withoutFallback->hwInfo.sub16.empty());
}

TEST(ServiceLibraryLocation, BesideTheModuleFirstThenByName) {
  const std::vector<std::string> candidates = defaultServiceLibraryCandidates();
  ASSERT_EQ(candidates.size(), 2u);
  // The first candidate is an absolute path beside this module; the second is the bare name, left
  // to the loader's own search.
  EXPECT_EQ(candidates[0].front(), '/');
  EXPECT_EQ(candidates[0], thisModuleDirectory() + "/" + kSocServiceLibraryName);
  EXPECT_EQ(candidates[1], kSocServiceLibraryName);
}

TEST(SocDatabase, ConcurrentFirstLookupsAskTheLibraryOnce) {
  Machine machine(0x0101, {UME_SOC_SERVICE_LIBRARY});
  std::vector<std::thread> threads;
  std::vector<const SocRecord*> seen(4);
  // i is captured by value and each thread writes only its own slot, so the threads never write
  // the same element.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &machine.record(); });
  for (auto& t : threads) t.join();
  // Equal addresses show that the threads received one shared record, not one built per thread.
  for (const SocRecord* record : seen) EXPECT_EQ(record, seen[0]);
  EXPECT_EQ(seen[0]->model, kServiceModelId);
}

}  // namespace
}  // namespace ume::soc

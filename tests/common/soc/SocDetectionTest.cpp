/*
 * Tests detection from firmware tables. ppttFirmwareId walks the PPTT structures after the 36-byte
 * header and returns the ids of the first type-2 structure, or 0 when there is none or the table
 * is malformed. detectSocId reads the FACP and PPTT files of a table directory and maps them,
 * through the firmware map, to a chip id, with 0 when nothing matches. The table directory must
 * also refuse names that are not plain signatures.
 */
#include <gtest/gtest.h>

#include "AcpiFixtures.hpp"
#include "common/soc/SocDetection.hpp"

namespace ume::soc {
namespace {

using namespace testing;

constexpr uint64_t kLevel1 = 0x4E58;
constexpr uint64_t kSupportedLevel2 = 0x0C01;    // chip 1012, model 12
constexpr uint64_t kUnsupportedLevel2 = 0x0101;  // chip 1001, model 1

struct PpttCase {
  const char* name;
  Bytes table;
  uint64_t firmwareId;
};

Bytes truncatedIdentification() {
  Bytes table = acpiTable("PPTT", ppttIdentification(kLevel1, kSupportedLevel2));
  // The structure starts at 36, so its level-2 id covers bytes 52 to 59, while the table is cut
  // from 66 to 56 bytes. The header length is updated to match, so only the structure itself runs
  // past the end.
  table.resize(table.size() - 10);  // the level-2 id runs past the end
  putU32(table, 4, static_cast<uint32_t>(table.size()));
  return table;
}

Bytes lengthBeyondBuffer() {
  Bytes table = acpiTable("PPTT", ppttProcessor());
  // The buffer holds 56 bytes, 36 of header and 20 of structure, while the header claims 4096; the
  // scan must not read beyond what is there.
  putU32(table, 4, 4096);  // claims far more than there is
  return table;
}

Bytes zeroLengthStructure() {
  Bytes structure = ppttProcessor();
  // A length of 0 would never move the scan forward, and the expected 0 shows that the scan stops
  // here instead of reaching the identification structure behind it.
  structure[1] = 0;
  return acpiTable("PPTT", concat({structure, ppttIdentification(kLevel1, kSupportedLevel2)}));
}

class PpttScan : public ::testing::TestWithParam<PpttCase> {};

TEST_P(PpttScan, FindsTheFirstIdentificationStructure) {
  // The expected ids carry the level-1 id in the upper 32 bits and the level-2 id in the lower 32.
  EXPECT_EQ(ppttFirmwareId(GetParam().table), GetParam().firmwareId);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PpttScan,
    ::testing::Values(PpttCase{"OnlyIdentification", acpiTable("PPTT", ppttIdentification(kLevel1, kSupportedLevel2)),
                               0x00004E5800000C01ULL},
                      // Bytes of value 2 inside a processor structure are not a type field.
                      PpttCase{
                          "AfterProcessorFullOfTwos",
                          acpiTable("PPTT", concat({ppttProcessor(2), ppttIdentification(kLevel1, kSupportedLevel2)})),
                          0x00004E5800000C01ULL},
                      PpttCase{"FirstOfTwo",
                               acpiTable("PPTT", concat({ppttIdentification(kLevel1, kUnsupportedLevel2),
                                                         ppttIdentification(kLevel1, kSupportedLevel2)})),
                               0x00004E5800000101ULL},
                      PpttCase{"NoIdentification", acpiTable("PPTT", concat({ppttProcessor(), ppttProcessor()})), 0},
                      PpttCase{"TruncatedIdentification", truncatedIdentification(), 0},
                      PpttCase{"LengthBeyondBuffer", lengthBeyondBuffer(), 0},
                      PpttCase{"ZeroLengthStructure", zeroLengthStructure(), 0},
                      PpttCase{"ShorterThanHeader", Bytes{'P', 'P', 'T', 'T', 2, 2, 2}, 0},
                      PpttCase{"Empty", Bytes{}, 0}),
    [](const ::testing::TestParamInfo<PpttCase>& info) { return info.param.name; });

struct DetectCase {
  const char* name;
  bool writeFacp;
  uint32_t oemRevision;
  Bytes pptt;  // empty: no PPTT file
  int32_t chip;
};

class DetectFromTables : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectFromTables, GivesTheChip) {
  const DetectCase& c = GetParam();
  TableDirectory dir;
  // Every case gets a fresh directory holding only the files that case asks for.
  if (c.writeFacp) dir.write("FACP", acpiTable("FACP", Bytes(208, 0), c.oemRevision));
  if (!c.pptt.empty()) dir.write("PPTT", c.pptt);
  auto tables = makeAcpiTableDirectory(dir.path());
  EXPECT_EQ(detectSocId(*tables, socFirmwareMap()), c.chip);
}

// A FACP with kFacpOemRevision gives kFacpChipId even with no PPTT. A PPTT with no FACP gives 0,
// and so do ids the map does not know.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, DetectFromTables,
    ::testing::Values(
        DetectCase{"SupportedChip", true, 0, acpiTable("PPTT", ppttIdentification(kLevel1, kSupportedLevel2)), 1012},
        DetectCase{"UnsupportedChip", true, 0, acpiTable("PPTT", ppttIdentification(kLevel1, kUnsupportedLevel2)),
                   1001},
        DetectCase{"FacpRuleSkipsPptt", true, kFacpOemRevision, Bytes{}, kFacpChipId},
        DetectCase{"UnknownFirmwareId", true, 0, acpiTable("PPTT", ppttIdentification(1, 2)), 0},
        DetectCase{"NoPptt", true, 0, Bytes{}, 0},
        DetectCase{"NoFacp", false, 0, acpiTable("PPTT", ppttIdentification(kLevel1, kSupportedLevel2)), 0}),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return info.param.name; });

TEST(AcpiTableDirectory, OnlyPlainSignaturesNameFiles) {
  TableDirectory dir;
  auto tables = makeAcpiTableDirectory(dir.path());
  std::vector<uint8_t> table;
  // "../x" is refused as a name, and "PPTT" does not exist in the empty directory; neither call
  // puts bytes into table.
  EXPECT_FALSE(tables->readTable("../x", table));
  EXPECT_FALSE(tables->readTable("PPTT", table));
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace ume::soc

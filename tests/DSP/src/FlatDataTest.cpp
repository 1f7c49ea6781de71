/*
 * Tests the flat-record encoding sent to the DSP: tag values, the record size formulas and their
 * 8-byte rounding, the check that a size fits a u32 field, buffer checks with their log lines, and
 * FlatWriter. FlatWriter works over a buffer and a record size, clears the record, and writes
 * little-endian fields at given offsets. Any write reaching past the record makes ok() false and
 * leaves the bytes beyond alone. A header is the record size and then the tag, each a u32, and
 * nested headers go at offsets inside the enclosing record.
 */
#include "DSP/src/FlatData.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DspTestSupport.hpp"

namespace ume::dsp {
namespace {

// Tag values are fixed; the numbers between and around them (0, 2, 4, 15, 16, 31 and above) must
// be rejected by isFlatDataTag.
TEST(FlatDataTest, TagValuesAreTheWireValues) {
  struct Case {
    FlatDataTag tag;
    uint32_t value;
  };
  const Case cases[] = {
      {FlatDataTag::Context, 1},
      {FlatDataTag::ContextConfig, 3},
      {FlatDataTag::Graph, 5},
      {FlatDataTag::Tensor, 6},
      {FlatDataTag::ExecuteTensor, 7},
      {FlatDataTag::Op, 8},
      {FlatDataTag::Execute, 9},
      {FlatDataTag::GraphDeinit, 10},
      {FlatDataTag::BackendInit, 11},
      {FlatDataTag::OpPackage, 12},
      {FlatDataTag::BackendTerminate, 13},
      {FlatDataTag::LoadBinary, 14},
      {FlatDataTag::ErrorReport, 17},
      {FlatDataTag::SkelLogLevel, 18},
      {FlatDataTag::ProfileLevel, 19},
      {FlatDataTag::ExecuteProfile, 20},
      {FlatDataTag::DeinitProfile, 21},
      {FlatDataTag::FinalizeResponse, 22},
      {FlatDataTag::DeinitResponse, 23},
      {FlatDataTag::PerfSettings, 24},
      {FlatDataTag::DestroyPerfContext, 25},
      {FlatDataTag::GraphBinaryRequest, 26},
      {FlatDataTag::GraphBinary, 27},
      {FlatDataTag::GraphBinarySizeRequest, 28},
      {FlatDataTag::GraphBinarySize, 29},
      {FlatDataTag::OpConfig, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(c.tag), c.value);
    EXPECT_TRUE(isFlatDataTag(c.value)) << c.value;
  }
  for (uint32_t unused : {0u, 2u, 4u, 15u, 16u, 31u, 0xFFFFFFFFu}) EXPECT_FALSE(isFlatDataTag(unused)) << unused;
}

// Rank 1 and rank 2 both give 64 over the 56-byte fixed part, so the dims area is rounded up to 8
// bytes; every result must also be a multiple of kFlatAlignment.
TEST(FlatDataTest, RecordSizesAreMultiplesOfEightAsTheFormulasSay) {
  struct Case {
    const char* label;
    uint64_t size;
    uint64_t expected;
  };
  const Case cases[] = {
      {"tensor: 3 pairs, rank 3, 5 data bytes", tensorRecordBytes(3, 3, 5), 104},
      {"tensor: nothing but the fixed part", tensorRecordBytes(0, 0, 0), 56},
      {"tensor: rank 1 rounds up", tensorRecordBytes(0, 1, 0), 64},
      {"tensor: rank 2 fits exactly", tensorRecordBytes(0, 2, 0), 64},
      {"op: 2 inputs, 1 output, 3 params", opRecordBytes(2, 1, 3), 504},
      {"op: no operands", opRecordBytes(0, 0, 0), 216},
      {"context config: 2 entries", contextConfigRecordBytes(2), 48},
      {"round 0", roundUpToFlatAlignment(0), 0},
      {"round 1", roundUpToFlatAlignment(1), 8},
      {"round 8", roundUpToFlatAlignment(8), 8},
      {"round 9", roundUpToFlatAlignment(9), 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.size, c.expected) << c.label;
    EXPECT_EQ(c.size % kFlatAlignment, 0u) << c.label;
  }
}

// Sizes that wrap a u32 are reported as not fitting instead of as a small
// size that would undersize the buffer.
TEST(FlatDataTest, SizesBeyondTheSizeFieldDoNotFit) {
  // The sizes are u64, so 0xFFFFFFFF data bytes give a size above UINT32_MAX instead of a wrapped
  // small one, and flatSizeField gives no value for it.
  const uint64_t huge = tensorRecordBytes(0, 0, 0xFFFFFFFFull);
  EXPECT_GT(huge, UINT32_MAX);
  EXPECT_FALSE(flatSizeField(huge).has_value());
  EXPECT_FALSE(flatSizeField(opRecordBytes(0, 0, 0x20000000ull)).has_value());
  // 0xFFFFFFF8, the largest multiple of 8 in a u32, is still accepted unchanged.
  ASSERT_TRUE(flatSizeField(0xFFFFFFF8ull).has_value());
  EXPECT_EQ(*flatSizeField(0xFFFFFFF8ull), 0xFFFFFFF8u);
}

// Each refusal gets one error-level log line from logFlatBufferRefusal, and Ok logs nothing; the
// size must equal the expected 16 exactly, so 15 and 17 are both wrong.
TEST(FlatDataTest, BufferChecksAndTheirMessages) {
  alignas(8) uint8_t buffer[32];
  struct Case {
    const char* label;
    const void* buffer;
    uint32_t size;
    FlatBufferCheck expected;
    const char* message;
  };
  const Case cases[] = {
      {"null", nullptr, 16, FlatBufferCheck::NullBuffer, "UmeDsp <E> buffer is NULL\n"},
      {"misaligned", buffer + 4, 16, FlatBufferCheck::Misaligned, "UmeDsp <E> buffer is not 8 byte aligned\n"},
      {"one byte more", buffer, 17, FlatBufferCheck::WrongSize, "UmeDsp <E> incorrect buffer size\n"},
      {"one byte less", buffer, 15, FlatBufferCheck::WrongSize, "UmeDsp <E> incorrect buffer size\n"},
      {"right", buffer, 16, FlatBufferCheck::Ok, nullptr},
  };
  for (const Case& c : cases) {
    test::LogCapture capture(UME_LOG_LEVEL_ERROR);
    const FlatBufferCheck check = checkFlatBuffer(c.buffer, c.size, 16);
    EXPECT_EQ(check, c.expected) << c.label;
    logFlatBufferRefusal(check);
    if (c.message == nullptr) {
      EXPECT_TRUE(test::LogCapture::lines().empty()) << c.label;
    } else {
      ASSERT_EQ(test::LogCapture::lines().size(), 1u) << c.label;
      EXPECT_EQ(test::LogCapture::lines()[0].format, c.message) << c.label;
      EXPECT_EQ(test::LogCapture::lines()[0].level, UME_LOG_LEVEL_ERROR) << c.label;
    }
  }
}

// Whatever the buffer held before, every byte the writer does not set is 0:
// padding, reserved words and the tail of a name field.
TEST(FlatDataTest, WriterClearsTheWholeRecordBeforeFilling) {
  // An 88-byte record in a 96-byte buffer filled with 0xAB shows both the clearing and where it
  // stops.
  alignas(8) uint8_t record[96];
  std::memset(record, 0xAB, sizeof record);
  FlatWriter writer(record, 88);
  writer.header(FlatDataTag::Op);
  writer.u32(8, 0x11223344);
  writer.name(16, 64, "Conv");
  ASSERT_TRUE(writer.ok());

  std::vector<uint8_t> expected(88, 0);
  // The header is the size 88 and then tag 8 (Op), and the u32 at offset 8 follows in
  // little-endian byte order.
  const uint8_t head[] = {88, 0, 0, 0, 8, 0, 0, 0, 0x44, 0x33, 0x22, 0x11};
  std::memcpy(expected.data(), head, sizeof head);
  // The name's four characters are copied; the rest of its 64-byte field stays 0.
  std::memcpy(expected.data() + 16, "Conv", 4);
  EXPECT_EQ(std::vector<uint8_t>(record, record + 88), expected);
  // Beyond the record nothing is touched.
  EXPECT_EQ(record[88], 0xAB);
  EXPECT_EQ(record[95], 0xAB);
}

TEST(FlatDataTest, FieldsAreLittleEndian) {
  alignas(8) uint8_t record[24];
  FlatWriter writer(record, sizeof record);
  writer.u64(0, 0x0102030405060708ull);
  writer.f32(8, 1.0f);
  writer.i32(12, -2);
  ASSERT_TRUE(writer.ok());
  // 1.0f is stored as 0x3F800000 and -2 in two's complement, both low byte first.
  const uint8_t expected[] = {8, 7, 6, 5, 4, 3, 2, 1, 0x00, 0x00, 0x80, 0x3F, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(record, expected, sizeof expected), 0);
  EXPECT_EQ(loadU64(record, 0), 0x0102030405060708ull);
  EXPECT_EQ(loadU32(record, 12), 0xFFFFFFFEu);
}

// A name keeps at most one byte less than its field, leaving room for the terminator: 64 or 70
// characters in a 64-byte field keep 63, and an empty name stays empty.
TEST(FlatDataTest, NamesAreCutToTheirFieldLessOne) {
  struct Case {
    size_t length;
    uint32_t field;
    size_t kept;
  };
  const Case cases[] = {{63, 64, 63},    {64, 64, 63},    {70, 64, 63},   {0, 64, 0},
                        {127, 128, 127}, {128, 128, 127}, {300, 128, 127}};
  for (const Case& c : cases) {
    // 136 bytes is the offset 8 plus the largest field of 128.
    std::vector<uint8_t> record(136, 0xCD);
    const std::string text(c.length, 'n');
    FlatWriter writer(record.data(), 136);
    writer.name(8, c.field, text.c_str());
    ASSERT_TRUE(writer.ok());
    const char* field = reinterpret_cast<const char*>(record.data() + 8);
    EXPECT_EQ(std::strlen(field), c.kept) << c.length << " into " << c.field;
    EXPECT_EQ(std::string(field), text.substr(0, c.kept));
  }
}

// The writer covers 16 bytes of a 24-byte buffer; each write below would reach past offset 16, so
// ok() turns false and byte 16 keeps its 0x5A.
TEST(FlatDataTest, WritesOutsideTheRecordAreRefused) {
  alignas(8) uint8_t record[24];
  std::memset(record, 0x5A, sizeof record);
  struct Case {
    const char* label;
    void (*write)(FlatWriter&);
  };
  // A u32 at 14 needs bytes 14 to 17, the offset near u32 max tests a wrapping end, a 64-byte
  // field at 8 runs to 72, and the nested header puts a 12-byte record at 16.
  const Case cases[] = {
      {"u32 over the end", [](FlatWriter& w) { w.u32(14, 1); }},
      {"u64 over the end", [](FlatWriter& w) { w.u64(12, 1); }},
      {"offset near u32 max", [](FlatWriter& w) { w.u32(0xFFFFFFFE, 1); }},
      {"name field too long", [](FlatWriter& w) { w.name(8, 64, "x"); }},
      {"bytes over the end",
       [](FlatWriter& w) {
         const uint8_t src[8] = {};
         w.bytes(12, src, 8);
       }},
      {"header of a record nested past the end", [](FlatWriter& w) { w.header(16, FlatDataTag::Tensor, 12); }},
  };
  for (const Case& c : cases) {
    FlatWriter writer(record, 16);
    c.write(writer);
    EXPECT_FALSE(writer.ok()) << c.label;
    EXPECT_EQ(record[16], 0x5A) << c.label;
  }
  FlatWriter nullWriter(nullptr, 16);
  // A null buffer leaves the writer not ok before any write.
  EXPECT_FALSE(nullWriter.ok());
}

// The 320-byte FinalizeResponse holds a 272-byte ErrorReport at offset 8 and a 32-byte
// ProfileLevel at 288, which ends the record; the 0x77 fill shows the gap between them is written
// as 0.
TEST(FlatDataTest, NestedHeadersLandAtTheirOffsets) {
  alignas(8) uint8_t record[kFinalizeResponseBytes];
  std::memset(record, 0x77, sizeof record);
  FlatWriter writer(record, sizeof record);
  writer.header(FlatDataTag::FinalizeResponse);
  writer.header(kErrorReportRecordBytes, FlatDataTag::ErrorReport, kResponseErrorReportOffset);
  writer.header(kProfileLevelRecordBytes, FlatDataTag::ProfileLevel, kResponseProfileOffset);
  ASSERT_TRUE(writer.ok());
  // Eight reserved bytes lie between the two nested records; they are sent as 0.
  EXPECT_EQ(kResponseErrorReportOffset + kErrorReportRecordBytes + 8, kResponseProfileOffset);
  // 280 is where the error report ends: offset 8 plus its 272 bytes.
  for (uint32_t i = 280; i < kResponseProfileOffset; ++i) EXPECT_EQ(record[i], 0) << i;
  EXPECT_EQ(kResponseProfileOffset + kProfileLevelRecordBytes, kFinalizeResponseBytes);
  const std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> heads = {
      {0, {320, 22}}, {8, {272, 17}}, {288, {32, 19}}};
  for (const auto& [offset, head] : heads) {
    EXPECT_EQ(offset % kFlatAlignment, 0u);
    EXPECT_EQ(loadU32(record, offset), head.first) << offset;
    EXPECT_EQ(loadU32(record, offset + 4), head.second) << offset;
  }
}

}  // namespace
}  // namespace ume::dsp

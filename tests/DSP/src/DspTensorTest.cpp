// The tensor record: sizes and offsets, the writer's refusals, and every
// record read back by the skeleton's decoder as it was written.
#include <gtest/gtest.h>

#include <memory>

#include "DSP/src/DspTensor.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"

namespace ume::dsp {
namespace {

using test::RecordBuffer;

// Registers the stub environment once for the whole test binary, before any test runs.
const ::testing::Environment* const g_stub = ::testing::AddGlobalTestEnvironment(new test::RealStubEnvironment);

// The pair count and pointer come from pairs, and the dims count and pointer from dims. The fifth
// argument is 1 only when pairs are given.
std::unique_ptr<IDspTensor> makeTensor(uint32_t type, uint32_t dataType, std::vector<uint32_t> dims,
                                       std::vector<ScaleOffsetPair> pairs = {}, uint32_t id = 9) {
  return std::unique_ptr<IDspTensor>(createDspTensor(type, id, 0, dataType, pairs.empty() ? 0 : 1, 0, 0, pairs.data(),
                                                     static_cast<uint32_t>(pairs.size()), dims.data(),
                                                     static_cast<uint32_t>(dims.size()), 0));
}

// A record is 56 fixed bytes, plus 8 per scale/offset pair, 4 per dimension and the data, rounded
// up to a multiple of 8. That gives 56 + 16 = 72 for rank 4, and 56 + 8 + 8 + 3 = 75, rounded to
// 80, for the quantized tensor. A null tensor is the bare 56.
TEST(DspTensorTest, RecordSizesFollowPairsRankAndData) {
  auto plain = makeTensor(kDspTensorAppWrite, UME_DATATYPE_FLOAT_32, {1, 2, 3, 4});
  EXPECT_EQ(plain->getFlatDataSize(), 72u);

  auto quantized = makeTensor(kDspTensorStatic, UME_DATATYPE_SFIXED_POINT_8, {1, 3}, {{0.5f, -3}});
  const uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(quantized->setData(data, 3), 0u);
  EXPECT_EQ(quantized->getFlatDataSize(), 80u);

  std::unique_ptr<IDspTensor> null(createNullDspTensor(77));
  EXPECT_EQ(null->getFlatDataSize(), 56u);
  EXPECT_EQ(null->getType(), uint32_t{kDspTensorNull});
}

// Layout traced for one pair, rank 2 and 3 data bytes: size 80 at 0, id at 8, type at 12, a zeroed
// reserved word at 48, the pair at 56 with its offset at 60, dims at 64 and 68, and data from 72.
// Bytes 75 to 79 are zeroed to reach 80.
TEST(DspTensorTest, StaticRecordLaysOutFieldsPairsDimsDataAndZeroPadding) {
  auto tensor = makeTensor(kDspTensorStatic, UME_DATATYPE_SFIXED_POINT_8, {1, 3}, {{0.25f, 7}}, 42);
  const uint8_t data[3] = {0xA1, 0xA2, 0xA3};
  ASSERT_EQ(tensor->setData(data, 3), 0u);
  RecordBuffer buffer(80);
  ASSERT_EQ(tensor->writeFlatData(buffer.data(), 80), 0u);
  EXPECT_EQ(buffer.u32(0), 80u);
  EXPECT_EQ(buffer.u32(4), 6u);
  EXPECT_EQ(buffer.u32(8), 42u);
  EXPECT_EQ(buffer.u32(12), 4u);
  EXPECT_EQ(buffer.u32(20), 0x308u);
  EXPECT_EQ(buffer.u32(36), 1u);
  EXPECT_EQ(buffer.u32(40), 2u);
  EXPECT_EQ(buffer.u32(44), 3u);
  EXPECT_EQ(buffer.u64(48), 0u) << "reserved bytes are cleared";
  EXPECT_EQ(buffer.u32(60), 7u);
  EXPECT_EQ(buffer.u32(64), 1u);
  EXPECT_EQ(buffer.u32(68), 3u);
  EXPECT_EQ(buffer.bytes()[72], 0xA1);
  EXPECT_EQ(buffer.bytes()[74], 0xA3);
  for (int i = 75; i < 80; ++i) EXPECT_EQ(buffer.bytes()[i], 0) << "padding byte " << i;

  // The decoder reads back the same id, type, pair, dims and data bytes that were written.
  const dspskel::TensorRecord decoded = dspskel::decodeTensor(buffer.view());
  EXPECT_EQ(decoded.id, 42u);
  EXPECT_EQ(decoded.type, 4u);
  ASSERT_EQ(decoded.pairs.size(), 1u);
  EXPECT_EQ(decoded.pairs[0].scale, 0.25f);
  EXPECT_EQ(decoded.pairs[0].offset, 7);
  EXPECT_EQ(decoded.dims, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(decoded.data, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3}));
}

// Each case sizes its buffer from getFlatDataSize, so the size and the writer must agree for
// native, app-read, app-write and app-readwrite tensors of ranks 1 to 5, with and without per-axis
// pairs.
TEST(DspTensorTest, RoundTripThroughTheSkeletonDecoder) {
  struct Case {
    const char* label;
    uint32_t type;
    uint32_t dataType;
    std::vector<uint32_t> dims;
    std::vector<ScaleOffsetPair> pairs;
  };
  const Case cases[] = {
      {"native float", kDspTensorNative, UME_DATATYPE_FLOAT_32, {2, 3}, {}},
      {"app-read u8 axis pairs", kDspTensorAppRead, UME_DATATYPE_UFIXED_POINT_8, {4, 2}, {{0.5f, 1}, {2.0f, -1}}},
      {"app-write int32 rank 5", kDspTensorAppWrite, UME_DATATYPE_INT_32, {1, 1, 2, 2, 3}, {}},
      {"app-readwrite f16", kDspTensorAppReadWrite, UME_DATATYPE_FLOAT_16, {7}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto tensor = makeTensor(c.type, c.dataType, c.dims, c.pairs, 5);
    RecordBuffer buffer(tensor->getFlatDataSize());
    ASSERT_EQ(tensor->writeFlatData(buffer.data(), buffer.size()), 0u);
    const dspskel::TensorRecord decoded = dspskel::decodeTensor(buffer.view());
    EXPECT_EQ(decoded.id, 5u);
    EXPECT_EQ(decoded.type, c.type);
    EXPECT_EQ(decoded.dataType, c.dataType);
    EXPECT_EQ(decoded.dims, c.dims);
    ASSERT_EQ(decoded.pairs.size(), c.pairs.size());
    for (size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_EQ(decoded.pairs[i].scale, c.pairs[i].scale);
      EXPECT_EQ(decoded.pairs[i].offset, c.pairs[i].offset);
    }
  }
}

// A rank-1 float tensor needs 56 + 4 = 60 bytes, rounded to 64. A null pointer, a start 4 bytes
// off, or a size of 56 each answer 0xFFFFFFFF.
TEST(DspTensorTest, WriterRefusesNullMisalignedAndWrongSizedBuffers) {
  auto tensor = makeTensor(kDspTensorNative, UME_DATATYPE_FLOAT_32, {4});
  RecordBuffer buffer(64);
  EXPECT_EQ(tensor->writeFlatData(nullptr, 64), 0xFFFFFFFFu);
  EXPECT_EQ(tensor->writeFlatData(buffer.bytes() + 4, 64), 0xFFFFFFFFu);
  EXPECT_EQ(tensor->writeFlatData(buffer.data(), 56), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.u32(0), 0xCDCDCDCDu) << "nothing written on refusal";
}

// A null list with a nonzero count is refused and keeps the one pair, while a null list with count
// 0 clears them. The factory returns null when given count 3 with no pair pointer.
TEST(DspTensorTest, ScaleOffsetSetterAndFactoryRefusals) {
  auto tensor = makeTensor(kDspTensorNative, UME_DATATYPE_UFIXED_POINT_8, {2}, {{1.0f, 0}});
  EXPECT_EQ(tensor->setScaleOffsets(nullptr, 2), 0xFFFFFFFFu);
  EXPECT_EQ(tensor->getNumScaleOffsets(), 1u) << "a refused list changes nothing";
  EXPECT_EQ(tensor->setScaleOffsets(nullptr, 0), 0u);
  EXPECT_EQ(tensor->getScaleOffsets(), nullptr);
  const uint32_t dims[] = {2};
  EXPECT_EQ(createDspTensor(kDspTensorNative, 1, 0, UME_DATATYPE_UFIXED_POINT_8, 1, 1, 0, nullptr, 3, dims, 1, 0),
            nullptr);
}

}  // namespace
}  // namespace ume::dsp

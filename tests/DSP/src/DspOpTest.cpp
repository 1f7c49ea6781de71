// The op record: its worked sizes and offsets, truncated names, 32-bit ids,
// tensor parameters by id, and the record read back by the skeleton.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "DSP/src/DspOp.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"

namespace ume::dsp {
namespace {

using test::RecordBuffer;

// Builds a rank-1 native float tensor whose only role here is its id, which the op record stores
// in its input, output and tensor-parameter slots.
std::unique_ptr<IDspTensor> tensorWithId(uint32_t id) {
  const uint32_t dims[] = {2};
  return std::unique_ptr<IDspTensor>(
      createDspTensor(kDspTensorNative, id, 0, UME_DATATYPE_FLOAT_32, 0, 0, 0, nullptr, 0, dims, 1, 0));
}

// Copies at most size minus one bytes of the name, keeping the field's last byte for the
// terminator. The value goes out as a 32-bit unsigned scalar.
DspOpParam scalarParam(const char* name, uint32_t value) {
  DspOpParam param;
  param.paramType = UME_PARAMTYPE_SCALAR;
  std::strncpy(param.name, name, sizeof param.name - 1);
  param.scalar.dataType = UME_DATATYPE_UINT_32;
  param.scalar.uint32Value = value;
  return param;
}

// With no inputs, outputs or parameters, the record is just its fixed 27 eight-byte words: 27 × 8
// = 216.
TEST(DspOpTest, EmptyOpIs216Bytes) {
  std::unique_ptr<IDspOp> op(createDspOp("n", "Relu", "oru.nexo", {}, {}, {}));
  EXPECT_EQ(op->getFlatDataSize(), 216u);
}

// With I=2, O=1 and P=3 the size is (27 + 2 + 1 + 33) × 8 = 504. Input ids fill 8-byte slots from
// 216 (3 at 216, 4 at 224) and the output id sits at 232. The 88-byte parameter entries start at
// 240, 328 and 416.
TEST(DspOpTest, WorkedExampleLayoutAndRoundTrip) {
  auto a = tensorWithId(3), b = tensorWithId(4), out = tensorWithId(5), weights = tensorWithId(42);
  DspOpParam tensorParam;
  tensorParam.paramType = UME_PARAMTYPE_TENSOR;
  std::strcpy(tensorParam.name, "weights");
  tensorParam.tensor = weights.get();
  std::unique_ptr<IDspOp> op(createDspOp("conv", "Conv2d", "oru.nexo", {a.get(), b.get()}, {out.get()},
                                         {scalarParam("stride", 2), tensorParam, scalarParam("group", 1)}));
  // Only the low 32 bits reach the record, so 0x100000007 is read back as 7 at offset 8.
  op->setId(0x100000007ull);
  ASSERT_EQ(op->getFlatDataSize(), 504u);
  RecordBuffer buffer(504);
  ASSERT_EQ(op->writeFlatData(buffer.data(), 504), 0u);
  EXPECT_EQ(buffer.u32(4), 8u);
  EXPECT_EQ(buffer.u32(8), 7u) << "low 32 bits of the id";
  EXPECT_EQ(buffer.u64(216), 3u);
  EXPECT_EQ(buffer.u64(232), 5u);
  // Each entry starts with its type word and holds its name at +8. A scalar keeps its data type at
  // +72 and its value at +80. A tensor entry (type 1 at 328) keeps its tensor id at +72, here
  // offset 400.
  EXPECT_EQ(buffer.u32(240), 0u) << "first parameter entry starts at 240";
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.bytes() + 248), "stride");
  EXPECT_EQ(buffer.u32(240 + 72), uint32_t{UME_DATATYPE_UINT_32});
  EXPECT_EQ(buffer.u32(240 + 76), 0u) << "the scalar's padding is never sent";
  EXPECT_EQ(buffer.u32(240 + 80), 2u);
  EXPECT_EQ(buffer.u32(328), 1u);
  EXPECT_EQ(buffer.u64(328 + 72), 42u);

  const dspskel::OpRecord decoded = dspskel::decodeOp(buffer.view(), 7);
  EXPECT_EQ(decoded.name, "conv");
  EXPECT_EQ(decoded.typeName, "Conv2d");
  EXPECT_EQ(decoded.packageName, "oru.nexo");
  EXPECT_EQ(decoded.inputs, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(decoded.outputs, (std::vector<uint32_t>{5}));
  ASSERT_EQ(decoded.params.size(), 3u);
  EXPECT_EQ(decoded.params[1].name, "weights");
  EXPECT_EQ(decoded.params[1].tensorId, 42u);
  EXPECT_EQ(decoded.params[2].name, "group");
}

// Writing 70 characters into the name field at offset 12 keeps 63 of them, leaving room for the
// terminator, and the decoder reads the same 63.
TEST(DspOpTest, LongNamesAreCutTo63Characters) {
  const std::string longName(70, 'x');
  std::unique_ptr<IDspOp> op(createDspOp(longName, "Relu", "oru.nexo", {}, {}, {}));
  RecordBuffer buffer(216);
  ASSERT_EQ(op->writeFlatData(buffer.data(), 216), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.bytes() + 12)), std::string(63, 'x'));
  EXPECT_EQ(dspskel::decodeOp(buffer.view(), 0).name, std::string(63, 'x'));
}

// 224 is not the 216 bytes the empty op needs, so the writer refuses and the first word keeps the
// buffer's fill pattern.
TEST(DspOpTest, WrongSizeIsRefusedAndOversizedCountsDoNotFit) {
  std::unique_ptr<IDspOp> op(createDspOp("n", "Relu", "oru.nexo", {}, {}, {}));
  RecordBuffer buffer(224);
  EXPECT_EQ(op->writeFlatData(buffer.data(), 224), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.u32(0), 0xCDCDCDCDu);
  // (27 + I + O + 11P) x 8 wraps a u32 for these counts; the graph entry
  // refuses such a node instead of sizing its record short.
  EXPECT_TRUE(opRecordSizeFits(1, 1, 0x1000000));
  EXPECT_FALSE(opRecordSizeFits(0x20000000, 0, 0));
  EXPECT_FALSE(opRecordSizeFits(1, 1, 0x3000000));
}

}  // namespace
}  // namespace ume::dsp

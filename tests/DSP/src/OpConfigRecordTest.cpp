// The op-config record: a static input travels without its data, a tensor
// parameter with it; sizes, offsets and the skeleton's decoding agree.
#include <gtest/gtest.h>

#include <cstring>

#include "DSP/src/DspTestSupport.hpp"
#include "DSP/src/OpConfigRecord.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"

namespace ume::dsp {
namespace {

using test::ApiTensor;
using test::byteRamp;
using test::RecordBuffer;

// Tensor ids 1 to 4 are given in the constructor calls and are checked after decoding; the weights
// are a static input carrying 16 ramp bytes, and the bias is a static INT_32 tensor of 3 elements,
// so its 12 ramp bytes fill it exactly.
struct OpConfig {
  ApiTensor input{UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, {1, 4}, 1};
  ApiTensor weights{UME_TENSOR_TYPE_STATIC, UME_DATATYPE_UFIXED_POINT_8, {4, 4}, 2};
  ApiTensor output{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_8, {1, 4}, 3};
  ApiTensor bias{UME_TENSOR_TYPE_STATIC, UME_DATATYPE_INT_32, {3}, 4};
  Ume_Tensor_t inputs[2];
  Ume_Param_t params[2];
  Ume_OpConfig_t config{};

  OpConfig() {
    input.scaleOffset(0.5f, 1);
    // Only the static tensors get data: the weights travel as an input and the bias as a tensor
    // parameter, which is the contrast both tests check.
    weights.scaleOffset(0.25f, 2).data(byteRamp(16));
    output.scaleOffset(0.125f, 3);
    bias.data(byteRamp(12));
    inputs[0] = input.get();
    inputs[1] = weights.get();
    params[0] = Ume_Param_t{};
    params[0].paramType = UME_PARAMTYPE_SCALAR;
    params[0].name = "keep_dims";
    params[0].scalarParam.dataType = UME_DATATYPE_BOOL_8;
    params[0].scalarParam.bool8Value = 1;
    params[1] = Ume_Param_t{};
    params[1].paramType = UME_PARAMTYPE_TENSOR;
    params[1].name = "bias";
    params[1].tensorParam = bias.get();
    config.version = UME_OPCONFIG_VERSION_1;
    // Positional fields: op name "fc", package, type name, then 2 params, 2 inputs and 1 output,
    // each count followed by its array.
    config.v1 = {"fc", "my.package", "FullyConnectedX", 2, params, 2, inputs, 1, &output.get()};
  }
};

TEST(OpConfigRecordTest, StaticInputWithoutDataTensorParamWithData) {
  OpConfig op;
  // 152 + input (56 + 8 + 8) + static input without data (72) + output (72)
  //     + scalar entry 88 + tensor entry (72 + 56 + 4 + 12)
  const uint32_t size = getOpConfigFlatDataSize(op.config);
  // 152 + 72 + 72 + 72 + 88 + 72 + 72 = 600 bytes, one term per part listed in the comment above.
  ASSERT_EQ(size, 152u + 72 + 72 + 72 + 88 + 72 + 72);
  RecordBuffer buffer(size);
  // A return of 0 means the write succeeded; the refusals below return 0xFFFFFFFF instead.
  ASSERT_EQ(writeOpConfigFlatData(op.config, size, buffer.data()), 0u);
  EXPECT_EQ(buffer.u32(0), size);
  EXPECT_EQ(buffer.u32(4), 30u);
  // The package name starts at byte 8 and the type name at byte 72, so each name field spans 64
  // bytes.
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.bytes() + 8), "my.package");
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.bytes() + 72), "FullyConnectedX");
  EXPECT_EQ(buffer.u32(136), 2u);
  EXPECT_EQ(buffer.u32(144), 2u);
  EXPECT_EQ(buffer.u32(148), 0u) << "unwritten words are cleared";
  // Byte 44 of the second input entry, which starts after the 152-byte header and the first
  // input's 72 bytes.
  EXPECT_EQ(buffer.u32(152 + 72 + 44), 0u) << "the static input carries no data";
  // The scalar entry follows the header and the three tensor entries of 72 bytes each: 152 + 216 =
  // 368. Its name sits at +4, its data type at +72 and its value at +80.
  const uint32_t scalarEntry = 152 + 72 * 3;
  EXPECT_EQ(buffer.u32(scalarEntry), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.bytes() + scalarEntry + 4), "keep_dims");
  EXPECT_EQ(buffer.u32(scalarEntry + 72), uint32_t{UME_DATATYPE_BOOL_8});
  EXPECT_EQ(buffer.bytes()[scalarEntry + 80], 1);

  // Decoding the same bytes as the skeleton does confirms that the static input came through with
  // empty data, while the tensor parameter kept its 12 bytes.
  const dspskel::OpConfigRecord decoded = dspskel::decodeOpConfig(buffer.view());
  EXPECT_EQ(decoded.packageName, "my.package");
  ASSERT_EQ(decoded.inputs.size(), 2u);
  EXPECT_EQ(decoded.inputs[1].id, 2u);
  EXPECT_TRUE(decoded.inputs[1].data.empty());
  EXPECT_EQ(decoded.inputs[0].pairs[0].scale, 0.5f);
  ASSERT_EQ(decoded.outputs.size(), 1u);
  EXPECT_EQ(decoded.outputs[0].pairs[0].offset, 3);
  ASSERT_EQ(decoded.params.size(), 2u);
  EXPECT_EQ(decoded.params[0].name, "keep_dims");
  EXPECT_EQ(decoded.params[1].tensorId, 4u);
  ASSERT_EQ(decoded.paramTensors.size(), 1u);
  EXPECT_EQ(decoded.paramTensors[0].data, byteRamp(12));
}

TEST(OpConfigRecordTest, LargeStaticInputStaysOutOfTheRecord) {
  OpConfig op;
  std::vector<uint8_t> megabyte(1 << 20);
  uint32_t dims[] = {1024, 1024};
  op.inputs[1].v1.dataType = UME_DATATYPE_UINT_8;
  op.inputs[1].v1.dimensions = dims;
  op.inputs[1].v1.clientBuf = {megabyte.data(), 1u << 20};
  // The static input now points at a 1 MiB client buffer, yet its entry is 64 bytes, 8 fewer than
  // in the first test, and none of the megabyte enters the size.
  EXPECT_EQ(getOpConfigFlatDataSize(op.config), 152u + 72 + 64 + 72 + 88 + 72 + 72);
}

TEST(OpConfigRecordTest, RefusalsWriteNothing) {
  test::LogCapture log(UME_LOG_LEVEL_ERROR);
  OpConfig op;
  const uint32_t size = getOpConfigFlatDataSize(op.config);
  RecordBuffer buffer(size);
  // A size 8 bytes short of the one required is refused; the first word still holds the buffer's
  // 0xCD fill, so nothing was written.
  EXPECT_EQ(writeOpConfigFlatData(op.config, size - 8, buffer.data()), 0xFFFFFFFFu);
  EXPECT_EQ(test::LogCapture::texts().back(), "UmeDsp <E> The flatdata size is smaller than the required size.\n");
  EXPECT_EQ(buffer.u32(0), 0xCDCDCDCDu);

  // An output of rank 0 cannot be converted, so the size query answers 0 and logs the op's name.
  op.output.v1().rank = 0;
  op.config.v1.outputTensors = &op.output.get();
  EXPECT_EQ(getOpConfigFlatDataSize(op.config), 0u);
  EXPECT_EQ(test::LogCapture::texts().back(), "UmeDsp <E> Op fc output tensor convert to dsp tensor error\n");
  // The full, earlier size is offered here, so the refusal comes from the bad output and not from
  // a lack of room.
  EXPECT_EQ(writeOpConfigFlatData(op.config, size, buffer.data()), 0xFFFFFFFFu);
  EXPECT_EQ(buffer.u32(0), 0xCDCDCDCDu);
}

}  // namespace
}  // namespace ume::dsp

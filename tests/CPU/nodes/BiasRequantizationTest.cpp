// A quantized bias as int32 accumulator values, in the node's own copy.
#include "CPU/nodes/BiasRequantization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"

namespace ume::cpu::test {
namespace {

// One requantizeBias call: the bias bytes with their scale and offset, the accumulator's input and
// weight scales, the status it must return, and the int32 values expected on success.
struct BiasCase {
  const char* label;
  Ume_DataType_t type;
  std::vector<uint8_t> data;  // raw element bytes
  float scale;
  int32_t offset;
  float inputScale;
  std::vector<float> weightScales;
  Ume_ErrorHandle_t status;
  std::vector<int32_t> expected;
};

// Copies the int32 values' bytes in host order, so a 32-bit or float32 case can hand raw element
// bytes to the tensor record.
std::vector<uint8_t> int32Bytes(const std::vector<int32_t>& v) {
  std::vector<uint8_t> b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Each case checks the returned status and values, and that the graph's tensor keeps its data type
// and bytes.
TEST(BiasRequantization, ConvertsIntoACopyAndLeavesTheTensor) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Worked first case: byte 0 is (0 - 128) × 0.5 = -64 real, over 0.25 × 2 = 0.5 gives -128; byte
  // 255 gives 63.5 / 0.5 = 127. In the per-channel case, byte 130 is 2 real, giving 2 / 0.5 = 4
  // and 2 / 0.125 = 16.
  const BiasCase cases[] = {
      {"8-bit {0, 255} on 0.25 x 2",
       UME_DATATYPE_UFIXED_POINT_8,
       {0, 255},
       0.5f,
       -128,
       0.25f,
       {2.0f},
       UME_SUCCESS,
       {-128, 127}},
      {"32-bit elements",
       UME_DATATYPE_SFIXED_POINT_32,
       int32Bytes({100, -7}),
       0.5f,
       0,
       0.5f,
       {0.5f},
       UME_SUCCESS,
       {200, -14}},
      {"per-channel weight scales",
       UME_DATATYPE_UFIXED_POINT_8,
       {130, 130},
       1.0f,
       -128,
       0.5f,
       {1.0f, 0.25f},
       UME_SUCCESS,
       {4, 16}},
      {"zero accumulator scale saturates",
       UME_DATATYPE_UFIXED_POINT_8,
       {0, 128, 255},
       1.0f,
       -128,
       0.0f,
       {1.0f},
       UME_SUCCESS,
       {kMin, 0, kMax}},
      {"scale count that fits neither",
       UME_DATATYPE_UFIXED_POINT_8,
       {1, 2, 3},
       1.0f,
       0,
       1.0f,
       {1.0f, 1.0f},
       UME_GRAPH_ERROR_INVALID_ARGUMENT,
       {}},
      {"float bias is not quantized",
       UME_DATATYPE_FLOAT_32,
       int32Bytes({0}),
       1.0f,
       0,
       1.0f,
       {1.0f},
       UME_GRAPH_ERROR_INVALID_ARGUMENT,
       {}},
  };
  for (const BiasCase& c : cases) {
    SCOPED_TRACE(c.label);
    GraphHarness harness;
    // A local copy supplies the record's data pointer, while c.data stays the untouched original
    // for the final comparison.
    std::vector<uint8_t> data = c.data;
    // uint8 elements are one byte each; every other case here holds four-byte elements.
    const uint32_t elements =
        static_cast<uint32_t>(c.type == UME_DATATYPE_UFIXED_POINT_8 ? data.size() : data.size() / 4);
    TensorSpec spec{
        "bias", UME_TENSOR_TYPE_STATIC, c.type, {elements}, data.data(), static_cast<uint32_t>(data.size())};
    Ume_Tensor_t record = makeRecord(spec);
    record.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
    record.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
    record.v1.quantizeParams.scaleOffsetEncoding = {c.scale, c.offset};
    const uint32_t id = addRecordTensor(harness, record);
    ASSERT_NE(id, UINT32_MAX);
    const CpuTensor& bias = *harness.graph->getTensor(id);
    // Seeded with a sentinel so a failing call is seen to leave the output vector as it was.
    std::vector<int32_t> out = {99};
    EXPECT_EQ(requantizeBias(bias, c.inputScale, c.weightScales, out), c.status);
    // On failure the expected vector is ignored and only the sentinel must remain.
    EXPECT_EQ(out, c.status == UME_SUCCESS ? c.expected : std::vector<int32_t>{99});
    // The graph's tensor is as it was given.
    EXPECT_EQ(bias.getDataType(), c.type);
    // Compares byte for byte against the case's input, so any in-place conversion of the tensor
    // fails here.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(bias.getData()),
                                   static_cast<uint8_t*>(bias.getData()) + data.size()),
              c.data);
  }
}

// weightScales yields one scale for a scale-offset record, one per entry for an axis record, and
// none otherwise.
TEST(BiasRequantization, WeightScalesOfEachEncoding) {
  Ume_TensorV1_t weights{};
  weights.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  weights.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  weights.quantizeParams.scaleOffsetEncoding = {0.5f, -3};
  EXPECT_EQ(weightScales(weights), std::vector<float>{0.5f});
  // An implementation-generated record gives no scales.
  weights.quantizeParams.encodingDefinition = UME_DEFINITION_IMPL_GENERATED;
  EXPECT_TRUE(weightScales(weights).empty());
  weights.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  Ume_ScaleOffset_t perChannel[2] = {{0.25f, 0}, {0.125f, 0}};
  weights.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  weights.quantizeParams.axisScaleOffsetEncoding = {3, 2, perChannel};
  // The scales come back in entry order, without their offsets.
  EXPECT_EQ(weightScales(weights), (std::vector<float>{0.25f, 0.125f}));
  // An undefined encoding gives no scales even though the definition is still DEFINED.
  weights.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  EXPECT_TRUE(weightScales(weights).empty());
}

}  // namespace
}  // namespace ume::cpu::test

// Application tensors into DSP tensors and back: the acceptance checks with
// their messages, the mapping tables, the exact static-size check and the
// refusal of descriptions whose record would not fit a u32 size.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DSP/src/ApiTensorConversion.hpp"
#include "DSP/src/DspTestSupport.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

using test::ApiTensor;
using test::byteRamp;
using test::LogCapture;

TEST(ApiTensorConversionTest, TensorKindMappingBothWays) {
  // Each row is {input, expected}. For kinds 0 to 5 the two tables are inverses (0→2 and 2→0, 2→3
  // and 3→2, 3→0 and 0→3, while 1, 4 and 5 map to themselves). An input past the known kinds, 6
  // forward and 9 back, maps to 0x7FFFFFFF.
  const uint32_t forward[][2] = {{0, 2}, {1, 1}, {2, 3}, {3, 0}, {4, 4}, {5, 5}, {6, 0x7FFFFFFF}};
  for (const auto& row : forward) EXPECT_EQ(toDspTensorType(row[0]), row[1]) << row[0];
  const uint32_t back[][2] = {{0, 3}, {1, 1}, {2, 0}, {3, 2}, {4, 4}, {5, 5}, {9, 0x7FFFFFFF}};
  for (const auto& row : back) EXPECT_EQ(toApiTensorType(row[0]), row[1]) << row[0];
}

TEST(ApiTensorConversionTest, ComputeDataSizeTableAnd64BitRefusal) {
  // Elements times bytes per element: 3 × 5 half-precision values are 30 bytes, and 2 values of
  // the 32-bit fixed-point type are 8 bytes.
  EXPECT_EQ(computeDataSize(UME_DATATYPE_FLOAT_16, {3, 5}), 30u);
  EXPECT_EQ(computeDataSize(UME_DATATYPE_UFIXED_POINT_32, {2}), 8u);
  // A result of 0 is the refusal value, here for a type missing from the size table.
  EXPECT_EQ(computeDataSize(UME_DATATYPE_INT_8, {2}), 0u) << "not in the table";
  // 0x10000 × 0x4000 = 2^30 four-byte elements, which is 2^32 bytes, one past the largest u32.
  EXPECT_EQ(computeDataSize(UME_DATATYPE_INT_32, {0x10000, 0x4000}), 0u) << "2^32 bytes would wrap to 0";
  EXPECT_EQ(computeDataSize(UME_DATATYPE_UINT_8, {0x10000, 0x10001}), 0u) << "would wrap to 65536";
  // (2^16 − 1)(2^16 + 1) = 2^32 − 1 one-byte elements: the largest size that fits is returned
  // rather than refused.
  EXPECT_EQ(computeDataSize(UME_DATATYPE_UINT_8, {0xFFFF, 0x10001}), 0xFFFFFFFFu);
}

// One refusal: change spoils an otherwise valid tensor in a single way, and message is compared
// with the first error line logged.
struct Refusal {
  const char* label;
  void (*change)(ApiTensor&);
  const char* message;  // the log line, or "" for a silent refusal
};

TEST(ApiTensorConversionTest, ValidationRefusalsInOrder) {
  // Each case starts from a fresh, valid 2 × 3 float application-write tensor, so the check that
  // fires is the one its change breaks. Every refusal returns the same 7004 status, whether or not
  // it logs.
  const Refusal cases[] = {
      {"version", [](ApiTensor& t) { t.get().version = UME_TENSOR_VERSION_UNDEFINED; }, ""},
      {"type above null", [](ApiTensor& t) { t.v1().type = static_cast<Ume_TensorType_t>(6); }, ""},
      {"data format", [](ApiTensor& t) { t.v1().dataFormat = 1; }, "UmeDsp <E> Expected default data format type\n"},
      {"data type", [](ApiTensor& t) { t.v1().dataType = UME_DATATYPE_INT_8; }, "UmeDsp <E> Unsupported data type 8\n"},
      {"u32 fixed point", [](ApiTensor& t) { t.v1().dataType = UME_DATATYPE_UFIXED_POINT_32; },
       "UmeDsp <E> Unsupported data type 1074\n"},
      {"rank", [](ApiTensor& t) { t.v1().rank = 0; }, "UmeDsp <E> Invalid tensor rank\n"},
      {"dimensions", [](ApiTensor& t) { t.v1().dimensions = nullptr; }, "UmeDsp <E> Invalid dimensions passed\n"},
      {"definition",
       [](ApiTensor& t) {
         // Quantization fields are refused here only after the data type is switched to fixed
         // point. A float tensor with an out-of-range definition still converts in the
         // quantization test below.
         t.v1().dataType = UME_DATATYPE_UFIXED_POINT_8;
         t.v1().quantizeParams.encodingDefinition = static_cast<Ume_Definition_t>(2);
       },
       "UmeDsp <E> Unsupported encoding definition\n"},
      {"encoding",
       [](ApiTensor& t) {
         t.v1().dataType = UME_DATATYPE_UFIXED_POINT_8;
         // The scale and offset are valid, so only the encoding kind differs. The quantization
         // test below converts this same encoding when the definition is implementation-generated.
         t.scaleOffset(1, 0);
         t.v1().quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
       },
       "UmeDsp <E> Unsupported quantization encoding\n"},
      {"axis",
       [](ApiTensor& t) {
         t.v1().dataType = UME_DATATYPE_UFIXED_POINT_8;
         // Axis 2 on a rank-2 tensor: the only valid axes are 0 and 1.
         t.axisScaleOffsets(2, {{1, 0}, {1, 0}});
       },
       "UmeDsp <E> Encoding axis not within rank\n"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    // Captures error lines only; a new capture is made for each case.
    LogCapture log(UME_LOG_LEVEL_ERROR);
    ApiTensor tensor(UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, {2, 3});
    c.change(tensor);
    EXPECT_EQ(validateApiTensorInfo(tensor.get()), 7004u);
    const auto lines = LogCapture::texts();
    // An empty expected message means the refusal must log nothing at all.
    if (*c.message == '\0') {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], c.message);
    }
  }
}

TEST(ApiTensorConversionTest, StaticDataChecks) {
  LogCapture log(UME_LOG_LEVEL_ERROR);
  // 3 × 5 half-precision elements need exactly 30 bytes; one byte fewer is refused.
  ApiTensor exact(UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_16, {3, 5});
  exact.data(byteRamp(30));
  EXPECT_EQ(validateApiTensorInfo(exact.get()), 0u);
  ApiTensor shortData(UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_16, {3, 5});
  shortData.data(byteRamp(29));
  EXPECT_EQ(validateApiTensorInfo(shortData.get()), 7004u);
  EXPECT_EQ(LogCapture::texts().back(), "UmeDsp <E> Static tensor dataSize does not match dimensions\n");
  ApiTensor noData(UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_16, {3, 5});
  EXPECT_EQ(validateApiTensorInfo(noData.get()), 7004u);
  EXPECT_EQ(LogCapture::texts().back(), "UmeDsp <E> Static tensor must have valid data pointer\n");
  // With no data the pointer check reports. Once a pointer is set with size 0, the size check
  // reports instead, so the pointer is checked before the size.
  uint8_t byte = 0;
  noData.v1().clientBuf = {&byte, 0};
  EXPECT_EQ(validateApiTensorInfo(noData.get()), 7004u);
  EXPECT_EQ(LogCapture::texts().back(), "UmeDsp <E> Static tensor must have non-zero data size\n");
}

// Single-precision arithmetic rounds 16777217 to 16777216 and would accept
// a buffer one element short; the check is done in integers.
TEST(ApiTensorConversionTest, StaticSizeCheckIsExactForLargeTensors) {
  // 2^24 + 1 is the smallest positive integer a float cannot hold exactly.
  const uint32_t elements = 16777217;
  std::vector<uint8_t> bytes(elements);
  uint32_t dims[] = {elements};
  Ume_Tensor_t tensor{};
  tensor.version = UME_TENSOR_VERSION_1;
  tensor.v1.type = UME_TENSOR_TYPE_STATIC;
  tensor.v1.dataType = UME_DATATYPE_UINT_8;
  tensor.v1.rank = 1;
  tensor.v1.dimensions = dims;
  // One byte per UINT_8 element, so the exact size equals the element count.
  tensor.v1.clientBuf = {bytes.data(), elements};
  EXPECT_EQ(validateApiTensorInfo(tensor), 0u);
  tensor.v1.clientBuf.dataSize = elements - 1;
  EXPECT_EQ(validateApiTensorInfo(tensor), 7004u);
}

// Descriptions whose tensor record would pass 4 GiB: the size sum would wrap
// a u32 and the record be written into a short buffer. Nothing behind the
// pointers is read before the refusal.
TEST(ApiTensorConversionTest, RecordsBeyondU32AreRefused) {
  LogCapture log(UME_LOG_LEVEL_ERROR);
  uint8_t byte = 0;
  // 0xFFFFFFF8 one-byte elements with a matching data size pass the size checks, so only the
  // record's own fields on top push the sum past u32. clientBuf points at a single byte.
  uint32_t hugeDims[] = {0xFFFFFFF8u};
  Ume_Tensor_t staticTensor{};
  staticTensor.version = UME_TENSOR_VERSION_1;
  staticTensor.v1.type = UME_TENSOR_TYPE_STATIC;
  staticTensor.v1.dataType = UME_DATATYPE_UINT_8;
  staticTensor.v1.rank = 1;
  staticTensor.v1.dimensions = hugeDims;
  staticTensor.v1.clientBuf = {&byte, 0xFFFFFFF8u};
  IDspTensor* out = nullptr;
  EXPECT_EQ(convertApiTensorToDspTensor(staticTensor, &out), 7004u);
  // A refusal leaves the out pointer null.
  EXPECT_EQ(out, nullptr);

  // Axis 1 holds 0x20000000 = 2^29 entries and the encoding claims as many pairs, so the count
  // agrees with the dimension and only the record's size is refused. Only one pair exists behind
  // the pointer.
  uint32_t dims[] = {4, 0x20000000u};
  Ume_ScaleOffset_t pair{1.0f, 0};
  Ume_Tensor_t manyPairs{};
  manyPairs.version = UME_TENSOR_VERSION_1;
  manyPairs.v1.type = UME_TENSOR_TYPE_APP_WRITE;
  manyPairs.v1.dataType = UME_DATATYPE_UFIXED_POINT_8;
  manyPairs.v1.rank = 2;
  manyPairs.v1.dimensions = dims;
  manyPairs.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  manyPairs.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  manyPairs.v1.quantizeParams.axisScaleOffsetEncoding = {1, 0x20000000u, &pair};
  EXPECT_EQ(convertApiTensorToDspTensor(manyPairs, &out), 7004u);
  EXPECT_EQ(out, nullptr);
}

TEST(ApiTensorConversionTest, QuantizationOnlyForFixedPointWithAxisWarning) {
  LogCapture log(UME_LOG_LEVEL_WARN);
  ApiTensor floatTensor(UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, {2});
  // A float tensor's quantization fields are ignored, even a cast definition outside the known
  // values.
  floatTensor.v1().quantizeParams.encodingDefinition = static_cast<Ume_Definition_t>(5);
  IDspTensor* out = nullptr;
  ASSERT_EQ(convertApiTensorToDspTensor(floatTensor.get(), &out), 0u);
  std::unique_ptr<IDspTensor> f(out);
  EXPECT_EQ(f->getEncodingDefinition(), 0u);
  EXPECT_EQ(f->getNumScaleOffsets(), 0u);
  EXPECT_EQ(f->getType(), uint32_t{kDspTensorAppRead});

  // Axis 1 has 3 entries but only 2 pairs are given: conversion only warns and keeps both pairs.
  ApiTensor axis(UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_SFIXED_POINT_8, {2, 3});
  axis.axisScaleOffsets(1, {{0.5f, 1}, {0.25f, 2}});
  ASSERT_EQ(convertApiTensorToDspTensor(axis.get(), &out), 0u);
  std::unique_ptr<IDspTensor> a(out);
  EXPECT_EQ(LogCapture::texts().back(), "UmeDsp <W> Mismatch number of encoding with axis at dimension\n");
  EXPECT_EQ(a->getQuantizationEncoding(), 1u);
  EXPECT_EQ(a->getAxis(), 1);
  ASSERT_EQ(a->getNumScaleOffsets(), 2u);
  EXPECT_EQ(a->getScaleOffsets()[1].offset, 2);

  struct Row {
    Ume_Definition_t definition;
    Ume_QuantizationEncoding_t encoding;
    uint32_t dspDefinition, pairs;
  };
  // A defined encoding maps to 1 and an implementation-generated one to 0. Both rows keep their
  // single scale-offset pair, whatever the encoding.
  const Row rows[] = {{UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_SCALE_OFFSET, 1, 1},
                      {UME_DEFINITION_IMPL_GENERATED, UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET, 0, 1}};
  for (const Row& row : rows) {
    ApiTensor q(UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_UFIXED_POINT_8, {2});
    q.scaleOffset(0.125f, 9, row.definition);
    q.v1().quantizeParams.quantizationEncoding = row.encoding;
    ASSERT_EQ(convertApiTensorToDspTensor(q.get(), &out), 0u);
    std::unique_ptr<IDspTensor> t(out);
    EXPECT_EQ(t->getEncodingDefinition(), row.dspDefinition);
    ASSERT_EQ(t->getNumScaleOffsets(), row.pairs);
    EXPECT_EQ(t->getScaleOffsets()[0].scale, 0.125f);
    EXPECT_EQ(t->getScaleOffsets()[0].offset, 9);
  }
}

// Conversion copies static data into the DSP tensor, and for a null tensor keeps only its kind and
// id.
TEST(ApiTensorConversionTest, StaticDataIsCopiedAndNullTensorsCarryOnlyTheirId) {
  ApiTensor weights(UME_TENSOR_TYPE_STATIC, UME_DATATYPE_UINT_8, {2, 2}, 31);
  weights.data(byteRamp(4));
  IDspTensor* out = nullptr;
  ASSERT_EQ(convertApiTensorToDspTensor(weights.get(), &out), 0u);
  std::unique_ptr<IDspTensor> w(out);
  weights.v1().clientBuf.data = nullptr;  // the tensor keeps its own copy
  ASSERT_EQ(w->getDataSize(), 4u);
  EXPECT_EQ(
      std::vector<uint8_t>(static_cast<const uint8_t*>(w->getData()), static_cast<const uint8_t*>(w->getData()) + 4),
      byteRamp(4));

  // The undefined data type and empty dimensions do not stop a null tensor from converting.
  ApiTensor null(UME_TENSOR_TYPE_NULL, UME_DATATYPE_UNDEFINED, {}, 12);
  ASSERT_EQ(convertApiTensorToDspTensor(null.get(), &out), 0u);
  std::unique_ptr<IDspTensor> n(out);
  EXPECT_EQ(n->getType(), uint32_t{kDspTensorNull});
  EXPECT_EQ(n->getId(), 12u);
  EXPECT_EQ(convertApiTensorToDspTensor(weights.get(), nullptr), 7004u) << "validation comes first";
  // A tensor that passes validation reaches the out-pointer check, which answers 1004 rather than
  // 7004.
  ApiTensor plain(UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2});
  EXPECT_EQ(convertApiTensorToDspTensor(plain.get(), nullptr), 1004u);
}

TEST(ApiTensorConversionTest, BackToTheApplicationForm) {
  // Axis 0 of {4, 2} has 4 entries, matching the 4 pairs given.
  ApiTensor source(UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, {4, 2}, 17);
  source.axisScaleOffsets(0, {{1, 1}, {2, 2}, {3, 3}, {4, 4}});
  IDspTensor* converted = nullptr;
  ASSERT_EQ(convertApiTensorToDspTensor(source.get(), &converted), 0u);
  std::unique_ptr<IDspTensor> dsp(converted);

  Ume_Tensor_t back{};
  ASSERT_EQ(convertDspTensorToApiTensor(dsp.get(), &back), 0u);
  // The name written back is the id, 17, as decimal text.
  EXPECT_STREQ(back.v1.name, "17");
  EXPECT_EQ(back.v1.type, UME_TENSOR_TYPE_APP_WRITE);
  EXPECT_EQ(back.v1.rank, 2u);
  // The dimensions point into the DSP tensor, so back is only valid while dsp lives. Each
  // conversion into back is followed by releaseConvertedApiTensor before the next one.
  EXPECT_EQ(back.v1.dimensions, dsp->getDimensions().data()) << "borrowed";
  EXPECT_EQ(back.v1.quantizeParams.quantizationEncoding, UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET);
  ASSERT_EQ(back.v1.quantizeParams.axisScaleOffsetEncoding.numScaleOffsets, 4u);
  EXPECT_EQ(back.v1.quantizeParams.axisScaleOffsetEncoding.scaleOffset[3].offset, 4);
  releaseConvertedApiTensor(&back);

  ASSERT_EQ(convertDspTensorToNamedApiTensor(dsp.get(), &back, "input:0"), 0u);
  EXPECT_STREQ(back.v1.name, "input:0");
  releaseConvertedApiTensor(&back);

  // A data format of 1 is refused on the way back as on the way in. The conversion stops part way,
  // so back holds the earlier fields and is still released.
  dsp->setDataFormat(1);
  EXPECT_EQ(convertDspTensorToApiTensor(dsp.get(), &back), 7004u);
  EXPECT_EQ(back.v1.id, 17u) << "fields before the data format stay";
  releaseConvertedApiTensor(&back);
  // A null DSP tensor answers 1004, the same status as a null out pointer above.
  EXPECT_EQ(convertDspTensorToApiTensor(nullptr, &back), 1004u);
}

TEST(ApiTensorConversionTest, CheckApiTensorCopiesTheDescriptionWithoutData) {
  ApiTensor source(UME_TENSOR_TYPE_STATIC, UME_DATATYPE_UINT_8, {3}, 5);
  source.data(byteRamp(3));
  source.v1().name = "w";
  Ume_Tensor_t copy;
  // Filling with 0xEE makes any field that checkApiTensor leaves unwritten differ from the
  // expected values.
  std::memset(&copy, 0xEE, sizeof copy);
  ASSERT_EQ(checkApiTensor(source.get(), &copy), 0u);
  EXPECT_EQ(copy.version, UME_TENSOR_VERSION_1);
  EXPECT_STREQ(copy.v1.name, "w");
  // The dimensions pointer is shared rather than copied, and the data pointer is cleared to null.
  EXPECT_EQ(copy.v1.dimensions, source.v1().dimensions);
  EXPECT_EQ(copy.v1.clientBuf.data, nullptr);
  source.v1().rank = 0;
  // checkApiTensor applies the same rank check, with the same status, as the validator.
  EXPECT_EQ(checkApiTensor(source.get(), &copy), 7004u);
}

}  // namespace
}  // namespace ume::dsp

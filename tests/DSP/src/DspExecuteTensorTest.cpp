// Execute tensors against the prepared ones: batch multiples, the match
// table, the consistency of dynamic executes, and the conversion from the
// application's tensors (memory handles refused).
#include <gtest/gtest.h>

#include <memory>

#include "DSP/src/DspExecuteTensor.hpp"
#include "DSP/src/DspTestSupport.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

// Makes a prepared tensor with id 1 that the caller owns. The argument after the data type is 1
// only when scale-offset pairs are given, and the pair and dimension arrays are read from vectors
// that stay alive for the whole call.
std::unique_ptr<IDspTensor> prepared(std::vector<uint32_t> dims, uint32_t type = kDspTensorAppWrite,
                                     uint32_t dataType = UME_DATATYPE_FLOAT_32, std::vector<ScaleOffsetPair> pairs = {},
                                     uint32_t encoding = 0) {
  return std::unique_ptr<IDspTensor>(createDspTensor(type, 1, 0, dataType, pairs.empty() ? 0 : 1, encoding, 0,
                                                     pairs.data(), static_cast<uint32_t>(pairs.size()), dims.data(),
                                                     static_cast<uint32_t>(dims.size()), 0));
}

// The execute form of a prepared tensor with this execute's shape and a
// buffer of the matching size.
DspExecuteTensor executeOf(const IDspTensor& p, std::vector<uint32_t> dims) {
  // Copies every description field of the prepared tensor, including its pairs when it has any,
  // and gives the execute its own shape. The size assumes 4-byte elements, so {6, 8} gives 4 * 6 *
  // 8 = 192 bytes.
  DspExecuteTensor e;
  e.type = p.getType();
  e.id = p.getId();
  e.dataType = p.getDataType();
  e.encodingDefinition = p.getEncodingDefinition();
  e.quantizationEncoding = p.getQuantizationEncoding();
  e.axis = p.getAxis();
  if (p.getScaleOffsets() != nullptr)
    e.scaleOffsets.assign(p.getScaleOffsets(), p.getScaleOffsets() + p.getNumScaleOffsets());
  e.dataSize = 4;
  for (uint32_t d : dims) e.dataSize *= d;
  // The shape is moved only after the size loop has read it.
  e.dims = std::move(dims);
  return e;
}

TEST(DspExecuteTensorTest, BatchMultipleTable) {
  test::LogCapture log(UME_LOG_LEVEL_ERROR);
  auto p = prepared({2, 8});
  struct Row {
    std::vector<uint32_t> dims;
    bool multiple;
  };
  // Against a prepared {2, 8}, only a first dimension that is a larger multiple of 2 with the rest
  // equal counts. So 6 passes, while 5, an equal 2, a changed 9 and any other rank fail.
  const Row rows[] = {{{6, 8}, true},  {{5, 8}, false}, {{2, 8}, false},
                      {{4, 9}, false}, {{4}, false},    {{4, 8, 1}, false}};
  for (const Row& row : rows) EXPECT_EQ(isBatchMultiple(executeOf(*p, row.dims), *p), row.multiple) << row.dims[0];
  // Of all the rows, only {4, 9} leaves the last error line, the one naming the mismatched second
  // dimension.
  EXPECT_EQ(test::LogCapture::texts().back(), "UmeDsp <E> found mismatched dims: execute: 9, prepared: 8\n");
  auto zero = prepared({0, 8});
  // A prepared first dimension of zero yields false rather than counting 4 as a multiple.
  EXPECT_FALSE(isBatchMultiple(executeOf(*zero, {4, 8}), *zero));
}

TEST(DspExecuteTensorTest, MatchTable) {
  auto p = prepared({2, 8}, kDspTensorAppWrite, UME_DATATYPE_UFIXED_POINT_8, {{0.5f, 3}});
  std::vector<IDspTensor*> list{p.get()};
  struct Row {
    const char* label;
    void (*change)(DspExecuteTensor&);
    bool matches;
  };
  const Row rows[] = {
      {"same", [](DspExecuteTensor&) {}, true},
      {"batch multiple, buffer of any size",
       [](DspExecuteTensor& e) {
         e.dims = {6, 8};
         // A batch multiple is accepted even with a 1-byte buffer, while the unbatched shape with
         // 15 bytes instead of 16 is refused.
         e.dataSize = 1;
       },
       true},
      {"not a multiple",
       [](DspExecuteTensor& e) {
         e.dims = {5, 8};
       },
       false},
      {"static kind", [](DspExecuteTensor& e) { e.type = kDspTensorStatic; }, false},
      {"data type", [](DspExecuteTensor& e) { e.dataType = UME_DATATYPE_SFIXED_POINT_8; }, false},
      {"definition", [](DspExecuteTensor& e) { e.encodingDefinition = 0; }, false},
      {"pair offset", [](DspExecuteTensor& e) { e.scaleOffsets[0].offset = 4; }, false},
      {"scale one ulp off", [](DspExecuteTensor& e) { e.scaleOffsets[0].scale = 0.5000001f; }, false},
      {"no pairs", [](DspExecuteTensor& e) { e.scaleOffsets.clear(); }, false},
      {"short buffer", [](DspExecuteTensor& e) { e.dataSize = 15; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row starts from an execute identical to the prepared tensor and changes one thing, so a
    // refusal comes from that change alone.
    DspExecuteTensor e = executeOf(*p, {2, 8});
    e.dataSize = 16;  // u8 elements
    row.change(e);
    EXPECT_EQ(matchExecuteTensors({e}, list), row.matches);
  }
  // Two empty lists match, but an empty execute list against one prepared tensor does not.
  EXPECT_TRUE(matchExecuteTensors({}, {}));
  EXPECT_FALSE(matchExecuteTensors({}, list));
}

TEST(DspExecuteTensorTest, DynamicExecutesMustBeConsistent) {
  auto in = prepared({1, 4});
  auto out = prepared({1, 4}, kDspTensorAppRead);
  bool dynamic = true;
  // Shapes equal to the prepared ones pass and clear the dynamic flag; batching input and output
  // by 3 together passes and sets it.
  EXPECT_TRUE(
      checkExecuteTensorDims({executeOf(*in, {1, 4})}, {in.get()}, {executeOf(*out, {1, 4})}, {out.get()}, &dynamic));
  EXPECT_FALSE(dynamic);
  EXPECT_TRUE(
      checkExecuteTensorDims({executeOf(*in, {3, 4})}, {in.get()}, {executeOf(*out, {3, 4})}, {out.get()}, &dynamic));
  EXPECT_TRUE(dynamic);
  EXPECT_FALSE(
      checkExecuteTensorDims({executeOf(*in, {3, 4})}, {in.get()}, {executeOf(*out, {1, 4})}, {out.get()}, &dynamic))
      << "a batched input with an unbatched only output";
  auto second = prepared({1, 4});
  // Batching one input while a second input stays at 1 is also refused.
  EXPECT_FALSE(checkExecuteTensorDims({executeOf(*in, {3, 4}), executeOf(*second, {1, 4})}, {in.get(), second.get()},
                                      {executeOf(*out, {3, 4})}, {out.get()}, &dynamic));
}

TEST(DspExecuteTensorTest, ConversionTakesThePreparedDescriptionAndRefusesMemoryHandles) {
  test::LogCapture log(UME_LOG_LEVEL_ERROR);
  auto p = prepared({2, 3}, kDspTensorAppWrite, UME_DATATYPE_UFIXED_POINT_8, {{0.5f, 3}});
  float buffer[6] = {};
  uint32_t dims[] = {4, 3};
  Ume_Tensor_t app{};
  app.version = UME_TENSOR_VERSION_1;
  app.v1.rank = 2;
  app.v1.dimensions = dims;
  app.v1.clientBuf = {buffer, sizeof buffer};
  DspExecuteTensor entry;
  // The entry takes shape, data pointer and byte size from the application's tensor, and data type
  // and pairs from the prepared one.
  ASSERT_EQ(convertExecuteTensorData(app, *p, &entry), 0u);
  EXPECT_EQ(entry.dims, (std::vector<uint32_t>{4, 3}));
  EXPECT_EQ(entry.dataType, uint32_t{UME_DATATYPE_UFIXED_POINT_8});
  ASSERT_EQ(entry.scaleOffsets.size(), 1u);
  EXPECT_EQ(entry.data, buffer);
  EXPECT_EQ(entry.dataSize, sizeof buffer);

  app.v1.rank = 1;  // a shorter shape is read only as far as it goes, then refused by the match
  ASSERT_EQ(convertExecuteTensorData(app, *p, &entry), 0u);
  EXPECT_EQ(entry.dims, (std::vector<uint32_t>{4}));
  EXPECT_FALSE(matchExecuteTensors({entry}, {p.get()}));

  // A memory-handle tensor is refused with an invalid-tensor error and an error line; a raw tensor
  // with no data pointer is refused with the same error.
  app.v1.memType = UME_TENSORMEMTYPE_MEMHANDLE;
  EXPECT_EQ(convertExecuteTensorData(app, *p, &entry), uint32_t{UME_GRAPH_ERROR_INVALID_TENSOR});
  EXPECT_EQ(test::LogCapture::texts().back(), "UmeDsp <E> Failed to get DSP memHandle info for tensor.\n");
  app.v1.memType = UME_TENSORMEMTYPE_RAW;
  app.v1.clientBuf.data = nullptr;
  EXPECT_EQ(convertExecuteTensorData(app, *p, &entry), uint32_t{UME_GRAPH_ERROR_INVALID_TENSOR});
}

}  // namespace
}  // namespace ume::dsp

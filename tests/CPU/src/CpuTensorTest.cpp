// CpuTensor: validation, ids, owned data, layout conversions, data types.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/NodeOpConfig.hpp"
#include "CPU/src/TensorDataTypes.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {
namespace {

// Sentinel the harness's tensor helpers return when adding a tensor fails.
constexpr uint32_t kFailed = std::numeric_limits<uint32_t>::max();

// One refusal case: which init method to call, the tensor to build, the record version to force,
// the expected status, and a substring of the single error line, or null when no error line may
// appear.
struct ValidationCase {
  const char* label;
  bool contextMode;
  TensorSpec spec;
  uint32_t version;
  Ume_ErrorHandle_t status;
  const char* message;  // error line the backend's logger gets
};

// Twenty-four bytes of shared static data; the cases pass 8 bytes for two floats, or 20 bytes to
// fall short of six floats.
float g_staticData[6] = {1, 2, 3, 4, 5, 6};

// Cases in the order the checks are made.
const ValidationCase kValidationCases[] = {
    // RAW and MEMHANDLE are the only memTypes a static tensor can name; any
    // other word is refused as undefined before the record is read further.
    {"static with other memType",
     false,
     {"mo", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {2}, g_staticData, 8, static_cast<Ume_TensorMemType_t>(7)},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "is misconfigured: undefined memType"},
    {"version 2",
     false,
     {"v", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}},
     2,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "is misconfigured: invalid memType"},
    {"undefined memType",
     false,
     {"m", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}, nullptr, 0, UME_TENSORMEMTYPE_UNDEFINED},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "is misconfigured: invalid memType"},
    {"undefined dataType",
     false,
     {"d", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_UNDEFINED, {2}},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "is misconfigured: invalid dataType"},
    {"string dataType",
     false,
     {"s", UME_TENSOR_TYPE_NULL, UME_DATATYPE_STRING, {2}},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "is misconfigured: invalid dataType"},
    {"native context tensor",
     true,
     {"n", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "context tensor cannot be of type UME_TENSOR_TYPE_NATIVE"},
    {"readwrite graph tensor",
     false,
     {"rw", UME_TENSOR_TYPE_APP_READWRITE, UME_DATATYPE_FLOAT_32, {2}},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "Graph tensor cannot be of type UME_TENSOR_TYPE_APP_READWRITE"},
    {"native with buffer",
     false,
     {"b", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}, g_staticData, 8},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "Non-static tensors cannot have a valid buffer"},
    {"static without data",
     false,
     {"sd", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {2}},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "is misconfigured: invalid clientBuf.data"},
    {"static without memHandle",
     false,
     {"sh", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {2}, nullptr, 0, UME_TENSORMEMTYPE_MEMHANDLE},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "is misconfigured: invalid memHandle"},
    // A memory handle would otherwise be read as a data address.
    {"static with memHandle",
     false,
     {"mh", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {2}, g_staticData, 8, UME_TENSORMEMTYPE_MEMHANDLE},
     1,
     UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM,
     "static data must be a raw buffer"},
    // The whole tensor is copied from the buffer: a short buffer is refused
    // before anything is read.
    {"static with short buffer",
     false,
     {"sb", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {6}, g_staticData, 20},
     1,
     UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
     "clientBuf.dataSize 20 is smaller than 24 bytes"},
    {"byte size over u32",
     false,
     {"big", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {65536, 16384}},
     1,
     UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM,
     nullptr},
    {"dimension product overflows",
     false,
     {"ovf", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_INT_8, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
     1,
     UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM,
     nullptr},
    {"data type without size",
     false,
     {"q4", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_SFIXED_POINT_4, {2}},
     1,
     UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM,
     nullptr},
};

class TensorValidationTest : public ::testing::TestWithParam<ValidationCase> {};

// Each case builds a record, overrides its version, and inits a fresh tensor as a context or a
// graph tensor; with a message exactly one error line must contain it, without one no error line
// may appear.
TEST_P(TensorValidationTest, RefusesWithCodeAndMessage) {
  const ValidationCase& c = GetParam();
  GraphHarness h;
  // Clears whatever the harness logged while being set up, so only this init's errors are counted.
  h.log.clear();
  Ume_Tensor_t record = makeRecord(c.spec);
  // Set after makeRecord so a case can force an unsupported version such as 2.
  record.version = static_cast<Ume_TensorVersion_t>(c.version);
  auto tensor = std::make_shared<CpuTensor>();
  const Ume_ErrorHandle_t status =
      c.contextMode ? tensor->initContextTensor(record, h.context) : tensor->initGraphTensor(record, h.graph);
  EXPECT_EQ(status, c.status);
  if (c.message != nullptr) {
    ASSERT_EQ(h.log.errors().size(), 1u);
    EXPECT_NE(h.log.errors()[0].find(c.message), std::string::npos) << h.log.errors()[0];
  } else {
    EXPECT_TRUE(h.log.errors().empty());
  }
}

// Test names may hold only letters, digits and underscores, so every other character of the label
// becomes '_', e.g. "version 2" gives "version_2".
INSTANTIATE_TEST_SUITE_P(Cases, TensorValidationTest, ::testing::ValuesIn(kValidationCases), [](const auto& info) {
  std::string name = info.param.label;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

TEST(TensorTest, NullNameIsRefused) {
  GraphHarness h;
  const TensorSpec spec{"x", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}};
  Ume_Tensor_t record = makeRecord(spec);
  record.v1.name = nullptr;
  CpuTensor tensor;
  EXPECT_EQ(tensor.initGraphTensor(record, h.graph), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  // A null name is refused before the tensor is set up and logged as an invalid name.
  EXPECT_TRUE(h.log.contains("is misconfigured: invalid name"));
}

// Each named tensor gets the next id, which is written back into the caller's record, so b's id is
// a's plus one; an unnamed graph tensor gets 0 written back.
TEST(TensorTest, NamedTensorsGetConsecutiveIdsWrittenBack) {
  GraphHarness h;
  const TensorSpec specA{"a", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}};
  const TensorSpec specB{"b", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}};
  Ume_Tensor_t first = makeRecord(specA);
  Ume_Tensor_t second = makeRecord(specB);
  CpuTensor a, b;
  ASSERT_EQ(a.initGraphTensor(first, h.graph), UME_SUCCESS);
  ASSERT_EQ(b.initGraphTensor(second, h.graph), UME_SUCCESS);
  EXPECT_NE(first.v1.id, 0xDEADu);
  EXPECT_EQ(first.v1.id, a.getId());
  EXPECT_EQ(second.v1.id, first.v1.id + 1);
  const TensorSpec specC{"", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {2}};
  Ume_Tensor_t unnamed = makeRecord(specC);
  CpuTensor c;
  ASSERT_EQ(c.initGraphTensor(unnamed, h.graph), UME_SUCCESS);
  EXPECT_EQ(unnamed.v1.id, 0u);
}

// Unnamed context tensors all get id 0, so the second one collides; the harness returns kFailed
// and keeps INVALID_TENSOR_PARAM in lastStatus.
TEST(TensorTest, UnnamedContextTensorsCollide) {
  GraphHarness h;
  EXPECT_EQ(h.addContextTensor({"", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, {2}}), 0u);
  EXPECT_EQ(h.addContextTensor({"", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, {2}}), kFailed);
  EXPECT_EQ(h.lastStatus, UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
}

// Static data is copied at creation: changing the caller's array afterwards leaves the tensor at
// 1..6, its size is 2*3*4 = 24 bytes, and getApiTensor reports the tensor's own buffer.
TEST(TensorTest, StaticDataIsOwnedCopy) {
  GraphHarness h;
  float data[6] = {1, 2, 3, 4, 5, 6};
  const uint32_t id = h.addTensor({"w", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {2, 3}, data, sizeof data});
  ASSERT_NE(id, kFailed);
  std::shared_ptr<CpuTensor> tensor = h.graph->getTensor(id);
  ASSERT_EQ(tensor->getByteSize(), 24u);
  data[0] = 100;
  const auto* owned = static_cast<const float*>(tensor->getData());
  EXPECT_NE(owned, data);
  EXPECT_EQ(owned[0], 1.0f);
  EXPECT_EQ(owned[5], 6.0f);
  Ume_Tensor_t out = defaultTensorRecord();
  tensor->getApiTensor(out);
  EXPECT_EQ(out.v1.clientBuf.dataSize, 24u);
  EXPECT_EQ(out.v1.clientBuf.data, tensor->getData());
}

// A NULL tensor with undefined data type and memType is accepted, with zero bytes and no buffer.
TEST(TensorTest, NullTensorHasNoData) {
  GraphHarness h;
  TensorSpec spec{"opt", UME_TENSOR_TYPE_NULL, UME_DATATYPE_UNDEFINED, {}};
  spec.memType = UME_TENSORMEMTYPE_UNDEFINED;
  const uint32_t id = h.addTensor(spec);
  ASSERT_NE(id, kFailed);
  EXPECT_EQ(h.graph->getTensor(id)->getByteSize(), 0u);
  EXPECT_EQ(h.graph->getTensor(id)->getData(), nullptr);
}

// copyDataIn allocates the buffer on the first call and reuses it on later ones; a null source is
// refused and logged.
TEST(TensorTest, GraphInputBufferIsAllocatedOnce) {
  GraphHarness h;
  const uint32_t id = h.appInput("in", 4);
  std::shared_ptr<CpuTensor> tensor = h.graph->getTensor(id);
  float data[4] = {1, 2, 3, 4};
  ASSERT_EQ(tensor->copyDataIn(data), UME_SUCCESS);
  void* first = tensor->getData();
  ASSERT_EQ(tensor->copyDataIn(data), UME_SUCCESS);
  EXPECT_EQ(tensor->getData(), first);
  EXPECT_EQ(std::memcmp(first, data, sizeof data), 0);
  EXPECT_EQ(tensor->copyDataIn(nullptr), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  EXPECT_TRUE(h.log.contains("Data cannot be NULL for tensor"));
}

// acquireMemory checks the graph handle before the graph's memory manager; each refusal logs
// exactly one error and leaves the tensor without data.
TEST(TensorTest, AcquireMemoryRefusals) {
  GraphHarness h;  // never finalized: the graph has no tensor memory manager
  const uint32_t id = h.nativeFloat("n", 4);
  std::shared_ptr<CpuTensor> tensor = h.graph->getTensor(id);
  struct Case {
    const char* label;
    uint64_t graph;
    Ume_ErrorHandle_t status;
    std::string message;
  };
  // A handle no registry entry matches; the message expected for it ends in 5.
  const uint64_t unknownGraph = 0x1234567800000005ULL;
  // clang-format off
  const Case cases[] = {
      {"unregistered graph", unknownGraph, UME_GRAPH_ERROR_INVALID_HANDLE, "Invalid graph handle: 5"},
      {"no memory manager", h.graphHandle, UME_GRAPH_ERROR_INVALID_ARGUMENT, "Invalid memory manager"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    h.log.clear();
    EXPECT_EQ(tensor->acquireMemory(c.graph), c.status);
    EXPECT_EQ(h.log.errors(), std::vector<std::string>{c.message});
    EXPECT_EQ(tensor->getData(), nullptr);
  }
}

// An empty dims list counts as one element, so a rank-zero float32 tensor holds 4 bytes.
TEST(TensorTest, ElementCountOfRankZeroIsOneLikeItsByteSize) {
  GraphHarness h;
  const uint32_t id = h.addTensor({"scalar", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_FLOAT_32, {}});
  EXPECT_EQ(h.graph->getTensor(id)->getElementCount(), 1u);
  EXPECT_EQ(h.graph->getTensor(id)->getByteSize(), 4u);
}

// The data-type tables of the kernel adapter.
struct TypeCase {
  uint32_t code;
  int status;
  TfLiteType tfl;
  uint32_t apiBytes;
};

// Refused codes leave kTfLiteNoType in out; some of them still have an API size of 8, others 0.
TEST(DataTypeTest, TypeMapAndElementSizes) {
  // clang-format off
  const TypeCase cases[] = {
      {0x008, 0, kTfLiteInt8, 1},     {0x308, 0, kTfLiteInt8, 1},     {0x016, 0, kTfLiteInt16, 2},
      {0x116, 0, kTfLiteInt16, 2},    {0x316, 0, kTfLiteInt16, 2},    {0x032, 0, kTfLiteInt32, 4},
      {0x132, 0, kTfLiteInt32, 4},    {0x332, 0, kTfLiteInt32, 4},    {0x064, 0, kTfLiteInt64, 8},
      {0x108, 0, kTfLiteUInt8, 1},    {0x408, 0, kTfLiteUInt8, 1},    {0x216, 0, kTfLiteFloat16, 2},
      {0x232, 0, kTfLiteFloat32, 4},  {0x416, 0, kTfLiteUInt16, 2},   {0x432, 0, kTfLiteUInt32, 4},
      {0x508, 0, kTfLiteBool, 1},     {0x164, 1, kTfLiteNoType, 8},   {0x264, 1, kTfLiteNoType, 8},
      {0x304, 1, kTfLiteNoType, 0},   {0x404, 1, kTfLiteNoType, 0},   {0x608, 1, kTfLiteNoType, 0},
      {0x7FFFFFFF, 1, kTfLiteNoType, 0},
  };
  // clang-format on
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.code);
    TfLiteType out = kTfLiteNoType;
    EXPECT_EQ(toTfLiteType(static_cast<Ume_DataType_t>(c.code), out), c.status);
    EXPECT_EQ(out, c.tfl);
    EXPECT_EQ(apiElementSize(static_cast<Ume_DataType_t>(c.code)), c.apiBytes);
    // Only mapped codes are compared, since TfLite's element size must then equal the API's.
    if (c.status == 0) {
      EXPECT_EQ(tfLiteElementSize(out), c.apiBytes);
    }
  }
}

// Byte size is the element size times every dim, kept in 64 bits; a refused case writes 1 into
// bytes. float64 {2,3} gives 8*6 = 48, int8 {0xFFFFFFFF} gives 0xFFFFFFFF and still fits in u32,
// int16 with the same dim doubles past it and is refused, and five dims of 0x10000 reach 2^80,
// past 64 bits.
TEST(DataTypeTest, ByteSizes) {
  struct Case {
    Ume_DataType_t type;
    std::vector<uint32_t> dims;
    Ume_ErrorHandle_t status;
    uint64_t bytes;
  };
  const Case cases[] = {
      {UME_DATATYPE_FLOAT_32, {}, UME_SUCCESS, 4},
      {UME_DATATYPE_FLOAT_64, {2, 3}, UME_SUCCESS, 48},
      {UME_DATATYPE_STRING, {2}, UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM, 1},
      {UME_DATATYPE_INT_8, {0xFFFFFFFFu}, UME_SUCCESS, 0xFFFFFFFFull},
      {UME_DATATYPE_INT_16, {0xFFFFFFFFu}, UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM, 1},
      {UME_DATATYPE_INT_8,
       {0x10000u, 0x10000u, 0x10000u, 0x10000u, 0x10000u},
       UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM,
       1},
  };
  for (const Case& c : cases) {
    const TensorSpec spec{"x", UME_TENSOR_TYPE_NATIVE, c.type, c.dims};
    Ume_Tensor_t record = makeRecord(spec);
    uint64_t bytes = 0;
    EXPECT_EQ(getTensorByteSize(&record, bytes), c.status);
    EXPECT_EQ(bytes, c.bytes);
  }
  uint64_t bytes = 0;
  // A null record is refused the same way and also writes 1.
  EXPECT_EQ(getTensorByteSize(nullptr, bytes), UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM);
  EXPECT_EQ(bytes, 1u);
}

// Rank of a null record is 0, and a version-2 record reads as UNDEFINED data type with null dims;
// toTfLiteIntArray copies the values, a length of 0 with null gives an empty array, and each array
// is released with TfLiteIntArrayFree.
TEST(DataTypeTest, RecordAccessors) {
  const TensorSpec spec{"x", UME_TENSOR_TYPE_NATIVE, UME_DATATYPE_INT_32, {3, 4}};
  Ume_Tensor_t record = makeRecord(spec);
  EXPECT_EQ(getTensorRank(&record), 2u);
  EXPECT_EQ(getTensorRank(nullptr), 0u);
  EXPECT_EQ(getTensorDataType(&record), UME_DATATYPE_INT_32);
  record.version = static_cast<Ume_TensorVersion_t>(2);
  EXPECT_EQ(getTensorDataType(&record), UME_DATATYPE_UNDEFINED);
  EXPECT_EQ(getTensorDims(&record), nullptr);
  EXPECT_EQ(getOpConfigName(nullptr), nullptr);
  uint32_t values[3] = {7, 8, 9};
  TfLiteIntArray* array = toTfLiteIntArray(3, values);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->size, 3);
  EXPECT_EQ(array->data[2], 9);
  TfLiteIntArrayFree(array);
  TfLiteIntArray* empty = toTfLiteIntArray(0, nullptr);
  EXPECT_EQ(empty->size, 0);
  TfLiteIntArrayFree(empty);
}

}  // namespace
}  // namespace ume::cpu::test

// Records an application may get wrong, each refused with its entry's code
// before anything reads or writes through it: enum words outside their
// enums, execute lists that bind a tensor twice or not at all, tensor types
// outside the defined set, node records that disagree with the graph's
// tensors, per-axis quantizations without their arrays, execute before a
// successful finalize, and a package node whose output is smaller than its
// input. Each case is the smallest input random API use found to crash or
// corrupt memory.
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "CpuLibrary.hpp"

namespace ume::test {
namespace {

constexpr uint32_t kPastEnumRange = 0x80000000u;
constexpr uint8_t kPoison = 0xCD;

template <typename Enum>
void setWord(Enum& field, uint32_t word) {
  std::memcpy(&field, &word, sizeof word);
}

class InputHardeningTest : public LoadedGraphTest {
protected:
  // A float tensor record whose dimensions live as long as the test.
  Ume_Tensor_t record(const char* name, Ume_TensorType_t type, std::vector<uint32_t> dims) {
    m_dims.push_back(std::move(dims));
    Ume_Tensor_t t{};
    t.version = UME_TENSOR_VERSION_1;
    t.v1.name = name;
    t.v1.type = type;
    t.v1.dataType = UME_DATATYPE_FLOAT_32;
    t.v1.quantizeParams = {UME_DEFINITION_UNDEFINED, UME_QUANTIZATION_ENCODING_UNDEFINED, {}};
    t.v1.rank = static_cast<uint32_t>(m_dims.back().size());
    t.v1.dimensions = m_dims.back().empty() ? nullptr : m_dims.back().data();
    t.v1.memType = UME_TENSORMEMTYPE_RAW;
    return t;
  }

  // The record created in the graph, with its id.
  Ume_Tensor_t created(const char* name, Ume_TensorType_t type, std::vector<uint32_t> dims) {
    Ume_Tensor_t t = record(name, type, std::move(dims));
    EXPECT_EQ(api.tensorCreateGraphTensor(graph, &t), UME_SUCCESS) << name;
    return t;
  }

  Ume_Tensor_t createdStatic(const char* name, std::vector<uint32_t> dims, std::vector<float>& values) {
    Ume_Tensor_t t = record(name, UME_TENSOR_TYPE_STATIC, std::move(dims));
    t.v1.clientBuf = {values.data(), static_cast<uint32_t>(values.size() * sizeof(float))};
    EXPECT_EQ(api.tensorCreateGraphTensor(graph, &t), UME_SUCCESS) << name;
    return t;
  }

  Ume_OpConfig_t node(const char* name, const char* type, Ume_Tensor_t* in, Ume_Tensor_t* out,
                      const char* package = UME_OP_PACKAGE_NAME_BUILTIN) {
    Ume_OpConfig_t c{};
    c.version = UME_OPCONFIG_VERSION_1;
    c.v1 = {name, package, type, 0, nullptr, 1, in, 1, out};
    return c;
  }

  static Ume_Tensor_t bound(Ume_Tensor_t t, std::vector<float>& buffer) {
    t.v1.clientBuf = {buffer.data(), static_cast<uint32_t>(buffer.size() * sizeof(float))};
    return t;
  }

  bool registerTestPackage() {
    const std::string path = std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_good.so";
    return api.backendRegisterOpPackage(backend, path.c_str(), "TestPkg_interfaceProvider", nullptr) == UME_SUCCESS;
  }

  std::deque<std::vector<uint32_t>> m_dims;
};

// Case 1: an enum field holding a word past the enum's range is refused by
// every entry that takes the record, with that entry's invalid-argument
// code, before the word is read as the enum.
TEST_F(InputHardeningTest, EnumWordsPastTheirRangeAreRefused) {
  struct TensorCase {
    const char* field;
    void (*spoil)(Ume_Tensor_t&);
  };
  const TensorCase tensorCases[] = {
      {"version", [](Ume_Tensor_t& t) { setWord(t.version, kPastEnumRange); }},
      {"type", [](Ume_Tensor_t& t) { setWord(t.v1.type, kPastEnumRange); }},
      {"dataType", [](Ume_Tensor_t& t) { setWord(t.v1.dataType, kPastEnumRange); }},
      {"memType", [](Ume_Tensor_t& t) { setWord(t.v1.memType, kPastEnumRange); }},
      {"quantizationEncoding",
       [](Ume_Tensor_t& t) { setWord(t.v1.quantizeParams.quantizationEncoding, kPastEnumRange); }},
      {"encodingDefinition", [](Ume_Tensor_t& t) { setWord(t.v1.quantizeParams.encodingDefinition, kPastEnumRange); }},
  };
  for (const TensorCase& c : tensorCases) {
    Ume_Tensor_t t = record("bad", UME_TENSOR_TYPE_APP_WRITE, {4});
    c.spoil(t);
    EXPECT_EQ(api.tensorCreateGraphTensor(graph, &t), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM) << c.field;
    EXPECT_EQ(api.tensorCreateContextTensor(context, &t), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM) << c.field;
  }

  Ume_Tensor_t in = created("in", UME_TENSOR_TYPE_APP_WRITE, {4});
  Ume_Tensor_t out = created("out", UME_TENSOR_TYPE_APP_READ, {4});
  for (const TensorCase& c : tensorCases) {
    Ume_Tensor_t badIn = in;
    c.spoil(badIn);
    Ume_OpConfig_t config = node("relu", "Relu", &badIn, &out);
    EXPECT_EQ(api.backendValidateOpConfig(backend, config), UME_BACKEND_ERROR_INVALID_ARGUMENT) << c.field;
    EXPECT_EQ(api.graphAddNode(graph, config), UME_GRAPH_ERROR_INVALID_ARGUMENT) << c.field;
  }
  Ume_OpConfig_t badVersion = node("relu", "Relu", &in, &out);
  setWord(badVersion.version, kPastEnumRange);
  EXPECT_EQ(api.backendValidateOpConfig(backend, badVersion), UME_BACKEND_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(api.graphAddNode(graph, badVersion), UME_GRAPH_ERROR_INVALID_ARGUMENT);

  Ume_Param_t param{};
  param.name = "alpha";
  setWord(param.paramType, kPastEnumRange);
  Ume_OpConfig_t badParam = node("relu", "Relu", &in, &out);
  badParam.v1.numOfParams = 1;
  badParam.v1.params = &param;
  EXPECT_EQ(api.backendValidateOpConfig(backend, badParam), UME_BACKEND_ERROR_INVALID_ARGUMENT);
  param.paramType = UME_PARAMTYPE_SCALAR;
  setWord(param.scalarParam.dataType, kPastEnumRange);
  EXPECT_EQ(api.backendValidateOpConfig(backend, badParam), UME_BACKEND_ERROR_INVALID_ARGUMENT);

  Ume_OpConfig_t good = node("relu", "Relu", &in, &out);
  ASSERT_EQ(api.graphAddNode(graph, good), UME_SUCCESS);
  ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_SUCCESS);
  std::vector<float> inData{1, -2, 3, -4}, outData(4);
  for (const TensorCase& c : tensorCases) {
    Ume_Tensor_t input = bound(in, inData);
    c.spoil(input);
    Ume_Tensor_t output = bound(out, outData);
    EXPECT_EQ(api.graphExecute(graph, &input, 1, &output, 1, 0, 0), UME_GRAPH_ERROR_INVALID_ARGUMENT) << c.field;
  }
}

// Case 2: an execute list naming one input twice (and so leaving another
// unbound) is refused before any node runs, on the first execute and after
// an earlier one bound the other input.
TEST_F(InputHardeningTest, ExecuteBindsEachInputAndOutputOnce) {
  Ume_Tensor_t a = created("a", UME_TENSOR_TYPE_APP_WRITE, {4});
  Ume_Tensor_t b = created("b", UME_TENSOR_TYPE_APP_WRITE, {4});
  Ume_Tensor_t x = created("x", UME_TENSOR_TYPE_APP_READ, {4});
  Ume_Tensor_t y = created("y", UME_TENSOR_TYPE_APP_READ, {4});
  ASSERT_EQ(api.graphAddNode(graph, node("ax", "Relu", &a, &x)), UME_SUCCESS);
  ASSERT_EQ(api.graphAddNode(graph, node("by", "Relu", &b, &y)), UME_SUCCESS);
  ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_SUCCESS);

  std::vector<float> aData{1, -1, 2, -2}, bData{-5, 5, -6, 6};
  std::vector<float> xData(4), yData(4);
  auto poison = [&] {
    std::memset(xData.data(), kPoison, xData.size() * sizeof(float));
    std::memset(yData.data(), kPoison, yData.size() * sizeof(float));
  };
  auto untouched = [&](const std::vector<float>& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t i = 0; i < data.size() * sizeof(float); ++i) {
      if (bytes[i] != kPoison) return false;
    }
    return true;
  };
  Ume_Tensor_t outputs[] = {bound(x, xData), bound(y, yData)};
  Ume_Tensor_t twiceA[] = {bound(a, aData), bound(a, aData)};
  poison();
  EXPECT_EQ(api.graphExecute(graph, twiceA, 2, outputs, 2, 0, 0), UME_GRAPH_ERROR_INVALID_TENSOR);
  EXPECT_TRUE(untouched(xData) && untouched(yData)) << "a node ran on a refused binding";

  Ume_Tensor_t both[] = {bound(a, aData), bound(b, bData)};
  ASSERT_EQ(api.graphExecute(graph, both, 2, outputs, 2, 0, 0), UME_SUCCESS);
  EXPECT_EQ(yData, (std::vector<float>{0, 5, 0, 6}));
  poison();
  EXPECT_EQ(api.graphExecute(graph, twiceA, 2, outputs, 2, 0, 0), UME_GRAPH_ERROR_INVALID_TENSOR);
  EXPECT_TRUE(untouched(yData)) << "b's earlier data was used";

  Ume_Tensor_t twiceX[] = {bound(x, xData), bound(x, xData)};
  EXPECT_EQ(api.graphExecute(graph, both, 2, twiceX, 2, 0, 0), UME_GRAPH_ERROR_INVALID_TENSOR);
}

// Case 3: tensor types outside the defined set are refused at creation; a
// NULL tensor (no memory) is refused as a package node's operand.
TEST_F(InputHardeningTest, TensorTypesOutsideTheSetAndNullPackageOperands) {
  for (uint32_t word : {uint32_t{UME_TENSOR_TYPE_UNDEFINED}, 6u, 0x1234u}) {
    Ume_Tensor_t t = record("t", UME_TENSOR_TYPE_APP_WRITE, {4});
    setWord(t.v1.type, word);
    EXPECT_EQ(api.tensorCreateGraphTensor(graph, &t), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM) << word;
  }
  ASSERT_TRUE(registerTestPackage());
  Ume_Tensor_t absent = created("absent", UME_TENSOR_TYPE_NULL, {4});
  Ume_Tensor_t in = created("in", UME_TENSOR_TYPE_APP_WRITE, {4});
  Ume_Tensor_t out = created("out", UME_TENSOR_TYPE_APP_READ, {4});
  EXPECT_EQ(api.graphAddNode(graph, node("nullIn", "AddOne", &absent, &out, "test.pkg")),
            UME_GRAPH_ERROR_INVALID_OP_CONFIG);
  EXPECT_EQ(api.graphAddNode(graph, node("nullOut", "AddOne", &in, &absent, "test.pkg")),
            UME_GRAPH_ERROR_INVALID_OP_CONFIG);
}

// Case 4: a node's record must describe the graph tensor of its id.
TEST_F(InputHardeningTest, NodeRecordsMustMatchTheGraphTensorOfTheirId) {
  std::vector<float> bigValues(12, 1.0f);
  Ume_Tensor_t big = createdStatic("big", {4, 3}, bigValues);
  Ume_Tensor_t o = created("o", UME_TENSOR_TYPE_NATIVE, {1});
  Ume_Tensor_t result = created("result", UME_TENSOR_TYPE_APP_READ, {1});
  struct Case {
    const char* what;
    void (*change)(Ume_Tensor_t&, uint32_t*);
  };
  static uint32_t one[] = {1};
  const Case cases[] = {
      {"name and dims (the fuzzed case)",
       [](Ume_Tensor_t& t, uint32_t* d) {
         t.v1.name = "ghost";
         t.v1.rank = 1;
         t.v1.dimensions = d;
       }},
      {"dims", [](Ume_Tensor_t& t, uint32_t* d) { t.v1.dimensions[0] = 2; }},
      {"rank", [](Ume_Tensor_t& t, uint32_t* d) { t.v1.rank = 1; }},
      {"dataType", [](Ume_Tensor_t& t, uint32_t*) { t.v1.dataType = UME_DATATYPE_INT_32; }},
      {"type", [](Ume_Tensor_t& t, uint32_t*) { t.v1.type = UME_TENSOR_TYPE_APP_WRITE; }},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> dims(big.v1.dimensions, big.v1.dimensions + big.v1.rank);
    Ume_Tensor_t input = big;
    input.v1.dimensions = dims.data();
    c.change(input, one);
    Ume_OpConfig_t config = node("relu", "Relu", &input, &o);
    EXPECT_EQ(api.graphAddNode(graph, config), UME_GRAPH_ERROR_INVALID_OP_CONFIG) << c.what;
  }
  ASSERT_EQ(api.graphAddNode(graph, node("relu", "Relu", &o, &result)), UME_GRAPH_ERROR_UNCONNECTED_NODE)
      << "no node was added that produces o";
}

// Case 5: per-axis encodings need their arrays and one value per index of
// the axis.
TEST_F(InputHardeningTest, PerAxisQuantizationCountsAndArrays) {
  std::vector<float> scales(3, 0.5f);
  std::vector<int32_t> offsets(3, 0);
  std::vector<Ume_ScaleOffset_t> pairs(3, Ume_ScaleOffset_t{0.5f, 0});
  auto bwAxis = [&](uint32_t count, bool arrays, int32_t axis) {
    Ume_Tensor_t t = record("q", UME_TENSOR_TYPE_APP_WRITE, {2, 3});
    t.v1.dataType = UME_DATATYPE_UFIXED_POINT_8;
    t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
    t.v1.quantizeParams.bwAxisScaleOffsetEncoding = {8, axis, count, arrays ? scales.data() : nullptr,
                                                     arrays ? offsets.data() : nullptr};
    return api.tensorCreateGraphTensor(graph, &t);
  };
  auto axisPairs = [&](uint32_t count, bool arrays) {
    Ume_Tensor_t t = record("p", UME_TENSOR_TYPE_APP_WRITE, {2, 3});
    t.v1.dataType = UME_DATATYPE_UFIXED_POINT_8;
    t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
    t.v1.quantizeParams.axisScaleOffsetEncoding = {1, count, arrays ? pairs.data() : nullptr};
    return api.tensorCreateGraphTensor(graph, &t);
  };
  EXPECT_EQ(bwAxis(0x10000001u, false, 1), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM) << "the fuzzed case";
  EXPECT_EQ(bwAxis(3, false, 1), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  EXPECT_EQ(bwAxis(2, true, 1), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  EXPECT_EQ(bwAxis(3, true, 2), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM) << "axis past the rank";
  EXPECT_EQ(bwAxis(3, true, -1), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  EXPECT_EQ(axisPairs(3, false), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  EXPECT_EQ(axisPairs(4, true), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  EXPECT_EQ(bwAxis(3, true, 1), UME_SUCCESS);
  EXPECT_EQ(axisPairs(3, true), UME_SUCCESS);
}

// Case 6: execute on a graph whose finalize failed (or never ran) answers
// the not-finalized code, whatever the counts.
TEST_F(InputHardeningTest, ExecuteBeforeASuccessfulFinalize) {
  Ume_Tensor_t none{};
  EXPECT_EQ(api.graphExecute(graph, &none, 0, &none, 0, 0, 0), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_GRAPH_ERROR_FINALIZE_FAILED);  // no nodes
  EXPECT_EQ(api.graphExecute(graph, &none, 0, &none, 0, 0, 0), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);

  Ume_Tensor_t in = created("in", UME_TENSOR_TYPE_APP_WRITE, {4});
  Ume_Tensor_t out = created("out", UME_TENSOR_TYPE_APP_READ, {4});
  ASSERT_EQ(api.graphAddNode(graph, node("relu", "Relu", &in, &out)), UME_SUCCESS);
  std::vector<float> inData{1, -1, 2, -2}, outData(4);
  Ume_Tensor_t input = bound(in, inData), output = bound(out, outData);
  EXPECT_EQ(api.graphExecute(graph, &input, 1, &output, 1, 0, 0), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_SUCCESS);
  EXPECT_EQ(api.graphExecute(graph, &input, 1, &output, 1, 0, 0), UME_SUCCESS);
}

// Case 7: a refused tensor leaves the caller's record as it was.
TEST_F(InputHardeningTest, FailedCreateWritesNothingIntoTheRecord) {
  // A STATIC tensor whose buffer is one byte short is refused after its
  // id was drawn; a record without a name is refused before.
  std::vector<float> values(4, 1.0f);
  Ume_Tensor_t shortBuffer = record("short", UME_TENSOR_TYPE_STATIC, {4});
  shortBuffer.v1.clientBuf = {values.data(), static_cast<uint32_t>(values.size() * sizeof(float) - 1)};
  shortBuffer.v1.id = 0xABCDu;
  const Ume_Tensor_t before = shortBuffer;
  EXPECT_EQ(api.tensorCreateGraphTensor(graph, &shortBuffer), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  EXPECT_EQ(std::memcmp(&before, &shortBuffer, sizeof before), 0);

  Ume_Tensor_t noName = record("x", UME_TENSOR_TYPE_APP_WRITE, {4});
  noName.v1.name = nullptr;
  noName.v1.id = 0xABCDu;
  EXPECT_EQ(api.tensorCreateGraphTensor(graph, &noName), UME_TENSOR_ERROR_INVALID_TENSOR_PARAM);
  EXPECT_EQ(noName.v1.id, 0xABCDu);

  Ume_Tensor_t good = created("good", UME_TENSOR_TYPE_APP_WRITE, {4});
  EXPECT_NE(good.v1.id, 0u) << "a created tensor's id is written back";
}

// Case 8: a package node whose output holds fewer elements than its input
// fails its run instead of writing past the output's buffer.
TEST_F(InputHardeningTest, PackageNodeDoesNotOverrunASmallerOutput) {
  ASSERT_TRUE(registerTestPackage());
  Ume_Tensor_t in = created("in", UME_TENSOR_TYPE_APP_WRITE, {4});
  Ume_Tensor_t out = created("out", UME_TENSOR_TYPE_APP_READ, {1});
  ASSERT_EQ(api.graphAddNode(graph, node("addOne", "AddOne", &in, &out, "test.pkg")), UME_SUCCESS);
  ASSERT_EQ(api.graphFinalize(graph, 0, 0), UME_SUCCESS);
  std::vector<float> inData{1, 2, 3, 4}, outData(1);  // exactly the output's size
  Ume_Tensor_t input = bound(in, inData), output = bound(out, outData);
  EXPECT_NE(api.graphExecute(graph, &input, 1, &output, 1, 0, 0), UME_SUCCESS);
}

}  // namespace
}  // namespace ume::test

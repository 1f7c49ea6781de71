// Tensor records holding words outside their enums, through the backend's
// interface table: each word is read as the integer the application stored
// and answered as the backend answers any word it does not take. A float
// tensor's quantization words are not looked at, so such a tensor runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "DSP/src/DspInterface.hpp"
#include "DSP/src/support/ContextBinarySimSupport.hpp"
#include "api/UmeError.h"

namespace ume::dsp {
namespace {

using test::ApiTensor;
using test::OpBuilder;

// Above every enum's largest value (0x7FFFFFFF): not a value of any of them.
constexpr uint32_t kForeignWord = 0x80000000u;

// Stores a word in an enum field as an application writing raw memory would.
template <typename Enum>
void storeWord(Enum& field, uint32_t word) {
  static_assert(sizeof field == sizeof word, "enum fields are 32-bit words");
  std::memcpy(&field, &word, sizeof word);
}

struct WordCase {
  const char* label;
  Ume_DataType_t dataType;
  std::function<void(Ume_Tensor_t&)> store;
  // The answer to a tensor created with the word, to a node whose record of
  // a created tensor holds it, and to an execute whose record does.
  Ume_ErrorHandle_t created;
  Ume_ErrorHandle_t added = UME_SUCCESS;
  Ume_ErrorHandle_t executed = UME_SUCCESS;
};

std::vector<WordCase> wordCases() {
  const auto definedScaleOffset = [](Ume_Tensor_t& t) {
    t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
    t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
    t.v1.quantizeParams.scaleOffsetEncoding = {0.5f, -3};
  };
  return {
      // A record of another version names no tensor.
      {"version", UME_DATATYPE_FLOAT_32, [](Ume_Tensor_t& t) { storeWord(t.version, kForeignWord); },
       UME_TENSOR_ERROR_INVALID_TENSOR_PARAM, UME_GRAPH_ERROR_INVALID_ARGUMENT, UME_GRAPH_ERROR_INVALID_TENSOR},
      {"type", UME_DATATYPE_FLOAT_32, [](Ume_Tensor_t& t) { storeWord(t.v1.type, kForeignWord); },
       UME_TENSOR_ERROR_INVALID_TENSOR_PARAM},
      {"dataType", UME_DATATYPE_FLOAT_32, [](Ume_Tensor_t& t) { storeWord(t.v1.dataType, kForeignWord); },
       UME_TENSOR_ERROR_INVALID_TENSOR_PARAM},
      {"memType", UME_DATATYPE_FLOAT_32, [](Ume_Tensor_t& t) { storeWord(t.v1.memType, kForeignWord); }, UME_SUCCESS},
      {"fixed-point definition", UME_DATATYPE_UFIXED_POINT_8,
       [=](Ume_Tensor_t& t) {
         definedScaleOffset(t);
         storeWord(t.v1.quantizeParams.encodingDefinition, kForeignWord);
       },
       UME_TENSOR_ERROR_INVALID_TENSOR_PARAM},
      {"fixed-point encoding", UME_DATATYPE_UFIXED_POINT_8,
       [=](Ume_Tensor_t& t) {
         definedScaleOffset(t);
         storeWord(t.v1.quantizeParams.quantizationEncoding, kForeignWord);
       },
       UME_TENSOR_ERROR_INVALID_TENSOR_PARAM},
      {"float definition", UME_DATATYPE_FLOAT_32,
       [](Ume_Tensor_t& t) { storeWord(t.v1.quantizeParams.encodingDefinition, kForeignWord); }, UME_SUCCESS},
      {"float encoding", UME_DATATYPE_FLOAT_32,
       [](Ume_Tensor_t& t) {
         t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
         storeWord(t.v1.quantizeParams.quantizationEncoding, kForeignWord);
       },
       UME_SUCCESS},
  };
}

class TensorEntriesSimTest : public ::testing::Test {
protected:
  test::SimEnvironmentGuard sim;
  const UME_INTERFACE_VER_TYPE t = makeDspInterfaceTable();
};

TEST_F(TensorEntriesSimTest, ForeignEnumWordsInCreatedTensors) {
  for (const WordCase& c : wordCases()) {
    SCOPED_TRACE(c.label);
    Ume_BackendHandle_t backend = 0;
    Ume_ContextHandle_t context = 0;
    Ume_GraphHandle_t graph = 0;
    ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    ASSERT_EQ(t.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    ASSERT_EQ(t.graphCreate(context, "g", nullptr, &graph), UME_SUCCESS);

    ApiTensor inGraph{UME_TENSOR_TYPE_APP_WRITE, c.dataType, {1, 4}};
    inGraph.v1().name = "x";
    c.store(inGraph.get());
    EXPECT_EQ(t.tensorCreateGraphTensor(graph, &inGraph.get()), c.created) << "graph tensor";

    ApiTensor inContext{UME_TENSOR_TYPE_APP_READWRITE, c.dataType, {1, 4}};
    inContext.v1().name = "c";
    c.store(inContext.get());
    EXPECT_EQ(t.tensorCreateContextTensor(context, &inContext.get()), c.created) << "context tensor";

    EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
    EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
  }
}

// The same words in the records a node and an execute carry. Validation
// refuses a config holding one; a node's records name their tensors by id,
// and an execute's records give only the buffer and the shape, so the
// graph's own tensors are the valid ones.
TEST_F(TensorEntriesSimTest, ForeignEnumWordsInNodeAndExecuteRecords) {
  for (const WordCase& c : wordCases()) {
    SCOPED_TRACE(c.label);
    Ume_BackendHandle_t backend = 0;
    Ume_ContextHandle_t context = 0;
    Ume_GraphHandle_t graph = 0;
    ASSERT_EQ(t.backendCreate(0, nullptr, &backend), UME_SUCCESS);
    ASSERT_EQ(t.contextCreate(backend, 0, nullptr, &context), UME_SUCCESS);
    ASSERT_EQ(t.graphCreate(context, "g", nullptr, &graph), UME_SUCCESS);
    ApiTensor x{UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_32, {1, 4}};
    ApiTensor y{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_32, {1, 4}};
    x.v1().name = "x";
    y.v1().name = "y";
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &x.get()), UME_SUCCESS);
    ASSERT_EQ(t.tensorCreateGraphTensor(graph, &y.get()), UME_SUCCESS);

    Ume_Tensor_t foreignX = x.get();
    c.store(foreignX);
    OpBuilder foreignRelu("relu", "Relu");
    foreignRelu.input(foreignX).output(y.get());
    EXPECT_EQ(t.backendValidateOpConfig(backend, foreignRelu.get()), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE)
        << "every word is checked before an op is validated";
    const Ume_ErrorHandle_t added = t.graphAddNode(graph, foreignRelu.get());
    EXPECT_EQ(added, c.added) << "node";
    if (added != UME_SUCCESS) {
      OpBuilder relu("relu", "Relu");
      ASSERT_EQ(t.graphAddNode(graph, relu.input(x.get()).output(y.get()).get()), UME_SUCCESS);
    }
    ASSERT_EQ(t.graphFinalize(graph, 0, 0), UME_SUCCESS);

    std::vector<float> in{-1.0f, 2.0f, -3.0f, 4.0f};
    std::vector<float> out(4, -7.0f);
    Ume_Tensor_t input = x.get();
    Ume_Tensor_t output = y.get();
    input.v1.clientBuf = {in.data(), static_cast<uint32_t>(in.size() * sizeof(float))};
    output.v1.clientBuf = {out.data(), static_cast<uint32_t>(out.size() * sizeof(float))};
    Ume_Tensor_t foreignInput = input;
    c.store(foreignInput);
    foreignInput.v1.clientBuf = input.v1.clientBuf;
    EXPECT_EQ(t.graphExecute(graph, &foreignInput, 1, &output, 1, 0, 0), c.executed) << "execute input";
    Ume_Tensor_t foreignOutput = output;
    c.store(foreignOutput);
    foreignOutput.v1.clientBuf = output.v1.clientBuf;
    EXPECT_EQ(t.graphExecute(graph, &input, 1, &foreignOutput, 1, 0, 0), c.executed) << "execute output";
    ASSERT_EQ(t.graphExecute(graph, &input, 1, &output, 1, 0, 0), UME_SUCCESS);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 2.0f, 0.0f, 4.0f}));

    EXPECT_EQ(t.contextFree(context, 0), UME_SUCCESS);
    EXPECT_EQ(t.backendFree(backend), UME_SUCCESS);
  }
}

}  // namespace
}  // namespace ume::dsp

// Blocks of the op-config, context, graph, device and profile calls, byte
// for byte, and the data file kept in step with them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Tools/Saver/OpConfigWriter.hpp"
#include "Tools/Saver/Recorders.hpp"
#include "support/RecorderFixture.hpp"
#include "support/ReplayBuild.hpp"

namespace ume::saver {
namespace {

using test::LogCapture;

// Every test here starts with one context and a graph named "net" bound to it. Recorded names
// therefore start with context_0 and context_0_net.
class RecordersTest : public test::RecorderFixture {
protected:
  void SetUp() override {
    test::RecorderFixture::SetUp();
    contextHandle = saver.createContext();
    context = saver.getContext(contextHandle);
    graphHandle = context->createGraph("net");
    // The graph is tied to its context before any recorder runs, because graph blocks name the
    // context's handle.
    saver.setGraphContext(graphHandle, contextHandle);
    graph = context->getGraph(graphHandle);
  }
  // The text the calls since the last mark appended.
  std::string newBlocks() {
    const std::string all = blocks();
    std::string added = all.substr(m_mark);
    m_mark = all.size();
    return added;
  }

  uint64_t contextHandle = 0;
  uint64_t graphHandle = 0;
  std::shared_ptr<SaverContext> context;
  std::shared_ptr<SaverGraph> graph;

private:
  size_t m_mark = 0;
};

// The helper builds a rank-1, app-written FLOAT_32 tensor with undefined quantization. Its client
// buffer is sized count times 4 bytes, e.g. count 2 gives 8.
Ume_Tensor_t floatTensor(const char* name, uint32_t* dims, float* data, uint32_t count) {
  Ume_Tensor_t t{};
  t.version = UME_TENSOR_VERSION_1;
  t.v1.name = name;
  t.v1.type = UME_TENSOR_TYPE_APP_WRITE;
  t.v1.dataType = UME_DATATYPE_FLOAT_32;
  t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  t.v1.rank = 1;
  t.v1.dimensions = dims;
  t.v1.clientBuf = {data, count * 4u};
  return t;
}

// The op name "conv 1" is sanitized to conv_1 and prefixed with the graph's name. Every param,
// tensor part and array of the node is declared under that prefix before the graphAddNode call.
TEST_F(RecordersTest, OpConfigWithScalarStringAndTensorParams) {
  uint32_t dims[] = {1};
  float bias = 2.0f;
  Ume_Param_t params[3]{};
  params[0].paramType = UME_PARAMTYPE_SCALAR;
  params[0].name = "alpha";
  params[0].scalarParam.dataType = UME_DATATYPE_FLOAT_32;
  params[0].scalarParam.floatValue = 0.1f;
  params[1].paramType = UME_PARAMTYPE_SCALAR;
  params[1].name = "mode";
  params[1].scalarParam.dataType = UME_DATATYPE_STRING;
  // A null string value is written as NULL rather than as an empty literal.
  params[1].scalarParam.stringValue = nullptr;
  params[2].paramType = UME_PARAMTYPE_TENSOR;
  params[2].name = "bias";
  // The bias value goes into the data file, not the code. The replay reads its 4 bytes back with
  // fread into a static array.
  params[2].tensorParam = floatTensor("b", dims, &bias, 1);
  Ume_OpConfig_t op{};
  op.version = UME_OPCONFIG_VERSION_1;
  op.v1 = {"conv 1", nullptr, "Conv2d", 3, params, 0, nullptr, 0, nullptr};
  ASSERT_EQ(recordGraphAddNode(saver, *graph, op), UME_SUCCESS);
  const std::string P = "context_0_net_conv_1_0";
  // Undefined quantization enums appear as their raw numeric words in casts. The param kinds and
  // data types are likewise numeric casts.
  EXPECT_EQ(newBlocks(), "   Ume_Scalar_t " + P +
                             "_param_0_scalar = {(Ume_DataType_t)562, .floatValue = 0.100000001};\n"
                             "   Ume_Param_t " +
                             P + "_param_0 = {(Ume_ParamType_t)0, \"alpha\", .scalarParam = " + P +
                             "_param_0_scalar};\n"
                             "\n"
                             "   Ume_Scalar_t " +
                             P +
                             "_param_1_scalar = {(Ume_DataType_t)1544, .stringValue = NULL};\n"
                             "   Ume_Param_t " +
                             P + "_param_1 = {(Ume_ParamType_t)0, \"mode\", .scalarParam = " + P +
                             "_param_1_scalar};\n"
                             "\n"
                             "   uint32_t " +
                             P +
                             "_param_2_tensor_dims[] = {1};\n"
                             "   Ume_QuantizeParams_t " +
                             P +
                             "_param_2_tensor_quantizeParams = {(Ume_Definition_t)2147483647, "
                             "(Ume_QuantizationEncoding_t)2147483647, .scaleOffsetEncoding = {0.0, 0}};\n"
                             "   static float " +
                             P +
                             "_param_2_tensor_data[1];\n"
                             "   if (fread(" +
                             P +
                             "_param_2_tensor_data, 4, 1, fp) != (size_t)1) {\n"
                             "      printf(\"ERROR! Short read of %s from the data file on line: %d\\n\", \"" +
                             P +
                             "_param_2_tensor_data\", __LINE__);\n"
                             "      return -1;\n"
                             "   }\n"
                             "   Ume_ClientBuffer_t " +
                             P + "_param_2_tensor_clientBuf = {(void*)" + P +
                             "_param_2_tensor_data, 4};\n"
                             "   Ume_TensorV1_t " +
                             P + "_param_2_tensor_v1 = {0, \"b\", (Ume_TensorType_t)0, 0, (Ume_DataType_t)562, " + P +
                             "_param_2_tensor_quantizeParams, 1, " + P +
                             "_param_2_tensor_dims, (Ume_TensorMemType_t)0, "
                             ".clientBuf = " +
                             P +
                             "_param_2_tensor_clientBuf};\n"
                             "   Ume_Tensor_t " +
                             P + "_param_2_tensor = {(Ume_TensorVersion_t)1, .v1 = " + P +
                             "_param_2_tensor_v1};\n"
                             "   Ume_Param_t " +
                             P + "_param_2 = {(Ume_ParamType_t)1, \"bias\", .tensorParam = " + P +
                             "_param_2_tensor};\n"
                             "\n"
                             "   Ume_Param_t " +
                             P + "_params[] = {" + P + "_param_0, " + P + "_param_1, " + P +
                             "_param_2};\n"
                             "   Ume_Tensor_t* " +
                             P +
                             "_inputs = NULL;\n"
                             "   Ume_Tensor_t* " +
                             P +
                             "_outputs = NULL;\n"
                             "   Ume_OpConfigV1_t " +
                             P + "_v1 = {\"conv 1\", NULL, \"Conv2d\", 3, " + P + "_params, 0, " + P + "_inputs, 0, " +
                             P +
                             "_outputs};\n"
                             "   Ume_OpConfig_t " +
                             P + " = {(Ume_OpConfigVersion_t)1, .v1 = " + P +
                             "_v1};\n"
                             "   VALIDATE(error, interface.graphAddNode(context_0_net, " +
                             P +
                             "));\n"
                             "\n");
}

// A refused later operand must not leave the earlier operands' payload
// behind: every later fread of the replay would be shifted.
TEST_F(RecordersTest, RefusedOperandTakesBackThePayloadOfTheWholeCall) {
  // Operand "a" alone would put 8 bytes into the data file. The refusal of "b" must remove them
  // again.
  uint32_t dims[] = {2};
  float values[] = {1, 2};
  Ume_Tensor_t operands[2] = {floatTensor("a", dims, values, 2), floatTensor("b", dims, values, 2)};
  operands[1].v1.dataType = UME_DATATYPE_FLOAT_16;  // no C type: refused
  Ume_OpConfig_t op{};
  op.version = UME_OPCONFIG_VERSION_1;
  op.v1 = {"add", "oru.nexo", "Add", 0, nullptr, 2, operands, 0, nullptr};
  // Both recorders refuse with 7999 while operand b has no C type.
  EXPECT_EQ(recordGraphAddNode(saver, *graph, op), 7999u);
  EXPECT_EQ(recordBackendValidateOpConfig(saver, 0, op), 7999u);
  operands[1].v1.dataType = UME_DATATYPE_FLOAT_32;
  // Once the data type is valid again, the unknown backend handle 42 is what refuses the call.
  EXPECT_EQ(recordBackendValidateOpConfig(saver, 42, op), UME_BACKEND_ERROR_INVALID_HANDLE);
  // The data file and the blocks are both empty, so none of the three refused calls kept anything.
  EXPECT_EQ(data(), "");
  EXPECT_EQ(newBlocks(), "");
  // A version outside the known one is refused before anything is written, and the log message
  // names it.
  op.version = static_cast<Ume_OpConfigVersion_t>(2);
  EXPECT_EQ(recordGraphAddNode(saver, *graph, op), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(LogCapture::contains("Unsupported opconfig version: 2.\n"));
}

// Words outside their enums in an op config are read as the words stored
// and refused with them in the message; nothing of the call is kept.
TEST_F(RecordersTest, ForeignEnumWordsInAnOpConfigAreRefusedAsStored) {
  uint32_t dims[] = {2};
  float values[] = {1, 2};
  // The raw bits are copied in with memcpy, so the enum field holds a word above its declared
  // range without any conversion of an out-of-range value.
  const auto storeForeignWord = [](auto& field) {
    const uint32_t word = 0x80000000u;  // above every enum's 0x7FFFFFFF
    std::memcpy(&field, &word, sizeof word);
  };
  const struct {
    const char* label;
    std::function<void(Ume_OpConfig_t&, Ume_Param_t&)> set;
    uint64_t status;
    const char* message;
  } cases[] = {
      {"config version", [&](Ume_OpConfig_t& op, Ume_Param_t&) { storeForeignWord(op.version); },
       UME_COMMON_ERROR_NOT_SUPPORTED, "Unsupported opconfig version: -2147483648.\n"},
      {"param kind", [&](Ume_OpConfig_t&, Ume_Param_t& param) { storeForeignWord(param.paramType); },
       UME_BACKEND_ERROR_INVALID_ARGUMENT, "Invalid Ume_ParamType_t provided: 2147483648\n"},
      {"scalar data type", [&](Ume_OpConfig_t&, Ume_Param_t& param) { storeForeignWord(param.scalarParam.dataType); },
       UME_BACKEND_ERROR_INVALID_ARGUMENT, "Invalid Ume_DataType_t provided: 2147483648"},
  };
  // Each case rebuilds its operands and param and clears the log, so one case's stored word or
  // message cannot satisfy the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Ume_Tensor_t operands[2] = {floatTensor("a", dims, values, 2), floatTensor("b", dims, values, 2)};
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.name = "k";
    param.scalarParam.dataType = UME_DATATYPE_UINT_32;
    param.scalarParam.uint32Value = 3;
    Ume_OpConfig_t op{};
    op.version = UME_OPCONFIG_VERSION_1;
    // One param and two float operands are present, so a refusal must also take back the operands'
    // payload: the data file must stay empty.
    op.v1 = {"add", "oru.nexo", "Add", 1, &param, 2, operands, 0, nullptr};
    c.set(op, param);
    LogCapture::lines().clear();
    EXPECT_EQ(recordGraphAddNode(saver, *graph, op), c.status);
    EXPECT_TRUE(LogCapture::contains(c.message));
    EXPECT_EQ(data(), "");
    EXPECT_EQ(newBlocks(), "");
  }
}

TEST_F(RecordersTest, GraphBlocks) {
  UmeGraph_Config_t priority{};
  priority.option = UME_GRAPH_CONFIG_OPTION_PRIORITY;
  priority.priority = UME_PRIORITY_HIGH;
  const UmeGraph_Config_t* configs[] = {&priority, nullptr};
  // graphCreate declares the graph handle in the replay, and the graph object remembers this so
  // later blocks do not declare it again.
  ASSERT_EQ(recordGraphCreate(saver, *graph, configs, context->name()), UME_SUCCESS);
  EXPECT_TRUE(graph->isHandleDeclared());
  EXPECT_EQ(newBlocks(),
            "   UmeGraph_Config_t context_0_net_priority_0 = {UME_GRAPH_CONFIG_OPTION_PRIORITY, "
            ".priority=(Ume_Priority_t)300};\n"
            "\n"
            "   const UmeGraph_Config_t* context_0_net_config_0[] = {&context_0_net_priority_0, NULL};\n"
            "   Ume_GraphHandle_t context_0_net;\n"
            "   VALIDATE(error, interface.graphCreate(context_0, \"net\", context_0_net_config_0, &context_0_net));\n"
            "\n");
  // The config-array counter of the graph continues from the create's config_0.
  ASSERT_EQ(recordGraphSetConfig(saver, *graph, nullptr), UME_SUCCESS);
  EXPECT_EQ(newBlocks(),
            "   const UmeGraph_Config_t* context_0_net_config_1[] = {NULL};\n"
            "   VALIDATE(error, interface.graphSetConfig(context_0_net, context_0_net_config_1));\n"
            "\n");

  // Two executes name their tensors apart; a refused one keeps the count.
  uint32_t dims[] = {1};
  float x = 1.5f;
  Ume_Tensor_t in = floatTensor("in", dims, &x, 1);
  Ume_Tensor_t bad = in;
  // A MEMHANDLE tensor is refused with INVALID_TENSOR, and the whole execute is discarded.
  bad.v1.memType = UME_TENSORMEMTYPE_MEMHANDLE;
  ASSERT_EQ(recordGraphExecute(saver, *graph, &in, 1, nullptr, 0, 0, 0), UME_SUCCESS);
  EXPECT_EQ(recordGraphExecute(saver, *graph, &in, 1, &bad, 1, 0, 0), UME_GRAPH_ERROR_INVALID_TENSOR);
  // Only the first execute's single float, 4 bytes, stays in the data file.
  EXPECT_EQ(data().size(), 4u) << "the refused execute's input was taken back";
  // The profile created here is named profile_0 in the call line. The trailing 7 is recorded as 0.
  ASSERT_EQ(recordGraphExecute(saver, *graph, &in, 1, nullptr, 0, saver.createProfile(), 7), UME_SUCCESS);
  // The execute after the refusal takes index 1, not 2, because the refused call used up no count.
  const std::string executes = newBlocks();
  EXPECT_NE(executes.find("   Ume_Tensor_t context_0_net_inputTensors_0[] = {context_0_net_inputTensor_0_0};\n"
                          "   Ume_Tensor_t context_0_net_outputTensors_0[] = {};\n"
                          "   VALIDATE(error, interface.graphExecute(context_0_net, context_0_net_inputTensors_0, 1, "
                          "context_0_net_outputTensors_0, 0, 0, 0));\n"),
            std::string::npos)
      << executes;
  EXPECT_NE(executes.find("   VALIDATE(error, interface.graphExecute(context_0_net, context_0_net_inputTensors_1, 1, "
                          "context_0_net_outputTensors_1, 0, profile_0, 0));\n"),
            std::string::npos)
      << executes;
  EXPECT_EQ(graph->executeCount, 2u);

  // The finalize arguments 12345 and 9 appear as 0, 0 in the recorded line.
  ASSERT_EQ(recordGraphFinalize(saver, *graph, 12345, 9), UME_SUCCESS);
  EXPECT_EQ(newBlocks(), "   VALIDATE(error, interface.graphFinalize(context_0_net, 0, 0));\n\n");
}

TEST_F(RecordersTest, GraphConfigRefusals) {
  int payload = 0;
  UmeGraph_Config_t custom{};
  custom.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
  custom.customConfig = &payload;
  UmeGraph_Config_t unknown{};
  unknown.option = static_cast<UmeGraph_ConfigOption_t>(9);
  const UmeGraph_Config_t* customList[] = {&custom, nullptr};
  const UmeGraph_Config_t* unknownList[] = {&unknown, nullptr};
  // Without a backend id the custom config is dropped. The call still succeeds with an empty
  // {NULL} list.
  ASSERT_EQ(recordGraphSetConfig(saver, *graph, customList), UME_SUCCESS);
  EXPECT_NE(newBlocks().find("{NULL};"), std::string::npos) << "the payload is left out without a backend id";
  EXPECT_EQ(recordGraphSetConfig(saver, *graph, unknownList), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogCapture::contains("Unknown config option provided: 9"));
  const uint32_t foreignWord = 0x80000000u;  // above every enum's 0x7FFFFFFF
  // The same option slot now holds a raw word above the enum range, and the message prints it
  // unsigned.
  std::memcpy(&unknown.option, &foreignWord, sizeof foreignWord);
  EXPECT_EQ(recordGraphSetConfig(saver, *graph, unknownList), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogCapture::contains("Unknown config option provided: 2147483648"));
  // With backend id 3 set, a custom graph config no longer gets dropped quietly: it refuses the
  // call with the message checked below.
  setBackendId(3);
  EXPECT_EQ(recordGraphSetConfig(saver, *graph, customList), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(
      LogCapture::contains("CPU backend ID was provided and a custom config was passed to "
                           "UmeBackend_Initialize(). CPU does not support custom configs."));
}

TEST_F(RecordersTest, RetrieveDeclaresTheHandleOnce) {
  const uint64_t handle = context->createGraph("other");
  auto other = context->getGraph(handle);
  // isHandleDeclared() is read at each call: false the first time, true the second, because the
  // first retrieve marks the handle declared. Only the first block declares context_0_other.
  ASSERT_EQ(recordGraphRetrieve(saver, *context, *other, "other", other->isHandleDeclared()), UME_SUCCESS);
  ASSERT_EQ(recordGraphRetrieve(saver, *context, *other, "other", other->isHandleDeclared()), UME_SUCCESS);
  EXPECT_EQ(newBlocks(),
            "   Ume_GraphHandle_t context_0_other;\n"
            "   VALIDATE(error, interface.graphRetrieve(context_0, \"other\", &context_0_other));\n"
            "\n"
            "   VALIDATE(error, interface.graphRetrieve(context_0, \"other\", &context_0_other));\n"
            "\n");
}

TEST_F(RecordersTest, ContextBlocks) {
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(recordBackendCreate(saver, nullptr, &backend), UME_SUCCESS);
  // The backend and device blocks are recorded first, so the context can name backend_0 and
  // device_0. Their text is then discarded by the bare newBlocks() call.
  const uint64_t deviceHandle = saver.createDevice();
  ASSERT_EQ(recordDeviceCreate(saver, *saver.getDevice(deviceHandle), nullptr), UME_SUCCESS);
  newBlocks();

  // The fixture already holds context_0, so this one is context_1.
  auto fromBinary = saver.getContext(saver.createContext());
  UmeContext_Config_t priority{};
  priority.option = UME_CONTEXT_CONFIG_OPTION_PRIORITY;
  priority.priority = static_cast<Ume_Priority_t>(2);
  const UmeContext_Config_t* configs[] = {&priority, nullptr};
  // The 1024 bytes go into the data file and come back in the replay through a checked fread into
  // a static array.
  const std::string binary(1024, '\x5a');
  ASSERT_EQ(recordContextCreateFromBinary(saver, *fromBinary, backend, deviceHandle, configs, binary.data(),
                                          binary.size(), 0),
            UME_SUCCESS);
  EXPECT_EQ(newBlocks(),
            "   Ume_ContextHandle_t context_1;\n"
            "   static uint8_t context_1_binary[1024];\n"
            "   if (fread(context_1_binary, 1, 1024, fp) != (size_t)1024) {\n"
            "      printf(\"ERROR! Short read of %s from the data file on line: %d\\n\", \"context_1_binary\", "
            "__LINE__);\n"
            "      return -1;\n"
            "   }\n"
            "   UmeContext_Config_t context_1_priority_0 = {UME_CONTEXT_CONFIG_OPTION_PRIORITY, "
            ".priority=(Ume_Priority_t)2};\n"
            "   const UmeContext_Config_t* context_1_config_0[] = {&context_1_priority_0, NULL};\n"
            "   VALIDATE(error, interface.contextCreateFromBinary(backend_0, device_0, context_1_config_0, "
            "context_1_binary, 1024, &context_1, 0));\n"
            "\n");
  // The data file holds exactly the binary: config entries add no bytes.
  EXPECT_EQ(data(), binary);

  // A refused config list appends no binary.
  UmeContext_Config_t depth{};
  depth.option = UME_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH;
  depth.asyncExeQueueDepth = {static_cast<UmeContext_AsyncExecutionQueueDepthType_t>(1), 4};
  const UmeContext_Config_t* refused[] = {&depth, nullptr};
  auto second = saver.getContext(saver.createContext());
  // A numeric queue-depth type of 1 is refused, and the check shows the second context's binary
  // was never appended.
  EXPECT_EQ(recordContextCreateFromBinary(saver, *second, backend, 0, refused, binary.data(), binary.size(), 0),
            UME_CONTEXT_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogCapture::contains("Unknown or unsupported async execution queue depth type: 1"));
  EXPECT_EQ(data().size(), binary.size());

  UmeContext_Config_t oem{};
  oem.option = UME_CONTEXT_CONFIG_OPTION_OEM_STRING;
  oem.oemString = nullptr;
  const UmeContext_Config_t* oemList[] = {&oem, nullptr};
  // A null OEM string is written as NULL in the config struct.
  ASSERT_EQ(recordContextSetConfig(saver, *fromBinary, oemList), UME_SUCCESS);
  EXPECT_NE(newBlocks().find("{UME_CONTEXT_CONFIG_OPTION_OEM_STRING, .oemString=NULL};"), std::string::npos);

  // Size queries draw a variable each; the binary uses the latest.
  Ume_ContextBinarySize_t size = 0;
  Ume_ContextBinarySize_t written = 0;
  EXPECT_EQ(recordContextGetBinarySize(saver, *fromBinary, &size), 4950u);
  EXPECT_EQ(recordContextGetBinarySize(saver, *fromBinary, &size), 4950u);
  // The replay allocates its own buffer, sized by the latest size variable (binaryBufferSize_1),
  // not by the 77 passed here. It writes that buffer to context_1.bin, reopening the same file
  // with "wb" each time.
  EXPECT_EQ(recordContextGetBinary(saver, *fromBinary, nullptr, 77, &written), 4950u);
  EXPECT_EQ(recordContextGetBinary(saver, *fromBinary, nullptr, 77, nullptr), 4950u);
  // The caller's size stays 0, because the recorder does not answer the query.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(
      newBlocks(),
      "   Ume_ContextBinarySize_t context_1_binaryBufferSize_0;\n"
      "   VALIDATE(error, interface.contextGetBinarySize(context_1, &context_1_binaryBufferSize_0));\n"
      "\n"
      "   Ume_ContextBinarySize_t context_1_binaryBufferSize_1;\n"
      "   VALIDATE(error, interface.contextGetBinarySize(context_1, &context_1_binaryBufferSize_1));\n"
      "\n"
      "   Ume_ContextBinarySize_t context_1_writtenBufferSize_0;\n"
      "   uint8_t* context_1_buffer_0 = (uint8_t*)malloc(context_1_binaryBufferSize_1);\n"
      "   VALIDATE(error, interface.contextGetBinary(context_1, context_1_buffer_0, context_1_binaryBufferSize_1, "
      "&context_1_writtenBufferSize_0));\n"
      "   FILE* context_1_fp_0 = fopen(\"context_1.bin\", \"wb\");\n"
      "   if (!context_1_fp_0) {\n"
      "      printf(\"ERROR: File open of %s failed on line: %d\\n\", \"context_1.bin\", __LINE__);\n"
      "      return -1;\n"
      "   }\n"
      "   fwrite(context_1_buffer_0, 1, context_1_binaryBufferSize_1, context_1_fp_0);\n"
      "   fclose(context_1_fp_0);\n"
      "   free(context_1_buffer_0);\n"
      "\n"
      "   uint8_t* context_1_buffer_1 = (uint8_t*)malloc(context_1_binaryBufferSize_1);\n"
      "   VALIDATE(error, interface.contextGetBinary(context_1, context_1_buffer_1, context_1_binaryBufferSize_1, "
      "NULL));\n"
      "   FILE* context_1_fp_1 = fopen(\"context_1.bin\", \"wb\");\n"
      "   if (!context_1_fp_1) {\n"
      "      printf(\"ERROR: File open of %s failed on line: %d\\n\", \"context_1.bin\", __LINE__);\n"
      "      return -1;\n"
      "   }\n"
      "   fwrite(context_1_buffer_1, 1, context_1_binaryBufferSize_1, context_1_fp_1);\n"
      "   fclose(context_1_fp_1);\n"
      "   free(context_1_buffer_1);\n"
      "\n");
}

// The nested device info is declared innermost first: core, core array, hardware device, device
// array, platform info and config. The config's name chains each parent's name, ending in
// device_0_hardwareInfo_0_hwDevice_0.
TEST_F(RecordersTest, DeviceBlocks) {
  UmeDevice_CoreInfo_t core{};
  core.version = UME_DEVICE_CORE_INFO_VERSION_1;
  core.v1 = {0, 1, nullptr};
  UmeDevice_HardwareDeviceInfo_t hw{};
  hw.version = UME_DEVICE_HARDWARE_DEVICE_INFO_VERSION_1;
  hw.v1 = {0, 0, 1, &core, nullptr};
  UmeDevice_PlatformInfo_t info{};
  info.version = UME_DEVICE_PLATFORM_INFO_VERSION_1;
  info.v1 = {1, &hw};
  UmeDevice_Config_t config{};
  config.option = UME_DEVICE_CONFIG_OPTION_PLATFORM_INFO;
  config.hardwareInfo = &info;
  const UmeDevice_Config_t* list[] = {&config, nullptr};
  auto device = saver.getDevice(saver.createDevice());
  ASSERT_EQ(recordDeviceCreate(saver, *device, list), UME_SUCCESS);
  const std::string H = "device_0_hardwareInfo_0_hwDevice_0";
  EXPECT_EQ(newBlocks(),
            "   UmeDevice_CoreInfoV1_t " + H +
                "_core_0_v1 = {0, 1, NULL};\n"
                "   UmeDevice_CoreInfo_t " +
                H + "_core_0 = {(UmeDevice_CoreInfoVersion_t)1, .v1 = " + H +
                "_core_0_v1};\n"
                "   UmeDevice_CoreInfo_t " +
                H + "_cores[] = {" + H +
                "_core_0};\n"
                "   UmeDevice_HardwareDeviceInfoV1_t " +
                H + "_v1 = {0, 0, 1, " + H +
                "_cores, NULL};\n"
                "   UmeDevice_HardwareDeviceInfo_t " +
                H + " = {(UmeDevice_HardwareDeviceInfoVersion_t)1, .v1 = " + H +
                "_v1};\n"
                "   UmeDevice_HardwareDeviceInfo_t device_0_hardwareInfo_0_hwDevices[] = {" +
                H +
                "};\n"
                "   UmeDevice_PlatformInfoV1_t device_0_hardwareInfo_0_v1 = {1, device_0_hardwareInfo_0_hwDevices};\n"
                "   UmeDevice_PlatformInfo_t device_0_hardwareInfo_0 = {(UmeDevice_PlatformInfoVersion_t)1, .v1 = "
                "device_0_hardwareInfo_0_v1};\n"
                "   UmeDevice_Config_t device_0_hardwareInfo_0_config = {UME_DEVICE_CONFIG_OPTION_PLATFORM_INFO, "
                ".hardwareInfo = &device_0_hardwareInfo_0};\n"
                "\n"
                "   const UmeDevice_Config_t* device_0_config_0[] = {&device_0_hardwareInfo_0_config, NULL};\n"
                "   Ume_DeviceHandle_t device_0;\n"
                "   VALIDATE(error, interface.deviceCreate(loghandle, device_0_config_0, &device_0));\n"
                "\n");

  // Changing the hardware info version inside the same list makes setConfig fail with
  // NOT_SUPPORTED. The message names the version.
  hw.version = static_cast<UmeDevice_HardwareDeviceInfoVersion_t>(2);
  EXPECT_EQ(recordDeviceSetConfig(saver, *device, list), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(LogCapture::contains("Unsupported deviceInfo version: 2"));
  const uint32_t foreignWord = 0x80000000u;  // above every enum's 0x7FFFFFFF
  // The foreign word is printed as signed here, -2147483648.
  std::memcpy(&hw.version, &foreignWord, sizeof foreignWord);
  EXPECT_EQ(recordDeviceSetConfig(saver, *device, list), UME_COMMON_ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(LogCapture::contains("Unsupported deviceInfo version: -2147483648"));
  const UmeDevice_PlatformInfo_t* out = nullptr;
  UmeDevice_Infrastructure_t infra = nullptr;
  // Each query returns 4950 and is still recorded. A non-null out-pointer gets a fresh replay
  // variable, while a null one is passed as NULL.
  EXPECT_EQ(recordDeviceGetInfo(saver, *device, &out), 4950u);
  EXPECT_EQ(recordDeviceGetPlatformInfo(saver, &out), 4950u);
  EXPECT_EQ(recordDeviceGetInfrastructure(saver, &infra), 4950u);
  EXPECT_EQ(recordDeviceGetInfrastructure(saver, nullptr), 4950u);
  EXPECT_EQ(recordDeviceFree(saver, *device), UME_SUCCESS);
  EXPECT_EQ(newBlocks(),
            "   const UmeDevice_PlatformInfo_t* platformInfo_0;\n"
            "   VALIDATE(error, interface.deviceGetInfo(device_0, &platformInfo_0));\n"
            "\n"
            "   const UmeDevice_PlatformInfo_t* platformInfo_1;\n"
            "   VALIDATE(error, interface.deviceGetPlatformInfo(loghandle, &platformInfo_1));\n"
            "\n"
            "   // Saver does not record calls to backend-specific APIs via device infrastructure, they must be "
            "manually inserted if desired.\n"
            "   UmeDevice_Infrastructure_t deviceInfra_0;\n"
            "   VALIDATE(error, interface.deviceGetInfrastructure(&deviceInfra_0));\n"
            "\n"
            "   VALIDATE(error, interface.deviceGetInfrastructure(NULL));\n"
            "\n"
            "   VALIDATE(error, interface.deviceFree(device_0));\n"
            "\n");
  // The caller's pointer stays null, because nothing is returned through it.
  EXPECT_EQ(out, nullptr);
}

// A profile is created with backend 0 and level 2, configured twice, queried, then freed. Each
// step adds one block.
TEST_F(RecordersTest, ProfileBlocks) {
  auto profile = saver.getProfile(saver.createProfile());
  ASSERT_EQ(recordProfileCreate(saver, *profile, 0, 2), UME_SUCCESS);
  UmeProfile_Config_t maxEvents{};
  maxEvents.option = UME_PROFILE_CONFIG_OPTION_MAX_EVENTS;
  maxEvents.numMaxEvents = 100;
  const UmeProfile_Config_t* list[] = {&maxEvents, nullptr};
  ASSERT_EQ(recordProfileSetConfig(saver, *profile, list), UME_SUCCESS);
  // Unlike backendSetConfig, a null list here is passed as NULL directly, with no declared {NULL}
  // array.
  ASSERT_EQ(recordProfileSetConfig(saver, *profile, nullptr), UME_SUCCESS);
  const UmeProfile_EventId_t* ids = nullptr;
  uint32_t count = 0;
  UmeProfile_EventData_t eventData{};
  EXPECT_EQ(recordProfileGetEvents(saver, *profile, nullptr, nullptr), 4950u);
  // Event ids are written as ULL literals in a cast, and the largest 64-bit value comes through
  // intact.
  EXPECT_EQ(recordProfileGetSubEvents(saver, 18446744073709551615ull, &ids, &count), 4950u);
  EXPECT_EQ(recordProfileGetEventData(saver, 12, &eventData), 4950u);
  EXPECT_EQ(recordProfileGetExtendedEventData(saver, 12, nullptr), 4950u);
  ASSERT_EQ(recordProfileFree(saver, *profile), UME_SUCCESS);
  EXPECT_EQ(newBlocks(),
            "   Ume_ProfileHandle_t profile_0;\n"
            "   VALIDATE(error, interface.profileCreate(0, (UmeProfile_Level_t)2, &profile_0));\n"
            "\n"
            "   UmeProfile_Config_t profile_0_maxEvents_0 = {UME_PROFILE_CONFIG_OPTION_MAX_EVENTS, "
            ".numMaxEvents=100ULL};\n"
            "\n"
            "   const UmeProfile_Config_t* profile_0_config_0[] = {&profile_0_maxEvents_0, NULL};\n"
            "   VALIDATE(error, interface.profileSetConfig(profile_0, profile_0_config_0));\n"
            "\n"
            "   VALIDATE(error, interface.profileSetConfig(profile_0, NULL));\n"
            "\n"
            "   VALIDATE(error, interface.profileGetEvents(profile_0, NULL, NULL));\n"
            "\n"
            "   const UmeProfile_EventId_t* subEventIds_0;\n"
            "   uint32_t numSubEvents_0;\n"
            "   VALIDATE(error, interface.profileGetSubEvents((UmeProfile_EventId_t)18446744073709551615ULL, "
            "&subEventIds_0, &numSubEvents_0));\n"
            "\n"
            "   // The event data will not be used in any way, any usage must be inserted manually if desired.\n"
            "   UmeProfile_EventData_t eventData_0;\n"
            "   VALIDATE(error, interface.profileGetEventData((UmeProfile_EventId_t)12ULL, &eventData_0));\n"
            "\n"
            "   VALIDATE(error, interface.profileGetExtendedEventData((UmeProfile_EventId_t)12ULL, NULL));\n"
            "\n"
            "   VALIDATE(error, interface.profileFree(profile_0));\n"
            "\n");
  // The caller's count stays 0, because the recorder fills no out-parameters.
  EXPECT_EQ(count, 0u);
  // Backend 77 was never created, so even creating the same profile again is refused with
  // INVALID_HANDLE.
  EXPECT_EQ(recordProfileCreate(saver, *profile, 77, 1), UME_BACKEND_ERROR_INVALID_HANDLE);
}

// A name that only a collision could produce twice is refused, never
// written as a second declaration.
TEST_F(RecordersTest, ABlockThatWouldRedeclareANameIsRefused) {
  ASSERT_EQ(recordGraphCreate(saver, *graph, nullptr, context->name()), UME_SUCCESS);
  // Joining the parent name "context_0" to the graph's name "net" gives context_0_net, which
  // graphCreate already declared. The call is refused with INVALID_ARGUMENT.
  EXPECT_EQ(recordGraphCreateSubgraph(saver, *graph, "context_0"), UME_GRAPH_ERROR_INVALID_ARGUMENT);
  EXPECT_TRUE(LogCapture::contains("The replay program already declares context_0_net; the call is not recorded"));
}

// Every recorder's block in one program, compiled with warnings as errors.
TEST_F(RecordersTest, EveryKindOfBlockCompiles) {
  UmeBackend_Config_t error{};
  error.option = UME_BACKEND_CONFIG_OPTION_ERROR_REPORTING;
  error.errorConfig = {UME_ERROR_REPORTING_LEVEL_BRIEF, 3};
  UmeBackend_Config_t platform{};
  platform.option = UME_BACKEND_CONFIG_OPTION_PLATFORM;
  // The embedded quotes test that the escaped literal compiles.
  platform.platformOption = "soc=\"x\"";
  const UmeBackend_Config_t* backendConfigs[] = {&error, &platform, nullptr};
  Ume_BackendHandle_t backend = 0;
  ASSERT_EQ(recordBackendCreate(saver, backendConfigs, &backend), 0u);
  ASSERT_EQ(recordBackendSetConfig(saver, backend, backendConfigs), 0u);
  ASSERT_EQ(recordBackendRegisterOpPackage(saver, backend, "lib.so", "provider", nullptr), 0u);
  uint32_t numOps = 0;
  const UmeBackend_OperationName_t* ops = nullptr;
  ASSERT_EQ(recordBackendGetSupportedOperations(saver, backend, &numOps, &ops), 4950u);
  ASSERT_EQ(recordPropertyHasCapability(saver, 105), 4950u);

  const uint64_t deviceHandle = saver.createDevice();
  auto device = saver.getDevice(deviceHandle);
  UmeDevice_Config_t customDevice{};
  // A custom device config with no payload is still recorded and must compile.
  customDevice.option = UME_DEVICE_CONFIG_OPTION_CUSTOM;
  const UmeDevice_Config_t* deviceConfigs[] = {&customDevice, nullptr};
  ASSERT_EQ(recordDeviceCreate(saver, *device, deviceConfigs), 0u);
  const UmeDevice_PlatformInfo_t* info = nullptr;
  UmeDevice_Infrastructure_t infra = nullptr;
  ASSERT_EQ(recordDeviceGetInfo(saver, *device, &info), 4950u);
  ASSERT_EQ(recordDeviceGetPlatformInfo(saver, &info), 4950u);
  ASSERT_EQ(recordDeviceGetInfrastructure(saver, &infra), 4950u);

  const char* names[] = {"net", "other"};
  UmeContext_GraphsEnable_t enabled{names, 2};
  UmeContext_Config_t contextConfigs[6]{};
  contextConfigs[0].option = UME_CONTEXT_CONFIG_OPTION_ERROR_REPORTING;
  contextConfigs[0].errorConfig = {UME_ERROR_REPORTING_LEVEL_DETAILED, 1};
  contextConfigs[1].option = UME_CONTEXT_CONFIG_OPTION_OEM_STRING;
  // The string is split so the two question marks stay apart in this source. In the replay they
  // must be escaped so no trigraph forms.
  contextConfigs[1].oemString =
      "oem?"
      "?=";
  contextConfigs[2].option = UME_CONTEXT_CONFIG_ASYNC_EXECUTION_QUEUE_DEPTH;
  contextConfigs[2].asyncExeQueueDepth = {UME_CONTEXT_ASYNC_EXECUTION_QUEUE_DEPTH_TYPE_NUMERIC, 3};
  contextConfigs[3].option = UME_CONTEXT_CONFIG_ENABLE_GRAPHS;
  contextConfigs[3].enableGraphs = &enabled;
  contextConfigs[4].option = UME_CONTEXT_CONFIG_MEMORY_LIMIT_HINT;
  // The largest 64-bit hint checks that the literal compiles without overflow warnings.
  contextConfigs[4].memoryLimitHint = 18446744073709551615ull;
  contextConfigs[5].option = UME_CONTEXT_CONFIG_PERSISTENT_BINARY;
  contextConfigs[5].isPersistentBinary = 1;
  const UmeContext_Config_t* contextList[] = {&contextConfigs[0],
                                              &contextConfigs[1],
                                              &contextConfigs[2],
                                              &contextConfigs[3],
                                              &contextConfigs[4],
                                              &contextConfigs[5],
                                              nullptr};
  ASSERT_EQ(recordContextCreate(saver, *context, backend, deviceHandle, contextList), 0u);
  ASSERT_EQ(recordContextSetConfig(saver, *context, contextList), 0u);
  Ume_ContextBinarySize_t size = 0;
  ASSERT_EQ(recordContextGetBinarySize(saver, *context, &size), 4950u);
  ASSERT_EQ(recordContextGetBinary(saver, *context, nullptr, 0, &size), 4950u);
  auto restored = saver.getContext(saver.createContext());
  const char binary[] = "binary";
  // sizeof includes the terminating NUL, so 7 bytes go to the data file.
  ASSERT_EQ(recordContextCreateFromBinary(saver, *restored, backend, 0, nullptr, binary, sizeof binary, 0), 0u);

  auto profile = saver.getProfile(saver.createProfile());
  ASSERT_EQ(recordProfileCreate(saver, *profile, backend, 1), 0u);

  ASSERT_EQ(recordGraphCreate(saver, *graph, nullptr, context->name()), 0u);
  auto sub = context->getGraph(context->createGraph("sub"));
  ASSERT_EQ(recordGraphCreateSubgraph(saver, *sub, graph->name()), 0u);
  // The retrieved graph belongs to the restored context, so its handle is declared under that
  // context's name.
  auto retrieved = restored->getGraph(restored->createGraph("net"));
  ASSERT_EQ(recordGraphRetrieve(saver, *restored, *retrieved, "net", false), 0u);

  uint32_t dims[] = {2};
  float values[] = {1, 2};
  Ume_ScaleOffset_t pairs[] = {{0.5f, 1}, {0.25f, -1}};
  Ume_Tensor_t t = floatTensor("x", dims, values, 2);
  t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  // Per-axis encoding on axis 0 with two scale/offset pairs gives the replay an array of pairs to
  // declare.
  t.v1.quantizeParams.axisScaleOffsetEncoding = {0, 2, pairs};
  // One name serves both steps: the tensor's creation block is recorded under it, and the tensor's
  // address is registered with it, before the node and execute that pass &t.
  const std::string& tensorName = graph->makeTensorName();
  ASSERT_EQ(recordTensorCreate(saver, t, TensorOwnerKind::Graph, graph->name(), tensorName), 0u);
  ASSERT_EQ(graph->registerTensor(&t, tensorName), 0u);
  Ume_Param_t param{};
  param.paramType = UME_PARAMTYPE_SCALAR;
  param.name = "k";
  param.scalarParam.dataType = UME_DATATYPE_INT_8;
  param.scalarParam.int8Value = -3;
  Ume_OpConfig_t op{};
  op.version = UME_OPCONFIG_VERSION_1;
  // The same tensor serves as input and output.
  op.v1 = {"relu", "oru.nexo", "Relu", 1, &param, 1, &t, 1, &t};
  ASSERT_EQ(recordGraphAddNode(saver, *graph, op), 0u);
  ASSERT_EQ(recordBackendValidateOpConfig(saver, backend, op), 0u);
  ASSERT_EQ(recordGraphFinalize(saver, *graph, 0, 0), 0u);
  ASSERT_EQ(recordGraphExecute(saver, *graph, &t, 1, &t, 1, 0, 0), 0u);

  const UmeProfile_EventId_t* events = nullptr;
  uint32_t numEvents = 0;
  UmeProfile_ExtendedEventData_t extended{};
  ASSERT_EQ(recordProfileGetEvents(saver, *profile, &events, &numEvents), 4950u);
  ASSERT_EQ(recordProfileGetExtendedEventData(saver, 1, &extended), 4950u);
  ASSERT_EQ(recordProfileFree(saver, *profile), 0u);
  ASSERT_EQ(recordContextFree(saver, *context, 0), 0u);
  ASSERT_EQ(recordDeviceFree(saver, *device), 0u);
  ASSERT_EQ(recordBackendFree(saver, backend), 0u);
  // The footer closes the program so the file is a complete C source to compile.
  ASSERT_TRUE(saver.writeModelText(programFooter()));

  // The stub backend is built into the same directory first, and the replay build depends on it.
  ASSERT_EQ(test::buildStubBackend(dir.path()).exitCode, 0);
  const test::RunResult built = test::buildReplay(dir / "saver_output.c", dir.path());
  EXPECT_EQ(built.exitCode, 0) << built.output;
}

}  // namespace
}  // namespace ume::saver

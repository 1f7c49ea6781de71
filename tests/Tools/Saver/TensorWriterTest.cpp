// Tensor declarations and their payload, byte for byte.
#include "Tools/Saver/TensorWriter.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/RecorderFixture.hpp"

namespace ume::saver {
namespace {

using test::LogCapture;

using TensorWriterTest = test::RecorderFixture;

// Builds a static version-1 tensor with id 5, undefined quantization and the given name, data
// type, shape and client buffer. Pointer and byte count are stored as passed, so tests can give
// null pointers or a size that does not fill the shape.
Ume_Tensor_t tensor(const char* name, Ume_DataType_t type, uint32_t rank, uint32_t* dims, void* data, uint32_t bytes) {
  Ume_Tensor_t t{};
  t.version = UME_TENSOR_VERSION_1;
  t.v1.id = 5;
  t.v1.name = name;
  t.v1.type = UME_TENSOR_TYPE_STATIC;
  t.v1.dataType = type;
  t.v1.quantizeParams.encodingDefinition = UME_DEFINITION_UNDEFINED;
  t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_UNDEFINED;
  t.v1.rank = rank;
  t.v1.dimensions = dims;
  t.v1.clientBuf = {data, bytes};
  return t;
}

// A word above every enum's largest value (0x7FFFFFFF), stored as an
// application writing raw memory would.
template <typename Enum>
void storeForeignWord(Enum& field) {
  // This word has the top bit set: read as a signed 32-bit value it is -2147483648, read as
  // unsigned it is 2147483648, and the cases below expect each form where the writer prints it.
  const uint32_t word = 0x80000000u;
  static_assert(sizeof field == sizeof word, "enum fields are 32-bit words");
  // memcpy places the raw bit pattern without converting it through the enum type.
  std::memcpy(&field, &word, sizeof word);
}

// Expected quantization line for a tensor whose definition and encoding are left undefined; the
// scale-offset member is written as zeros.
const char* kUndefinedParams =
    "   Ume_QuantizeParams_t T_quantizeParams = {(Ume_Definition_t)2147483647, (Ume_QuantizationEncoding_t)2147483647, "
    ".scaleOffsetEncoding = {0.0, 0}};\n";

// Builds the expected read of count elements of size bytes each into a static array. A count of 0
// still declares one element, because a C array cannot have zero length, while fread is asked for
// 0. For example ("float", "T_data", 4, 2) declares float T_data[2] and fails unless fread returns
// 2.
std::string readCheck(const char* type, const char* name, int size, int count) {
  const std::string n = name;
  return std::string("   static ") + type + " " + n + "[" + std::to_string(count == 0 ? 1 : count) + "];\n" +
         "   if (fread(" + n + ", " + std::to_string(size) + ", " + std::to_string(count) + ", fp) != (size_t)" +
         std::to_string(count) + ") {\n" +
         "      printf(\"ERROR! Short read of %s from the data file on line: %d\\n\", \"" + n + "\", __LINE__);\n" +
         "      return -1;\n"
         "   }\n";
}

// The same 1x4 unsigned 8-bit tensor is written once per encoding. Only the quantization lines
// differ between the cases, and each write appends the four payload bytes to the data file.
TEST_F(TensorWriterTest, QuantizedTensorsOfEveryEncoding) {
  uint32_t dims[] = {1, 4};
  uint8_t bytes[] = {1, 2, 3, 4};
  Ume_ScaleOffset_t pairs[] = {{0.1f, -3}, {2.0f, 0}};
  float scales[] = {0.5f, 0.25f};
  int32_t offsets[] = {-8, 7};
  const std::string tail =
      "   Ume_ClientBuffer_t T_clientBuf = {(void*)T_data, 4};\n"
      "   Ume_TensorV1_t T_v1 = {5, \"q\", (Ume_TensorType_t)4, 0, (Ume_DataType_t)1032, T_quantizeParams, 2, T_dims, "
      "(Ume_TensorMemType_t)0, .clientBuf = T_clientBuf};\n"
      "   Ume_Tensor_t T = {(Ume_TensorVersion_t)1, .v1 = T_v1};\n";
  const std::string dimsLine = "   uint32_t T_dims[] = {1, 4};\n";
  const struct {
    const char* label;
    std::function<void(Ume_QuantizeParams_t&)> set;
    std::string params;
  } cases[] = {
      {"scale-offset",
       [](Ume_QuantizeParams_t& q) {
         q.encodingDefinition = UME_DEFINITION_DEFINED;
         q.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
         // Floats are printed with enough digits to read back exactly, so 0.1f appears as
         // 0.100000001.
         q.scaleOffsetEncoding = {0.1f, -128};
       },
       "   Ume_QuantizeParams_t T_quantizeParams = {(Ume_Definition_t)1, (Ume_QuantizationEncoding_t)0, "
       ".scaleOffsetEncoding = {0.100000001, -128}};\n"},
      {"per-axis",
       [&](Ume_QuantizeParams_t& q) {
         q.encodingDefinition = UME_DEFINITION_DEFINED;
         q.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
         // The pairs become their own array, declared ahead of the struct that points to it. Both
         // names are built from the tensor's name plus _quantizeParams.
         q.axisScaleOffsetEncoding = {3, 2, pairs};
       },
       "   Ume_ScaleOffset_t T_quantizeParams_scaleOffsets[] = {{0.100000001, -3}, {2, 0}};\n"
       "   Ume_AxisScaleOffset_t T_quantizeParams_axisScaleOffset = {3, 2, T_quantizeParams_scaleOffsets};\n"
       "   Ume_QuantizeParams_t T_quantizeParams = {(Ume_Definition_t)1, (Ume_QuantizationEncoding_t)1, "
       ".axisScaleOffsetEncoding = T_quantizeParams_axisScaleOffset};\n"},
      {"bit-width",
       [](Ume_QuantizeParams_t& q) {
         q.encodingDefinition = UME_DEFINITION_DEFINED;
         q.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET;
         q.bwScaleOffsetEncoding = {4, 0.5f, -2};
       },
       "   Ume_QuantizeParams_t T_quantizeParams = {(Ume_Definition_t)1, (Ume_QuantizationEncoding_t)2, "
       ".bwScaleOffsetEncoding = {4, 0.5, -2}};\n"},
      {"bit-width per-axis",
       [&](Ume_QuantizeParams_t& q) {
         q.encodingDefinition = UME_DEFINITION_DEFINED;
         q.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
         // Scales and offsets are written as two separate arrays, each holding the 2 entries that
         // the count gives.
         q.bwAxisScaleOffsetEncoding = {4, 0, 2, scales, offsets};
       },
       "   float T_quantizeParams_bwAxisScaleOffset_scales[] = {0.5, 0.25};\n"
       "   int32_t T_quantizeParams_bwAxisScaleOffset_offsets[] = {-8, 7};\n"
       "   Ume_BwAxisScaleOffset_t T_quantizeParams_bwAxisScaleOffset = {4, 0, 2, "
       "T_quantizeParams_bwAxisScaleOffset_scales, T_quantizeParams_bwAxisScaleOffset_offsets};\n"
       "   Ume_QuantizeParams_t T_quantizeParams = {(Ume_Definition_t)1, (Ume_QuantizationEncoding_t)3, "
       ".bwAxisScaleOffsetEncoding = T_quantizeParams_bwAxisScaleOffset};\n"},
  };
  for (const auto& c : cases) {
    // A fresh tensor is built for each case, so no setter sees fields left by an earlier case.
    Ume_Tensor_t t = tensor("q", UME_DATATYPE_UFIXED_POINT_8, 2, dims, bytes, 4);
    c.set(t.v1.quantizeParams);
    CodeStream s(3);
    ASSERT_EQ(writeTensor(saver, t, "T", s, "fp", nullptr), UME_SUCCESS) << c.label;
    EXPECT_EQ(s.str(false), dimsLine + c.params + readCheck("uint8_t", "T_data", 1, 4) + tail) << c.label;
  }
  // Four writes of bytes 1 to 4 leave those four bytes repeated four times in the data file, 16
  // bytes in write order.
  EXPECT_EQ(data(), std::string("\1\2\3\4\1\2\3\4\1\2\3\4\1\2\3\4", 16));
}

TEST_F(TensorWriterTest, FourBitDataIsAByteArrayWithAComment) {
  // Six 4-bit values packed two per byte take three bytes. They are read as a three-byte uint8_t
  // array, and the program gets a comment line saying why.
  uint8_t packed[] = {0x21, 0x43, 0x65};
  uint32_t dims[] = {6};
  CodeStream s(3);
  ASSERT_EQ(writeTensor(saver, tensor("n", UME_DATATYPE_SFIXED_POINT_4, 1, dims, packed, 3), "T", s, "fp", nullptr),
            UME_SUCCESS);
  EXPECT_EQ(s.str(false),
            "   uint32_t T_dims[] = {6};\n" + std::string(kUndefinedParams) +
                "   // Reading 4-bit fixed point tensor data into a byte array since there is not a native 4-bit "
                "datatype.\n" +
                readCheck("uint8_t", "T_data", 1, 3) +
                "   Ume_ClientBuffer_t T_clientBuf = {(void*)T_data, 3};\n"
                "   Ume_TensorV1_t T_v1 = {5, \"n\", (Ume_TensorType_t)4, 0, (Ume_DataType_t)772, T_quantizeParams, 1, "
                "T_dims, (Ume_TensorMemType_t)0, .clientBuf = T_clientBuf};\n"
                "   Ume_Tensor_t T = {(Ume_TensorVersion_t)1, .v1 = T_v1};\n");
  // The packed bytes reach the data file unchanged.
  EXPECT_EQ(data(), "\x21\x43\x65");
}

// Null dimensions give NULL and no dims line, a null name gives NULL, and null data of size 0
// gives {NULL, 0} and no read. An id that was registered in the graph is written as a reference to
// that tensor's id instead of as a number.
TEST_F(TensorWriterTest, NullDimensionsNameAndDataAndAnIdReference) {
  auto context = saver.getContext(saver.createContext());
  auto graph = context->getGraph(context->createGraph("g"));
  Ume_Tensor_t created = tensor("x", UME_DATATYPE_FLOAT_32, 2, nullptr, nullptr, 0);
  ASSERT_EQ(graph->registerTensor(&created, "tensor_3"), UME_SUCCESS);
  Ume_Tensor_t t = tensor(nullptr, UME_DATATYPE_FLOAT_16, 2, nullptr, nullptr, 0);
  // The id is copied from the tensor registered as tensor_3, so the writer finds that name when
  // given the graph.
  t.v1.id = created.v1.id;
  CodeStream s(3);
  // Only this call passes a graph, which the id lookup needs; the other tests pass nullptr and get
  // the literal id 5.
  ASSERT_EQ(writeTensor(saver, t, "T", s, "fp", graph.get()), UME_SUCCESS);
  EXPECT_EQ(s.str(false), std::string(kUndefinedParams) +
                              "   Ume_ClientBuffer_t T_clientBuf = {NULL, 0};\n"
                              "   Ume_TensorV1_t T_v1 = {tensor_3.v1.id, NULL, (Ume_TensorType_t)4, 0, "
                              "(Ume_DataType_t)534, T_quantizeParams, 2, NULL, (Ume_TensorMemType_t)0, "
                              ".clientBuf = T_clientBuf};\n"
                              "   Ume_Tensor_t T = {(Ume_TensorVersion_t)1, .v1 = T_v1};\n");
  // With rank 0 the dims initializer is empty. Only the start of the output is checked, and the
  // status 0 is success.
  uint32_t none[] = {0};
  CodeStream empty(3);
  ASSERT_EQ(writeTensor(saver, tensor("r0", UME_DATATYPE_FLOAT_32, 0, none, nullptr, 0), "R", empty, "fp", nullptr),
            0u);
  // rfind with position 0 returns 0 only if the text begins with this line.
  EXPECT_EQ(empty.str(false).rfind("   uint32_t R_dims[] = {};\n", 0), 0u);
}

TEST_F(TensorWriterTest, PartialLastElementIsPaddedAndEmptyDataReadsNothing) {
  const char bytes[] = "abcdef";
  uint32_t dims[] = {2};
  CodeStream s(3);
  // Six bytes are given for two floats, which need 8. The read still asks for two whole elements
  // and the client buffer keeps size 6, but the data file gets two zero bytes so that the last
  // element is complete.
  ASSERT_EQ(writeTensor(saver, tensor("p", UME_DATATYPE_FLOAT_32, 1, dims, const_cast<char*>(bytes), 6), "T", s, "fp",
                        nullptr),
            UME_SUCCESS);
  const std::string text = s.str(false);
  EXPECT_NE(text.find(readCheck("float", "T_data", 4, 2)), std::string::npos) << text;
  EXPECT_NE(text.find("   Ume_ClientBuffer_t T_clientBuf = {(void*)T_data, 6};\n"), std::string::npos);
  EXPECT_EQ(data(), std::string("abcdef\0\0", 8));

  CodeStream zero(3);
  // With size 0 and data present, one element is declared, fread asks for 0, and the data pointer
  // is still written. Nothing is appended, so the data file stays at 8 bytes.
  ASSERT_EQ(writeTensor(saver, tensor("z", UME_DATATYPE_FLOAT_32, 1, dims, const_cast<char*>(bytes), 0), "Z", zero,
                        "fp", nullptr),
            UME_SUCCESS);
  const std::string zeroText = zero.str(false);
  EXPECT_NE(zeroText.find(readCheck("float", "Z_data", 4, 0)), std::string::npos) << zeroText;
  EXPECT_NE(zeroText.find("   Ume_ClientBuffer_t Z_clientBuf = {(void*)Z_data, 0};\n"), std::string::npos);
  EXPECT_EQ(data().size(), 8u);
}

// The kind and the definition are recorded whatever word they hold.
TEST_F(TensorWriterTest, ForeignKindAndDefinitionWordsAreRecordedAsStored) {
  uint32_t dims[] = {2};
  Ume_Tensor_t t = tensor("w", UME_DATATYPE_FLOAT_32, 1, dims, nullptr, 0);
  // Both words are printed as signed values, -2147483648, while the encoding keeps its undefined
  // value.
  storeForeignWord(t.v1.type);
  storeForeignWord(t.v1.quantizeParams.encodingDefinition);
  CodeStream s(3);
  ASSERT_EQ(writeTensor(saver, t, "T", s, "fp", nullptr), UME_SUCCESS);
  const std::string text = s.str(false);
  EXPECT_NE(text.find("{(Ume_Definition_t)-2147483648, (Ume_QuantizationEncoding_t)2147483647,"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"w\", (Ume_TensorType_t)-2147483648, 0,"), std::string::npos) << text;
}

// Each case changes one field of an otherwise valid float tensor and expects its status code and
// logged message. No refused tensor adds anything to the data file.
TEST_F(TensorWriterTest, RefusedTensors) {
  uint32_t dims[] = {2};
  float values[] = {1, 2};
  // The typed null lets the brace initializer below set the pair pointer member.
  Ume_ScaleOffset_t* noPairs = nullptr;
  const struct {
    const char* label;
    std::function<void(Ume_Tensor_t&)> set;
    uint64_t status;
    const char* message;
  } cases[] = {
      {"memory handle", [](Ume_Tensor_t& t) { t.v1.memType = UME_TENSORMEMTYPE_MEMHANDLE; }, 6004,
       "Failed to parse Ume_Tensor_t, MemHandle is not supported."},
      {"version 2", [](Ume_Tensor_t& t) { t.version = static_cast<Ume_TensorVersion_t>(2); }, 1000,
       "Unsupported tensor version: 2.\n"},
      {"half floats with data", [](Ume_Tensor_t& t) { t.v1.dataType = UME_DATATYPE_FLOAT_16; }, 7999,
       "Invalid Ume_DataType_t provided: 534"},
      {"encoding 4",
       [](Ume_Tensor_t& t) { t.v1.quantizeParams.quantizationEncoding = static_cast<Ume_QuantizationEncoding_t>(4); },
       1000, "Unsupported quantization encoding: 4.\n"},
      {"null per-axis pairs",
       [&](Ume_Tensor_t& t) {
         t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
         t.v1.quantizeParams.axisScaleOffsetEncoding = {0, 3, noPairs};
       },
       1000, "Per-channel quantization array scaleOffset is NULL while it holds 3 entries"},
      {"null per-axis scales",
       [&](Ume_Tensor_t& t) {
         t.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
         t.v1.quantizeParams.bwAxisScaleOffsetEncoding = {8, 0, 2, nullptr, nullptr};
       },
       1000, "Per-channel quantization array scales is NULL while it holds 2 entries"},
      // Words outside their enums are read as the words stored.
      {"foreign version", [](Ume_Tensor_t& t) { storeForeignWord(t.version); }, 1000,
       "Unsupported tensor version: -2147483648.\n"},
      {"foreign data type", [](Ume_Tensor_t& t) { storeForeignWord(t.v1.dataType); }, 7999,
       "Invalid Ume_DataType_t provided: 2147483648"},
      {"foreign memory type", [](Ume_Tensor_t& t) { storeForeignWord(t.v1.memType); }, 6004,
       "Failed to parse Ume_Tensor_t, MemHandle is not supported."},
      {"foreign encoding", [](Ume_Tensor_t& t) { storeForeignWord(t.v1.quantizeParams.quantizationEncoding); }, 1000,
       "Unsupported quantization encoding: -2147483648.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The base tensor carries 8 bytes of float data. That is why the 16-bit float case is refused
    // here, while the earlier 16-bit tensor with no data was accepted.
    Ume_Tensor_t t = tensor("bad", UME_DATATYPE_FLOAT_32, 1, dims, values, sizeof values);
    c.set(t);
    CodeStream s(3);
    // The log is cleared before each write, so contains sees only that write's messages.
    LogCapture::lines().clear();
    EXPECT_EQ(writeTensor(saver, t, "T", s, "fp", nullptr), c.status) << c.label;
    EXPECT_TRUE(LogCapture::contains(c.message)) << c.label;
  }
  EXPECT_EQ(data(), "") << "no refused tensor appends payload";
}

}  // namespace
}  // namespace ume::saver

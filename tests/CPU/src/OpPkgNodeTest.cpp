// Op-package nodes: the records a package sees, the data-type and scalar
// conversions, and the node's life in a graph (finalize, execute, release)
// against the test operation package.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "CPU/src/CpuOpPackage.hpp"
#include "CPU/src/OpPkgNode.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "common/DynamicLoading.hpp"

namespace ume::cpu::test {
namespace {

// The package name the nodes are created under, matched against what the loaded test package
// provides.
constexpr const char* kPackageName = "test.pkg";
// Name of the symbol CpuOpPackage::load looks up in the library to get the package's interface.
constexpr const char* kProvider = "TestPkg_interfaceProvider";

// The test package's counters record, as it exports it.
struct PkgCounters {
  // Field order and types must match the record returned by TestPkg_counters, because that record
  // is read through a pointer to this struct.
  int initCalls;
  int terminateCalls;
  int createCalls;
  int freeCalls;
  // Counts frees whose pointer was not one the package handed out from create. Every test expects
  // this to stay 0.
  int freeWithForeignPointer;
  // Implementations created and not yet freed, so 0 after a release means nothing leaked on the
  // package side.
  int liveImpls;
  int validateCalls;
  int runCalls;
};

// Path of a built variant of the test package. For example, "good" becomes UME_TEST_PKG_DIR +
// "/libume_test_pkg_good.so".
std::string packagePath(const char* variant) {
  return std::string(UME_TEST_PKG_DIR) + "/libume_test_pkg_" + variant + ".so";
}

// ---- record layouts --------------------------------------------------------

TEST(OpPkgRecordLayoutTest, OffsetsAndSizesMatchThePackageInterface) {
  // The size or offset that was measured, next to the value the package interface requires,
  // labelled with the field's name.
  struct Case {
    const char* field;
    size_t actual, expected;
  };
  // These pin a 64-bit layout. The node record is nine 8-byte slots (9 × 8 = 72). In the param
  // record, tensor and scalar share offset 16, so they overlap, and the scalar is 8 bytes wide.
  const Case cases[] = {
      {"node size", sizeof(UmeOpPackage_Node_t), 72},
      {"node name", offsetof(UmeOpPackage_Node_t, name), 0},
      {"node packageName", offsetof(UmeOpPackage_Node_t, packageName), 8},
      {"node typeName", offsetof(UmeOpPackage_Node_t, typeName), 16},
      {"node numOfParams", offsetof(UmeOpPackage_Node_t, numOfParams), 24},
      {"node params", offsetof(UmeOpPackage_Node_t, params), 32},
      {"node numOfInputs", offsetof(UmeOpPackage_Node_t, numOfInputs), 40},
      {"node inputTensors", offsetof(UmeOpPackage_Node_t, inputTensors), 48},
      {"node numOfOutputs", offsetof(UmeOpPackage_Node_t, numOfOutputs), 56},
      {"node outputTensors", offsetof(UmeOpPackage_Node_t, outputTensors), 64},
      {"tensor size", sizeof(OpPkgTensor), 80},
      {"tensor reserved", offsetof(OpPkgTensor, reserved), 0},
      {"tensor dataType", offsetof(OpPkgTensor, dataType), 4},
      {"tensor rank", offsetof(OpPkgTensor, rank), 8},
      {"tensor dimensions", offsetof(OpPkgTensor, dimensions), 16},
      {"tensor maxDimensions", offsetof(OpPkgTensor, maxDimensions), 24},
      {"tensor data", offsetof(OpPkgTensor, data), 32},
      {"tensor quantizeParams", offsetof(OpPkgTensor, quantizeParams), 40},
      {"tensor quantizeParams size", sizeof(OpPkgTensor::quantizeParams), 40},
      {"param size", sizeof(OpPkgParam), 24},
      {"param kind", offsetof(OpPkgParam, kind), 0},
      {"param kind width", sizeof(OpPkgParam::kind), 4},
      {"param name", offsetof(OpPkgParam, name), 8},
      {"param tensor", offsetof(OpPkgParam, tensor), 16},
      {"param scalar", offsetof(OpPkgParam, scalar), 16},
      {"param scalar width", sizeof(OpPkgParam::scalar), 8},
      {"op impl size", sizeof(OpPkgOpImpl), 16},
      {"op impl function", offsetof(OpPkgOpImpl, function), 0},
      {"op impl data", offsetof(OpPkgOpImpl, data), 8},
  };
  // Every mismatch is reported with its field label, so one run shows all layout breaks at once.
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.field;
}

// ---- conversions -------------------------------------------------------------

TEST(OpPkgDataTypeTest, MapsTheSevenPackageTypesAndRefusesTheRest) {
  struct Case {
    Ume_DataType_t in;
    Ume_ErrorHandle_t status;
    Ume_DataType_t out;  // for refusals: left as it was
  };
  // A value outside the enumerators, so any write to the output on a refusal shows up.
  constexpr Ume_DataType_t kUntouched = static_cast<Ume_DataType_t>(0x1234);
  // Seven types are accepted. Six pass through unchanged, and UFIXED_POINT_8 becomes UINT_8. Every
  // other type, including UFIXED_POINT_16 and SFIXED_POINT_8, gives a general error.
  const Case cases[] = {
      {UME_DATATYPE_INT_8, UME_SUCCESS, UME_DATATYPE_INT_8},
      {UME_DATATYPE_INT_32, UME_SUCCESS, UME_DATATYPE_INT_32},
      {UME_DATATYPE_UINT_8, UME_SUCCESS, UME_DATATYPE_UINT_8},
      {UME_DATATYPE_UFIXED_POINT_8, UME_SUCCESS, UME_DATATYPE_UINT_8},
      {UME_DATATYPE_UINT_32, UME_SUCCESS, UME_DATATYPE_UINT_32},
      {UME_DATATYPE_FLOAT_32, UME_SUCCESS, UME_DATATYPE_FLOAT_32},
      {UME_DATATYPE_BOOL_8, UME_SUCCESS, UME_DATATYPE_BOOL_8},
      {UME_DATATYPE_INT_16, UME_COMMON_ERROR_GENERAL, kUntouched},
      {UME_DATATYPE_INT_64, UME_COMMON_ERROR_GENERAL, kUntouched},
      {UME_DATATYPE_UINT_16, UME_COMMON_ERROR_GENERAL, kUntouched},
      {UME_DATATYPE_UINT_64, UME_COMMON_ERROR_GENERAL, kUntouched},
      {UME_DATATYPE_FLOAT_16, UME_COMMON_ERROR_GENERAL, kUntouched},
      {UME_DATATYPE_FLOAT_64, UME_COMMON_ERROR_GENERAL, kUntouched},
      {UME_DATATYPE_SFIXED_POINT_8, UME_COMMON_ERROR_GENERAL, kUntouched},
      {UME_DATATYPE_UFIXED_POINT_16, UME_COMMON_ERROR_GENERAL, kUntouched},
      {UME_DATATYPE_STRING, UME_COMMON_ERROR_GENERAL, kUntouched},
      {UME_DATATYPE_UNDEFINED, UME_COMMON_ERROR_GENERAL, kUntouched},
  };
  for (const Case& c : cases) {
    // Reset before each call, so each case's "left as it was" check starts from the same sentinel.
    Ume_DataType_t out = kUntouched;
    EXPECT_EQ(toOpPkgDataType(c.in, out), c.status) << std::hex << c.in;
    EXPECT_EQ(out, c.out) << std::hex << c.in;
  }
}

// Builds a scalar from raw bytes, copied to the start of its value union, where floatValue sits.
// This lets one helper fill the member for any data type. Bytes beyond `size` stay zero from
// value-initialisation.
Ume_Scalar_t scalarOfBits(Ume_DataType_t type, const void* bits, size_t size) {
  Ume_Scalar_t scalar{};
  scalar.dataType = type;
  std::memcpy(reinterpret_cast<unsigned char*>(&scalar) + offsetof(Ume_Scalar_t, floatValue), bits, size);
  return scalar;
}

template <typename T>
Ume_Scalar_t scalarOf(Ume_DataType_t type, T value) {
  return scalarOfBits(type, &value, sizeof value);
}

TEST(OpPkgScalarTest, ScalarsReachThePackageAsDoubles) {
  struct Case {
    const char* label;
    Ume_Scalar_t scalar;
    double expected;
  };
  // Each integer keeps its sign when widened: int8 -7 gives -7.0 and uint32 4000000000 gives
  // 4000000000.0. float32 0.1f becomes that float's exact double, which is not 0.1. float64 is
  // kept as it is. A type with no case of its own, here FLOAT_16, is read as a float32 from the
  // low bytes, so 2.5f comes back as 2.5.
  const Case cases[] = {
      {"int8", scalarOf<int8_t>(UME_DATATYPE_INT_8, -7), -7.0},
      {"int16", scalarOf<int16_t>(UME_DATATYPE_INT_16, -300), -300.0},
      {"int32 -3", scalarOf<int32_t>(UME_DATATYPE_INT_32, -3), -3.0},
      {"int64", scalarOf<int64_t>(UME_DATATYPE_INT_64, -5000000000LL), -5000000000.0},
      {"uint8", scalarOf<uint8_t>(UME_DATATYPE_UINT_8, 250), 250.0},
      {"bool 1", scalarOf<uint8_t>(UME_DATATYPE_BOOL_8, 1), 1.0},
      {"uint16", scalarOf<uint16_t>(UME_DATATYPE_UINT_16, 65000), 65000.0},
      {"uint32", scalarOf<uint32_t>(UME_DATATYPE_UINT_32, 4000000000u), 4000000000.0},
      {"uint64", scalarOf<uint64_t>(UME_DATATYPE_UINT_64, 1ULL << 40), 1099511627776.0},
      {"float32", scalarOf<float>(UME_DATATYPE_FLOAT_32, 0.1f), static_cast<double>(0.1f)},
      {"float64 kept", scalarOf<double>(UME_DATATYPE_FLOAT_64, 0.1), 0.1},
      {"other: low bits as float", scalarOf<float>(UME_DATATYPE_FLOAT_16, 2.5f), 2.5},
  };
  for (const Case& c : cases) EXPECT_EQ(opPkgScalarValue(c.scalar), c.expected) << c.label;
}

// ---- nodes against the test package -----------------------------------------

Ume_ErrorHandle_t countCallback(const Ume_OpConfig_t* /*opConfig*/, void* userData) {
  // userData is the int counter installed by useNodeCallback. Each callback bumps it by one.
  ++*static_cast<int*>(userData);
  return UME_SUCCESS;
}

// Each test loads the "good" package through CpuOpPackage and also opens it through the fixture's
// own handle to reach the counter exports. The tests then read there the counts that the package's
// node calls update.
class OpPkgNodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string path = packagePath("good");
    m_library = dl::dlopen(path.c_str(), dl::DL_NOW);
    ASSERT_NE(m_library, nullptr) << dl::dlerror();
    auto counters = reinterpret_cast<const PkgCounters* (*)()>(dl::dlsym(m_library, "TestPkg_counters"));
    auto reset = reinterpret_cast<void (*)()>(dl::dlsym(m_library, "TestPkg_resetCounters"));
    ASSERT_NE(counters, nullptr);
    ASSERT_NE(reset, nullptr);
    // The counters are zeroed before the package is loaded, so each test counts from zero and
    // includes any calls the load itself makes.
    reset();
    // The pointer is kept rather than a copy, so counters() always reads the current values.
    m_counters = counters();
    package = std::make_shared<CpuOpPackage>(h.backendHandle);
    // Loading can fail, so ASSERT stops the test before any node is made from a package that is
    // not loaded.
    ASSERT_EQ(package->load(path.c_str(), kProvider), UME_SUCCESS);
  }

  void TearDown() override {
    // Closes only the fixture's own handle. The CpuOpPackage keeps its own hold through the
    // shared_ptr member.
    if (m_library != nullptr) dl::dlclose(m_library);
  }

  const PkgCounters& counters() const { return *m_counters; }

  // An op config for the test package, named after its type plus "_node", with one id record for
  // each tensor id and no params.
  OpConfigBuilder op(const std::string& type, std::vector<uint32_t> inputs, std::vector<uint32_t> outputs) {
    OpConfigBuilder builder;
    builder.name = type + "_node";
    builder.package = kPackageName;
    builder.type = type;
    for (uint32_t id : inputs) builder.inputs.push_back(idRecord(id));
    for (uint32_t id : outputs) builder.outputs.push_back(idRecord(id));
    return builder;
  }

  // Makes the node (kept in `node`) without adding it to the graph.
  Ume_ErrorHandle_t make(OpConfigBuilder& builder) {
    // The package's validate runs here, but no implementation is created until prepare or
    // finalize.
    util::Return<std::shared_ptr<IUmeNode>> made = makeOpPkgNode(builder.build(), package, h.graphHandle);
    // On failure the value is null, so `node` becomes null and the previous node is dropped.
    node = std::static_pointer_cast<OpPkgNode>(made.value);
    if (made.status == UME_SUCCESS) {
      EXPECT_TRUE(node);
    }
    return made.status;
  }

  // Makes the node and wires it into the graph as graphAddNode would.
  Ume_ErrorHandle_t add(OpConfigBuilder& builder) {
    const Ume_ErrorHandle_t status = make(builder);
    if (status != UME_SUCCESS) return status;
    // Wiring uses a config freshly built from the same builder. The node joins m_nodes only if the
    // wiring succeeds, so finalize and release see only wired nodes.
    const Ume_ErrorHandle_t wired = h.graph->connectNode(builder.build(), node);
    if (wired == UME_SUCCESS) h.graph->m_nodes.push_back(node);
    return wired;
  }

  // Puts the graph in node-callback mode with countCallback and the given counter. The config list
  // passed to setConfig ends with a null entry.
  void useNodeCallback(int* calls) {
    // m_custom and m_customEntry are members, so their storage lasts beyond this call.
    m_custom = {UME_CPU_GRAPH_MODE_NODE_CALLBACK, calls, countCallback};
    m_customEntry.option = UME_GRAPH_CONFIG_OPTION_CUSTOM;
    m_customEntry.customConfig = &m_custom;
    const UmeGraph_Config_t* list[] = {&m_customEntry, nullptr};
    ASSERT_EQ(h.graph->setConfig(list), UME_SUCCESS);
  }

  std::vector<float> run(uint32_t in, std::vector<float> input, uint32_t out, Ume_ErrorHandle_t* status) {
    // The output is pre-filled with -1, so any element the graph does not write stands out.
    std::vector<float> output(input.size(), -1.0f);
    // Input and output use the same byte count: for example, 3 floats give 12 bytes each.
    const auto bytes = static_cast<uint32_t>(input.size() * sizeof(float));
    *status = h.execute({idRecord(in, input.data(), bytes)}, {idRecord(out, output.data(), bytes)});
    return output;
  }

  GraphHarness h;
  std::shared_ptr<CpuOpPackage> package;
  // The node from the latest make, held by the fixture until the next make or the end of the test.
  std::shared_ptr<OpPkgNode> node;

private:
  void* m_library = nullptr;
  const PkgCounters* m_counters = nullptr;
  UmeCpuGraph_CustomConfig_t m_custom{};
  UmeGraph_Config_t m_customEntry{};
};

TEST_F(OpPkgNodeTest, PackageNodeRecordListsTheNodesOwnCopies) {
  const uint32_t in = h.appInput("in", 4);
  const uint32_t out = h.appOutput("out", 4);
  OpConfigBuilder builder = op("AddOne", {in}, {out});
  // Only made, not prepared: the package validated it once and created nothing.
  ASSERT_EQ(make(builder), UME_SUCCESS);
  EXPECT_EQ(counters().validateCalls, 1);
  const UmeOpPackage_Node_t* record = node->packageNode();
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "AddOne_node");
  EXPECT_STREQ(record->packageName, kPackageName);
  EXPECT_STREQ(record->typeName, "AddOne");
  // The record's strings are the node's own copies, not pointers into the builder's strings.
  EXPECT_NE(record->name, builder.name.c_str());
  EXPECT_EQ(node->getName(), "AddOne_node");
  EXPECT_EQ(node->getTypeName(), "AddOne");
  EXPECT_EQ(node->getPackageName(), kPackageName);
  EXPECT_EQ(node->getInputDataType(), UME_DATATYPE_FLOAT_32);
  // No params: a count of 0 and a null array.
  EXPECT_EQ(record->numOfParams, 0u);
  // An op with no params gets a count of 0 and a null array, not an empty array.
  EXPECT_EQ(record->params, nullptr);
  ASSERT_EQ(record->numOfInputs, 1u);
  ASSERT_EQ(record->numOfOutputs, 1u);
  const OpPkgTensor& input = *record->inputTensors[0];
  EXPECT_EQ(input.reserved, 0u);
  EXPECT_EQ(input.dataType, UME_DATATYPE_FLOAT_32);
  ASSERT_EQ(input.rank, 1u);
  EXPECT_EQ(input.dimensions[0], 4u);
  // maxDimensions is the same pointer as dimensions, and both point at the graph tensor's own
  // dimension array, not a copy.
  EXPECT_EQ(input.maxDimensions, input.dimensions);
  EXPECT_EQ(input.dimensions, h.graph->getTensor(in)->getDimensions());
}

// Only a DEFINED definition with one of the four known encodings has its union member copied.
// Array members are copied as the same pointers, not duplicated. The definition and encoding
// fields are copied in every case.
TEST(OpPkgQuantizeTest, CopiesTheMembersOfTheDefinedEncoding) {
  float scales[2] = {0.5f, 0.25f};
  int32_t offsets[2] = {-3, 7};
  Ume_ScaleOffset_t pairs[2] = {{0.5f, -3}, {0.25f, 7}};
  auto quant = [](Ume_Definition_t definition, uint32_t encoding) {
    Ume_QuantizeParams_t q{};
    q.encodingDefinition = definition;
    q.quantizationEncoding = static_cast<Ume_QuantizationEncoding_t>(encoding);
    return q;
  };
  struct Case {
    const char* label;
    Ume_QuantizeParams_t source;
    bool membersCopied;
  };
  Case cases[] = {
      {"scale/offset", quant(UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_SCALE_OFFSET), true},
      {"axis scale/offset", quant(UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET), true},
      {"bit-width scale/offset", quant(UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET), true},
      {"bit-width axis scale/offset", quant(UME_DEFINITION_DEFINED, UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET),
       true},
      {"unknown encoding", quant(UME_DEFINITION_DEFINED, 7), false},
      {"undefined definition", quant(UME_DEFINITION_UNDEFINED, UME_QUANTIZATION_ENCODING_SCALE_OFFSET), false},
      {"implementation generated", quant(UME_DEFINITION_IMPL_GENERATED, UME_QUANTIZATION_ENCODING_SCALE_OFFSET), false},
  };
  // Union members are filled after the table is built, one per case, so each case carries data
  // that either is or is not copied.
  cases[0].source.scaleOffsetEncoding = {0.125f, -128};
  cases[1].source.axisScaleOffsetEncoding = {3, 2, pairs};
  cases[2].source.bwScaleOffsetEncoding = {8, 0.75f, 12};
  cases[3].source.bwAxisScaleOffsetEncoding = {4, 1, 2, scales, offsets};
  // Data is filled in even for the unknown encoding 7, to show that it is dropped and not copied
  // blindly.
  cases[4].source.bwAxisScaleOffsetEncoding = {4, 1, 2, scales, offsets};
  // Cases 5 and 6 carry scale/offset data that is not copied, because their definition is not
  // DEFINED.
  cases[5].source.scaleOffsetEncoding = {9.0f, 9};
  cases[6].source.scaleOffsetEncoding = {9.0f, 9};

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Zeroed, so "left zero" can be checked byte for byte against a zeroed expectation.
    OpPkgTensor record{};
    deepCopyQuantizeParams(record, c.source);
    const Ume_QuantizeParams_t& q = record.quantizeParams;
    EXPECT_EQ(q.encodingDefinition, c.source.encodingDefinition);
    EXPECT_EQ(q.quantizationEncoding, c.source.quantizationEncoding);
    // Members are compared as the union's bytes: copied exactly (arrays as
    // the same pointers), or left zero.
    Ume_QuantizeParams_t expected{};
    // A successful copy must equal the source byte for byte, and a refused one must equal all
    // zeros.
    if (c.membersCopied) expected = c.source;
    EXPECT_EQ(
        std::memcmp(reinterpret_cast<const char*>(&q) + offsetof(Ume_QuantizeParams_t, scaleOffsetEncoding),
                    reinterpret_cast<const char*>(&expected) + offsetof(Ume_QuantizeParams_t, scaleOffsetEncoding),
                    sizeof(Ume_BwAxisScaleOffset_t)),
        0);
  }
  // Spot checks of the copied members.
  OpPkgTensor bw{};
  deepCopyQuantizeParams(bw, cases[3].source);
  // The per-axis scale and offset arrays reach the record as the caller's own arrays, not as
  // copies.
  EXPECT_EQ(bw.quantizeParams.bwAxisScaleOffsetEncoding.scales, scales);
  EXPECT_EQ(bw.quantizeParams.bwAxisScaleOffsetEncoding.offsets, offsets);
  EXPECT_EQ(bw.quantizeParams.bwAxisScaleOffsetEncoding.numElements, 2u);
  OpPkgTensor axis{};
  deepCopyQuantizeParams(axis, cases[1].source);
  EXPECT_EQ(axis.quantizeParams.axisScaleOffsetEncoding.scaleOffset, pairs);
  EXPECT_EQ(axis.quantizeParams.axisScaleOffsetEncoding.axis, 3);
}

// A per-axis encoding reaches the package pointing at the same array the graph tensor reports
// through getApiTensor. The UFIXED_POINT_8 data type still becomes UINT_8.
TEST_F(OpPkgNodeTest, PerAxisArraysAreSharedWithTheGraphTensor) {
  Ume_ScaleOffset_t pairs[2] = {{0.5f, -3}, {0.25f, 7}};
  TensorSpec spec{"axis_q", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, {2}};
  Ume_Tensor_t record = makeRecord(spec);
  record.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  record.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  record.v1.quantizeParams.axisScaleOffsetEncoding = {0, 2, pairs};
  auto tensor = std::make_shared<CpuTensor>();
  // The tensor is initialised against the graph, but never added to its tensor table.
  ASSERT_EQ(tensor->initGraphTensor(record, h.graph), UME_SUCCESS);
  Ume_Tensor_t held = defaultTensorRecord();
  // Fills `held` with the tensor's API view, used below as the reference pointer.
  tensor->getApiTensor(held);

  OpPkgTensor seen{};
  ASSERT_EQ(deepCopyOpPkgTensor(tensor, seen), UME_SUCCESS);
  EXPECT_EQ(seen.dataType, UME_DATATYPE_UINT_8);
  const Ume_AxisScaleOffset_t& axis = seen.quantizeParams.axisScaleOffsetEncoding;
  EXPECT_EQ(axis.numScaleOffsets, 2u);
  EXPECT_EQ(axis.scaleOffset, held.v1.quantizeParams.axisScaleOffsetEncoding.scaleOffset);
  ASSERT_NE(axis.scaleOffset, nullptr);
  EXPECT_EQ(axis.scaleOffset[1].offset, 7);
  // The tensor was never added to the graph, so the test frees its data itself.
  tensor->freeData();

  OpPkgTensor untouched{};
  // A null tensor is refused with invalid-handle.
  EXPECT_EQ(deepCopyOpPkgTensor(nullptr, untouched), UME_GRAPH_ERROR_INVALID_HANDLE);
}

// The input tensor is built and added by hand so it can carry quantisation. The package sees
// UINT_8 with scale 0.5 and offset -10 carried over unchanged.
TEST_F(OpPkgNodeTest, UFixedPointInputReachesThePackageAsUint8WithScaleAndOffset) {
  TensorSpec spec{"q_in", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, {4}};
  Ume_Tensor_t record = makeRecord(spec);
  record.v1.quantizeParams.encodingDefinition = UME_DEFINITION_DEFINED;
  record.v1.quantizeParams.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  record.v1.quantizeParams.scaleOffsetEncoding = {0.5f, -10};
  auto tensor = std::make_shared<CpuTensor>();
  ASSERT_EQ(tensor->initGraphTensor(record, h.graph), UME_SUCCESS);
  // Added under the record's own id, which the op config then uses as the node's input.
  ASSERT_EQ(h.graph->addTensor(record.v1.id, tensor), UME_SUCCESS);
  const uint32_t out = h.appOutput("out", 4);
  OpConfigBuilder builder = op("AddOne", {record.v1.id}, {out});
  ASSERT_EQ(make(builder), UME_SUCCESS);
  const OpPkgTensor& seen = *node->packageNode()->inputTensors[0];
  EXPECT_EQ(seen.dataType, UME_DATATYPE_UINT_8);
  EXPECT_EQ(seen.quantizeParams.encodingDefinition, UME_DEFINITION_DEFINED);
  EXPECT_EQ(seen.quantizeParams.quantizationEncoding, UME_QUANTIZATION_ENCODING_SCALE_OFFSET);
  EXPECT_EQ(seen.quantizeParams.scaleOffsetEncoding.scale, 0.5f);
  EXPECT_EQ(seen.quantizeParams.scaleOffsetEncoding.offset, -10);
}

TEST_F(OpPkgNodeTest, CreationFailuresDropTheNode) {
  const uint32_t in = h.appInput("in", 4);
  const uint32_t out = h.appOutput("out", 4);
  // Float16 tensors are accepted by the graph. The node cannot convert them for the package, as
  // the data-type table above shows.
  const uint32_t half = h.addTensor({"half", UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_FLOAT_16, {4}});
  const uint32_t halfOut = h.addTensor({"half_out", UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_FLOAT_16, {4}});
  struct Case {
    const char* label;
    OpConfigBuilder builder;
    Ume_ErrorHandle_t status;
    int validateCalls;  // 0: the package was never asked
  };
  // The float16 cases count one validate call, then fail with a general error. An id missing from
  // the graph fails as an invalid op config before the package is asked at all.
  std::vector<Case> cases = {
      // The package accepts a 16-bit float op; the node cannot hand it one.
      {"float16 input", op("AddOne", {half}, {out}), UME_COMMON_ERROR_GENERAL, 1},
      {"float16 output", op("AddOne", {in}, {halfOut}), UME_COMMON_ERROR_GENERAL, 1},
      {"package rejects the type", op("NoSuchOp", {in}, {out}), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE, 1},
      {"package rejects the arity", op("AddOne", {in, in}, {out}), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE, 1},
      {"unregistered tensor", op("AddOne", {in}, {999999}), UME_GRAPH_ERROR_INVALID_OP_CONFIG, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Validate calls are counted as a difference, because each make in the loop adds to the same
    // counter.
    const int validateBefore = counters().validateCalls;
    util::Return<std::shared_ptr<IUmeNode>> made = makeOpPkgNode(c.builder.build(), package, h.graphHandle);
    EXPECT_EQ(made.status, c.status);
    EXPECT_FALSE(made.value);
    EXPECT_EQ(counters().validateCalls - validateBefore, c.validateCalls);
  }
  // No failed make ever created an implementation.
  EXPECT_EQ(counters().createCalls, 0);
}

// Scalar params reach the package as doubles with their names copied. The tensor param reaches it
// as a tensor record whose data is the static tensor's contents.
TEST_F(OpPkgNodeTest, ParamsReachThePackageAsRecords) {
  const uint32_t in = h.appInput("in", 2);
  const uint32_t out = h.appOutput("out", 2);
  float weights[2] = {4.0f, 5.0f};
  // A static tensor whose two weights become the tensor param's data.
  const uint32_t w = h.addTensor({"w", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {2}, weights, sizeof weights});
  struct Case {
    const char* name;
    Ume_Scalar_t scalar;
    double seen;
  };
  // 1e300 survives because a FLOAT_64 scalar is passed as a double unchanged.
  const Case scalars[] = {
      {"int32", scalarOf<int32_t>(UME_DATATYPE_INT_32, -3), -3.0},
      {"bool", scalarOf<uint8_t>(UME_DATATYPE_BOOL_8, 1), 1.0},
      {"double", scalarOf<double>(UME_DATATYPE_FLOAT_64, 1e300), 1e300},
  };
  OpConfigBuilder builder = op("Scale", {in}, {out});
  for (const Case& c : scalars) {
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.name = c.name;
    param.scalarParam = c.scalar;
    builder.params.push_back(param);
  }
  Ume_Param_t tensorParam{};
  tensorParam.paramType = UME_PARAMTYPE_TENSOR;
  tensorParam.name = "weights";
  tensorParam.tensorParam = idRecord(w);
  builder.params.push_back(tensorParam);
  ASSERT_EQ(make(builder), UME_SUCCESS);

  const UmeOpPackage_Node_t& record = *node->packageNode();
  // Three scalars plus one tensor param, kept in the order they were pushed.
  ASSERT_EQ(record.numOfParams, 4u);
  for (size_t i = 0; i < 3; ++i) {
    const OpPkgParam& p = *record.params[i];
    EXPECT_EQ(p.kind, OP_PKG_PARAM_SCALAR) << scalars[i].name;
    EXPECT_STREQ(p.name, scalars[i].name);
    EXPECT_NE(p.name, scalars[i].name);  // the node's own copy
    EXPECT_EQ(p.scalar, scalars[i].seen) << scalars[i].name;
  }
  const OpPkgParam& t = *record.params[3];
  EXPECT_EQ(t.kind, OP_PKG_PARAM_TENSOR);
  EXPECT_STREQ(t.name, "weights");
  ASSERT_NE(t.tensor, nullptr);
  EXPECT_EQ(t.tensor->dataType, UME_DATATYPE_FLOAT_32);
  ASSERT_NE(t.tensor->data, nullptr);
  // The second weight, 5.0f, read through the package's view of the data.
  EXPECT_EQ(static_cast<const float*>(t.tensor->data)[1], 5.0f);
}

// Two package nodes chained through a native tensor: in → AddOne → mid → Scale(factor -3) → out.
// Finalize creates one implementation per node, so 2. Each run calls both, so two runs give 4 run
// calls. For example, input 2 gives (2+1)·-3 = -9. Release must free both implementations.
TEST_F(OpPkgNodeTest, GraphRunsPackageNodesThroughNativeTensors) {
  const uint32_t in = h.appInput("in", 3);
  const uint32_t mid = h.nativeFloat("mid", 3);
  const uint32_t out = h.appOutput("out", 3);
  OpConfigBuilder first = op("AddOne", {in}, {mid});
  ASSERT_EQ(add(first), UME_SUCCESS);
  OpConfigBuilder second = op("Scale", {mid}, {out});
  Ume_Param_t factor{};
  factor.paramType = UME_PARAMTYPE_SCALAR;
  factor.name = "factor";
  factor.scalarParam = scalarOf<int32_t>(UME_DATATYPE_INT_32, -3);
  second.params.push_back(factor);
  ASSERT_EQ(add(second), UME_SUCCESS);
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  EXPECT_EQ(counters().createCalls, 2);

  for (const std::vector<float>& input : {std::vector<float>{1, 2, 3}, std::vector<float>{-1, 0.5f, 10}}) {
    Ume_ErrorHandle_t status = 0;
    const std::vector<float> output = run(in, input, out, &status);
    ASSERT_EQ(status, UME_SUCCESS);
    // Every element is checked against the two-step formula, with its index reported on a
    // mismatch.
    for (size_t i = 0; i < input.size(); ++i) EXPECT_EQ(output[i], (input[i] + 1.0f) * -3.0f) << i;
  }
  EXPECT_EQ(counters().runCalls, 4);
  ASSERT_EQ(h.graph->release(), UME_SUCCESS);
  EXPECT_EQ(counters().liveImpls, 0);
  EXPECT_EQ(counters().freeCalls, 2);
  EXPECT_EQ(counters().freeWithForeignPointer, 0);
}

// The output's data block is swapped between executes. The package's output record must point at
// the block that is current at each execute, not at the one it saw when prepared.
TEST_F(OpPkgNodeTest, EveryExecuteShowsThePackageTheCurrentOutputMemory) {
  float inputData[2] = {1.5f, -2.0f};
  const uint32_t in =
      h.addTensor({"in", UME_TENSOR_TYPE_STATIC, UME_DATATYPE_FLOAT_32, {2}, inputData, sizeof inputData});
  const uint32_t out = h.nativeFloat("out", 2);
  OpConfigBuilder builder = op("AddOne", {in}, {out});
  ASSERT_EQ(make(builder), UME_SUCCESS);
  // Prepared directly, so the implementation exists without finalizing the graph.
  ASSERT_EQ(node->prepare(), UME_SUCCESS);
  std::shared_ptr<CpuTensor> output = h.graph->getTensor(out);
  float first[2] = {};
  float second[2] = {};
  for (float* block : {first, second}) {
    // The data pointer is cleared before each set, so each pass gives the tensor a new block.
    output->clearDataPointer();
    ASSERT_EQ(output->setDataPointer(block), UME_SUCCESS);
    ASSERT_EQ(node->execute(), UME_SUCCESS);
    EXPECT_EQ(node->packageNode()->outputTensors[0]->data, block);
    EXPECT_EQ(block[0], inputData[0] + 1.0f);
    EXPECT_EQ(block[1], inputData[1] + 1.0f);
  }
}

// Execute before prepare returns not-finalized. No implementation is created and the package's run
// is never called.
TEST_F(OpPkgNodeTest, ExecuteBeforePrepareIsRefusedWithoutCallingThePackage) {
  const uint32_t in = h.appInput("in", 2);
  const uint32_t out = h.appOutput("out", 2);
  OpConfigBuilder builder = op("AddOne", {in}, {out});
  ASSERT_EQ(make(builder), UME_SUCCESS);
  EXPECT_EQ(node->execute(), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  EXPECT_EQ(counters().createCalls, 0);
  EXPECT_EQ(counters().runCalls, 0);
}

// When the package's implementation fails (int32), the node callback does not run and the input's
// consumer count is not decremented: it stays at 2. On success (float32), the callback runs once
// and the count drops from 2 to 1.
TEST_F(OpPkgNodeTest, FailingImplementationStopsCallbackAndConsumerRelease) {
  int callbacks = 0;
  useNodeCallback(&callbacks);
  struct Case {
    const char* label;
    Ume_DataType_t dataType;  // the package computes float32 only
    Ume_ErrorHandle_t status;
    int callbacks;
    int32_t consumersLeft;
  };
  const Case cases[] = {
      {"int32: implementation fails", UME_DATATYPE_INT_32, UME_COMMON_ERROR_GENERAL, 0, 2},
      {"float32: implementation runs", UME_DATATYPE_FLOAT_32, UME_SUCCESS, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The data type in the suffix keeps tensor names apart across the two cases in one graph.
    const std::string suffix = std::to_string(c.dataType);
    int32_t inputData[2] = {1, 2};
    const uint32_t in = h.addTensor(
        {"in" + suffix, UME_TENSOR_TYPE_STATIC, c.dataType, {2}, inputData, static_cast<uint32_t>(sizeof inputData)});
    const uint32_t out = h.addTensor({"out" + suffix, UME_TENSOR_TYPE_NATIVE, c.dataType, {2}});
    OpConfigBuilder builder = op("AddOne", {in}, {out});
    ASSERT_EQ(make(builder), UME_SUCCESS);
    ASSERT_EQ(node->prepare(), UME_SUCCESS);
    std::shared_ptr<CpuTensor> input = h.graph->getTensor(in);
    // Set to 2, so one consumer release shows as 1.
    input->setConsumerCount(2);
    // The output takes a block of its own, as its producer would at execute.
    int32_t outputData[2] = {};
    h.graph->getTensor(out)->setDataPointer(outputData);
    callbacks = 0;
    EXPECT_EQ(node->execute(), c.status);
    EXPECT_EQ(callbacks, c.callbacks);
    EXPECT_EQ(input->getConsumerCount(), c.consumersLeft);
    // Releasing each case's node frees its implementation before the next case makes a new one.
    node->release();
  }
}

// A second finalize creates a new implementation and frees the old one. That gives two creates,
// one free and one live implementation, and the node holds only one.
TEST_F(OpPkgNodeTest, SecondFinalizeKeepsOneImplementation) {
  const uint32_t in = h.appInput("in", 2);
  const uint32_t out = h.appOutput("out", 2);
  OpConfigBuilder builder = op("AddOne", {in}, {out});
  ASSERT_EQ(add(builder), UME_SUCCESS);
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  EXPECT_EQ(counters().createCalls, 2);
  EXPECT_EQ(counters().liveImpls, 1);
  EXPECT_EQ(counters().freeCalls, 1);
  EXPECT_EQ(counters().freeWithForeignPointer, 0);
  EXPECT_EQ(node->opImplCount(), 1u);

  Ume_ErrorHandle_t status = 0;
  EXPECT_EQ(run(in, {1, 2}, out, &status), (std::vector<float>{2, 3}));
  EXPECT_EQ(status, UME_SUCCESS);
  // Only one run call, because the node kept one implementation.
  EXPECT_EQ(counters().runCalls, 1);  // one implementation ran, not two
}

// Release gives the package back the pointer it created, frees it once, and a second release frees
// nothing. Afterwards execute returns not-finalized and the package record lists no inputs.
TEST_F(OpPkgNodeTest, FreeOpImplGetsThePointerCreateOpImplHandedOut) {
  const uint32_t in = h.appInput("in", 2);
  const uint32_t out = h.appOutput("out", 2);
  OpConfigBuilder builder = op("AddOne", {in}, {out});
  ASSERT_EQ(make(builder), UME_SUCCESS);
  ASSERT_EQ(node->prepare(), UME_SUCCESS);
  EXPECT_EQ(counters().liveImpls, 1);
  EXPECT_EQ(node->release(), UME_SUCCESS);
  EXPECT_EQ(counters().freeCalls, 1);
  EXPECT_EQ(counters().freeWithForeignPointer, 0);
  EXPECT_EQ(counters().liveImpls, 0);
  // Release runs once: a second call frees nothing again.
  EXPECT_EQ(node->release(), UME_SUCCESS);
  EXPECT_EQ(counters().freeCalls, 1);
  // A released node has nothing to run and shows the package no records.
  EXPECT_EQ(node->execute(), UME_GRAPH_ERROR_GRAPH_NOT_FINALIZED);
  EXPECT_EQ(node->packageNode()->numOfInputs, 0u);
  EXPECT_EQ(node->packageNode()->inputTensors, nullptr);
}

// Dropping the fixture's reference without calling release still frees the implementation once,
// with the pointer the package handed out.
TEST_F(OpPkgNodeTest, NodeDroppedWithoutReleaseFreesItsImplementation) {
  const uint32_t in = h.appInput("in", 2);
  const uint32_t out = h.appOutput("out", 2);
  OpConfigBuilder builder = op("Scale", {in}, {out});
  Ume_Param_t factor{};
  factor.paramType = UME_PARAMTYPE_SCALAR;
  factor.name = "factor";
  factor.scalarParam = scalarOf<float>(UME_DATATYPE_FLOAT_32, 2.0f);
  builder.params.push_back(factor);
  ASSERT_EQ(make(builder), UME_SUCCESS);
  ASSERT_EQ(node->prepare(), UME_SUCCESS);
  EXPECT_EQ(counters().liveImpls, 1);
  // Its records (tensors, the param and its name, the op-config arrays) go
  // with it; the sanitizer build reports any that would leak.
  node.reset();
  EXPECT_EQ(counters().liveImpls, 0);
  EXPECT_EQ(counters().freeCalls, 1);
  EXPECT_EQ(counters().freeWithForeignPointer, 0);
}

}  // namespace
}  // namespace ume::cpu::test

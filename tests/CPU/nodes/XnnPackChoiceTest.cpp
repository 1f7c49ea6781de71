// The XNNPACK-or-kernel choice of the nine op types with two node classes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CPU/nodes/ActivationNodes.hpp"
#include "CPU/nodes/XnnPackChoice.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/NodeLayerDoubles.hpp"
#include "common/DataTypeNames.hpp"

namespace ume::cpu::test {
namespace {

// Short names for the two expected outcomes, so each case row ends in a single letter: X for the
// XNNPACK-backed node and A for the kernel class.
constexpr NodeChoice X = NodeChoice::XnnPack;
constexpr NodeChoice A = NodeChoice::Adapter;

// One input or output tensor of a case. Quantization starts undefined, so float and int32 operands
// carry no scale unless quantized() or perAxis() sets one.
struct Operand {
  Ume_TensorType_t type;
  Ume_DataType_t dataType;
  std::vector<uint32_t> dims;
  Ume_QuantizeParams_t quant{UME_DEFINITION_UNDEFINED, UME_QUANTIZATION_ENCODING_UNDEFINED, {}};
};

// One op parameter. When tensor is false only dataType and word matter; when true only values
// does, stored as a static UINT_32 tensor.
struct Param {
  std::string name;
  bool tensor = false;
  Ume_DataType_t dataType = UME_DATATYPE_UINT_32;
  uint32_t word = 0;             // scalar value bits
  std::vector<uint32_t> values;  // tensor elements
};

// The raw word goes into the scalar's uint32 field unchanged, so the chooser must interpret it by
// dataType. The ScalarConversions test pins that interpretation.
Param scalar(std::string name, Ume_DataType_t type, uint32_t word) { return {std::move(name), false, type, word, {}}; }
// Copies the float's bit pattern into the word, so the scalar reads back as exactly this float
// when typed FLOAT_32.
Param floatScalar(std::string name, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return scalar(std::move(name), UME_DATATYPE_FLOAT_32, bits);
}
// Builds a UINT_32 tensor parameter of any length. The pool and softmax cases also use it with one
// or two elements to test short or ignored tensors.
Param pair(std::string name, std::vector<uint32_t> values) {
  return {std::move(name), true, UME_DATATYPE_UINT_32, 0, std::move(values)};
}

// Static operands get zero-filled data in decide(), which the choosers treat as available when the
// node is created.
Operand staticT(Ume_DataType_t type, std::vector<uint32_t> dims) {
  return {UME_TENSOR_TYPE_STATIC, type, std::move(dims)};
}
// Native operands get no data pointer, so they stand for values known only at run time.
Operand nativeT(Ume_DataType_t type, std::vector<uint32_t> dims) {
  return {UME_TENSOR_TYPE_NATIVE, type, std::move(dims)};
}
// Takes the operand by value and returns a copy with one scale and zero point. This lets the cases
// derive new quantizations from shared constants without changing them.
Operand quantized(Operand operand, float scale, int32_t offset) {
  operand.quant.encodingDefinition = UME_DEFINITION_DEFINED;
  operand.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_SCALE_OFFSET;
  operand.quant.scaleOffsetEncoding = {scale, offset};
  return operand;
}
// One scale per element of axis 0, which holds at most 4.
Operand perAxis(Operand operand) {
  // Static so the pointer stored in the encoding stays valid after this returns. The scales differ
  // along the axis, so the result never counts as a single weight scale.
  static Ume_ScaleOffset_t scales[4] = {{0.5f, 0}, {0.5f, 0}, {0.25f, 0}, {0.25f, 0}};
  operand.quant.encodingDefinition = UME_DEFINITION_DEFINED;
  operand.quant.quantizationEncoding = UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET;
  // Axis 0 with one scale per element of dimension 0. at() throws on a rank-0 operand.
  operand.quant.axisScaleOffsetEncoding = {0, operand.dims.at(0), scales};
  return operand;
}

using Decision = NodeChoice (*)(const Ume_OpConfig_t&, Ume_GraphHandle_t);

// outputs comes last with an empty default, so cases whose chooser needs no output can leave it
// out.
struct ChoiceCase {
  const char* label;
  Decision decide;
  std::vector<Operand> inputs;
  std::vector<Param> params;
  NodeChoice expected;
  std::vector<Operand> outputs = {};
};

// Each case gets a fresh GraphHarness, so tensor ids and names from one case never reach another.
// The built config and the graph handle are passed straight to the case's chooser.
NodeChoice decide(const ChoiceCase& c) {
  GraphHarness harness;
  // Each buffer is a separate heap block, so growing the outer vector moves the inner vectors
  // without moving their data, and pointers already given to the graph stay valid.
  std::vector<std::vector<uint8_t>> storage;
  std::vector<std::string> names;
  names.reserve(c.inputs.size() + c.params.size());
  OpConfigBuilder builder;
  builder.name = "op";
  builder.type = "any";
  // This reservation covers every name the function can append (operands plus tensor parameters),
  // so the vector never reallocates while earlier entries are in use.
  names.reserve(c.inputs.size() + c.outputs.size() + c.params.size());
  auto addOperand = [&](const Operand& operand, std::vector<Ume_Tensor_t>& records) {
    // Names number across all tensors in order. Two inputs and one output become t0, t1 and t2,
    // and a following tensor parameter becomes param3.
    names.push_back("t" + std::to_string(names.size()));
    uint64_t elements = 1;
    for (uint32_t d : operand.dims) elements *= d;
    // Four bytes per element plus four spare, all zero. Weights of dims {4,1,1,4} get 16 × 4 + 4 =
    // 68 bytes, and a rank-0 operand still gets a non-empty buffer.
    storage.emplace_back(elements * 4 + 4, 0);
    TensorSpec spec{names.back(), operand.type, operand.dataType, operand.dims};
    // Only static operands carry data. Native and application tensors are registered with shape
    // and type alone.
    if (operand.type == UME_TENSOR_TYPE_STATIC) {
      spec.data = storage.back().data();
      spec.dataSize = static_cast<uint32_t>(storage.back().size());
    }
    Ume_Tensor_t record = makeRecord(spec);
    // The case's quantization replaces whatever makeRecord filled in, so undefined quantization is
    // set explicitly too.
    record.v1.quantizeParams = operand.quant;
    const uint32_t id = addRecordTensor(harness, record);
    // EXPECT rather than ASSERT, so the chooser still runs and the failure message names the
    // tensor.
    EXPECT_NE(id, UINT32_MAX) << names.back();
    // The op config refers to the tensor by id alone. The chooser reads its type, shape and
    // quantization back through the graph handle.
    records.push_back(idRecord(id));
  };
  for (const Operand& operand : c.inputs) addOperand(operand, builder.inputs);
  for (const Operand& operand : c.outputs) addOperand(operand, builder.outputs);
  for (const Param& p : c.params) {
    Ume_Param_t param{};
    // The pointer stays valid because the case, and so p.name, outlives this call.
    param.name = p.name.c_str();
    if (!p.tensor) {
      param.paramType = UME_PARAMTYPE_SCALAR;
      param.scalarParam.dataType = p.dataType;
      param.scalarParam.uint32Value = p.word;
    } else {
      names.push_back("param" + std::to_string(names.size()));
      // The copy fills values.size() × 4 bytes; the four spare bytes keep the buffer non-empty
      // when values is empty.
      storage.emplace_back(p.values.size() * 4 + 4, 0);
      std::memcpy(storage.back().data(), p.values.data(), p.values.size() * 4);
      TensorSpec spec{names.back(),          UME_TENSOR_TYPE_STATIC,
                      UME_DATATYPE_UINT_32,  {static_cast<uint32_t>(p.values.size())},
                      storage.back().data(), static_cast<uint32_t>(p.values.size() * 4)};
      // Added without a quantization record, since these parameters are plain UINT_32 tensors.
      const uint32_t id = harness.addTensor(spec);
      EXPECT_NE(id, UINT32_MAX) << names.back();
      param.paramType = UME_PARAMTYPE_TENSOR;
      param.tensorParam = idRecord(id);
      // The id-only record does not carry the tensor type, so the parameter is marked static here.
      param.tensorParam.v1.type = UME_TENSOR_TYPE_STATIC;
    }
    builder.params.push_back(param);
  }
  // The harness, storage and names are still alive while the chooser runs and are released only
  // after it returns.
  return c.decide(builder.build(), harness.graphHandle);
}

// SCOPED_TRACE adds the label to any failure, and EXPECT_EQ lets every case run even after one
// fails.
void runCases(const std::vector<ChoiceCase>& cases) {
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decide(c), c.expected);
  }
}

// XNNPACK packs weights and bias at creation, in the input's data type
// and with one weight scale; anything else goes to the kernel class.
TEST(XnnPackChoice, WeightedConvolution) {
  // Input, weight and output scales are all 0.5, so the requantization scale is 0.5 × 0.5 / 0.5 =
  // 0.5, well inside XNNPACK's range.
  const Operand inQ = quantized(nativeT(UQ8, {1, 4, 4, 4}), 0.5f, 0);
  const Operand inF = nativeT(F32, {1, 4, 4, 4});
  const Operand wQ = quantized(staticT(UQ8, {4, 1, 1, 4}), 0.5f, 0);
  const Operand outQ = quantized(nativeT(UQ8, {1, 4, 4, 4}), 0.5f, 0);
  // The scale cases vary only the output scale. An output scale of 2^30 gives 0.25 / 2^30 = 2^-32,
  // which is accepted. An output scale of 1e30 gives about 2.5e-31, below 2^-32, so the kernel is
  // chosen. An output scale of 2^-10 gives 0.25 / 2^-10 = 256, the excluded upper bound, so the
  // kernel is chosen too.
  runCases({
      {"static float weights", chooseWeightedConvolution, {inF, staticT(F32, {4, 1, 1, 4})}, {}, X},
      {"static u8 weights", chooseWeightedConvolution, {inQ, wQ}, {}, X, {outQ}},
      {"static bias", chooseWeightedConvolution, {inQ, wQ, staticT(I32, {4})}, {}, X, {outQ}},
      // XNNPACK represents input x weights / output scales in [2^-32, 256)
      // only (below it, its creation asserts): the kernel saturates them.
      {"u8 requantization scale of 2^-32",
       chooseWeightedConvolution,
       {inQ, wQ},
       {},
       X,
       {quantized(outQ, 0x1.0p30f, 0)}},
      {"u8 requantization scale below 2^-32", chooseWeightedConvolution, {inQ, wQ}, {}, A, {quantized(outQ, 1e30f, 0)}},
      {"u8 requantization scale of 256", chooseWeightedConvolution, {inQ, wQ}, {}, A, {quantized(outQ, 0x1.0p-10f, 0)}},
      // XNNPACK refuses subnormal scales; the kernels take them.
      {"u8 subnormal input scale",
       chooseWeightedConvolution,
       {quantized(inQ, 1e-39f, 0), wQ},
       {},
       A,
       {quantized(outQ, 1e-39f, 0)}},
      {"u8 subnormal weight scale",
       chooseWeightedConvolution,
       {inQ, quantized(wQ, 1e-39f, 0)},
       {},
       A,
       {quantized(outQ, 1e-39f, 0)}},
      {"u8 without an output", chooseWeightedConvolution, {inQ, wQ}, {}, A},
      {"native bias has no data at creation", chooseWeightedConvolution, {inQ, wQ, nativeT(I32, {4})}, {}, A},
      {"u8 weights on float input", chooseWeightedConvolution, {inF, wQ}, {}, A},
      {"per-axis u8 weights", chooseWeightedConvolution, {inQ, perAxis(wQ)}, {}, A},
      {"static s8 weights", chooseWeightedConvolution, {nativeT(SQ8, {1, 4, 4, 4}), staticT(SQ8, {4, 1, 1, 4})}, {}, A},
      {"static int32 weights",
       chooseWeightedConvolution,
       {nativeT(I32, {1, 4, 4, 4}), staticT(I32, {4, 1, 1, 4})},
       {},
       A},
      {"native weights", chooseWeightedConvolution, {inF, nativeT(F32, {4, 1, 1, 4})}, {}, A},
      {"no weights input", chooseWeightedConvolution, {inQ}, {}, A},
  });
}

TEST(XnnPackChoice, FullyConnectedNeedsStaticWeightsOfTheInputType) {
  const Operand in = nativeT(F32, {1, 4});
  // The same requantization rule as convolution: 0.5 × 0.5 / 0.5 = 0.5 keeps XNNPACK, while an
  // output scale of 1e30 drives it far below 2^-32. Application-written weights count as
  // non-static, like native ones.
  runCases({
      {"static float", chooseFullyConnected, {in, staticT(F32, {2, 4})}, {}, X},
      {"static u8",
       chooseFullyConnected,
       {quantized(nativeT(UQ8, {1, 4}), 0.5f, 0), quantized(staticT(UQ8, {2, 4}), 0.5f, 0)},
       {},
       X,
       {quantized(nativeT(UQ8, {1, 2}), 0.5f, 0)}},
      {"u8 requantization XNNPACK cannot represent",
       chooseFullyConnected,
       {quantized(nativeT(UQ8, {1, 4}), 0.5f, 0), quantized(staticT(UQ8, {2, 4}), 0.5f, 0)},
       {},
       A,
       {quantized(nativeT(UQ8, {1, 2}), 1e30f, 0)}},
      {"u8 subnormal scales",
       chooseFullyConnected,
       {quantized(nativeT(UQ8, {1, 4}), 1e-39f, 0), quantized(staticT(UQ8, {2, 4}), 0.5f, 0)},
       {},
       A,
       {quantized(nativeT(UQ8, {1, 2}), 1e-39f, 0)}},
      {"static s8", chooseFullyConnected, {in, staticT(SQ8, {2, 4})}, {}, A},
      {"per-axis u8", chooseFullyConnected, {nativeT(UQ8, {1, 4}), perAxis(staticT(UQ8, {2, 4}))}, {}, A},
      {"native bias", chooseFullyConnected, {in, staticT(F32, {2, 4}), nativeT(F32, {2})}, {}, A},
      {"application weights", chooseFullyConnected, {in, {UME_TENSOR_TYPE_APP_WRITE, F32, {2, 4}}}, {}, A},
      {"no weights input", chooseFullyConnected, {in}, {}, A},
  });
}

// XNNPACK's 8-bit clamp copies values: the output must share the input's
// scale and zero point.
TEST(XnnPackChoice, Activations) {
  // A zero point of -128 with scale 0.1. The u8 cases change only the output's scale or zero point
  // to show that either difference alone sends the op to the kernel.
  const Operand q = quantized(nativeT(UQ8, {4}), 0.1f, -128);
  // Equal float bounds of 0.5 go to the kernel, while 0.5 and 0.75 stay with XNNPACK. Without an
  // input or an output the choice is always the kernel.
  runCases({
      {"float", chooseActivation, {nativeT(F32, {4})}, {}, X, {nativeT(F32, {4})}},
      {"u8 on the same quantization", chooseActivation, {q}, {}, X, {q}},
      {"u8 onto another scale", chooseActivation, {q}, {}, A, {quantized(nativeT(UQ8, {4}), 0.2f, -128)}},
      {"u8 onto another zero point", chooseActivation, {q}, {}, A, {quantized(nativeT(UQ8, {4}), 0.1f, -100)}},
      {"u8 into float", chooseActivation, {q}, {}, A, {nativeT(F32, {4})}},
      {"int32", chooseActivation, {nativeT(I32, {4})}, {}, A, {nativeT(I32, {4})}},
      // XNNPACK's clamp wants the lower bound below the upper one.
      {"float bounds that meet",
       chooseActivation,
       {nativeT(F32, {4})},
       {floatScalar("min_value", 0.5f), floatScalar("max_value", 0.5f)},
       A,
       {nativeT(F32, {4})}},
      {"float bounds apart",
       chooseActivation,
       {nativeT(F32, {4})},
       {floatScalar("min_value", 0.5f), floatScalar("max_value", 0.75f)},
       X,
       {nativeT(F32, {4})}},
      {"no output", chooseActivation, {nativeT(F32, {4})}, {}, A},
      {"no input", chooseActivation, {}, {}, A},
  });
}

TEST(XnnPackChoice, ElementWiseAddNeedsEqualShapesAndTypes) {
  // Shapes must match exactly, with no broadcasting: [1,4] with [4] goes to the kernel even though
  // the two broadcast. Int32 pairs go to the kernel as well.
  runCases({
      {"equal float [2,3]", chooseElementWiseAdd, {nativeT(F32, {2, 3}), nativeT(F32, {2, 3})}, {}, X},
      {"equal u8", chooseElementWiseAdd, {nativeT(UQ8, {2, 3}), nativeT(UQ8, {2, 3})}, {}, X},
      {"input 1 of another type", chooseElementWiseAdd, {nativeT(UQ8, {2, 3}), nativeT(I32, {2, 3})}, {}, A},
      {"[2,3] with [2,1]", chooseElementWiseAdd, {nativeT(F32, {2, 3}), nativeT(F32, {2, 1})}, {}, A},
      {"[1,4] with [4]", chooseElementWiseAdd, {nativeT(F32, {1, 4}), nativeT(F32, {4})}, {}, A},
      {"equal int32", chooseElementWiseAdd, {nativeT(I32, {2, 3}), nativeT(I32, {2, 3})}, {}, A},
      {"one input", chooseElementWiseAdd, {nativeT(F32, {2, 3})}, {}, A},
      // XNNPACK's add takes at most six dimensions.
      {"equal float of rank 6",
       chooseElementWiseAdd,
       {nativeT(F32, {1, 1, 1, 1, 2, 3}), nativeT(F32, {1, 1, 1, 1, 2, 3})},
       {},
       X},
      {"equal float of rank 7",
       chooseElementWiseAdd,
       {nativeT(F32, {1, 1, 1, 1, 1, 1, 3}), nativeT(F32, {1, 1, 1, 1, 1, 1, 3})},
       {},
       A},
  });
}

// XNNPACK's 8-bit add rescales each input scale / output scale only in
// [2^-10, 2^8).
TEST(XnnPackChoice, Uint8AddRescalesXnnPackTakes) {
  // Output scale 0.5. The lambda scales each input to ratio × 0.5, so each input-to-output scale
  // ratio equals the ratio passed.
  const Operand out = quantized(nativeT(UQ8, {2, 3}), 0.5f, -128);
  // The inputs keep different zero points (-128 and -100) in every row, so only the scale ratios
  // decide.
  const auto add = [&](const char* label, float ratioA, float ratioB, NodeChoice expected) {
    return ChoiceCase{
        label,
        chooseElementWiseAdd,
        {quantized(nativeT(UQ8, {2, 3}), ratioA * 0.5f, -128), quantized(nativeT(UQ8, {2, 3}), ratioB * 0.5f, -100)},
        {},
        expected,
        {out}};
  };
  // The bounds traced: 2^-10 is accepted and 2^-11 is not, 255 is accepted and 256 is not, and
  // 4096 lies far above the range.
  runCases({
      add("both 1", 1.0f, 1.0f, X),
      add("input 0 at 2^-10", 0x1.0p-10f, 1.0f, X),
      add("input 0 below 2^-10", 0x1.0p-11f, 1.0f, A),
      add("input 1 just below 2^8", 1.0f, 255.0f, X),
      add("input 1 at 2^8", 1.0f, 256.0f, A),
      add("input 0 far above", 4096.0f, 1.0f, A),
      {"every scale subnormal",
       chooseElementWiseAdd,
       {quantized(nativeT(UQ8, {2, 3}), 1e-39f, 0), quantized(nativeT(UQ8, {2, 3}), 1e-39f, 0)},
       {},
       A,
       {quantized(nativeT(UQ8, {2, 3}), 1e-39f, 0)}},
  });
}

TEST(XnnPackChoice, AveragePool) {
  const Operand f = nativeT(F32, {1, 4, 4, 8});
  const Operand q = nativeT(UQ8, {1, 4, 4, 8});
  const Param filter2 = pair("filter_size", {2, 2});
  const Param stride2 = pair("stride", {2, 2});
  const Param padTrue = scalar("count_pad_for_edges", UME_DATATYPE_BOOL_8, 1);
  // The count_pad_for_edges flag splits by type: float stays with XNNPACK only without the flag,
  // and u8 only with it. A tensor-valued flag is ignored, an int32 0 reads as false, and a float
  // 0.5 reads as true. A 1x1 or empty filter, a stride wider than the filter on either axis, a
  // one-element filter or stride, a missing filter and a missing input all go to the kernel. A
  // rejected filter_size seen first is not undone by a later 2x2 one.
  runCases({
      {"float 2x2/2, no flag", choosePoolAvg2d, {f}, {filter2, stride2}, X},
      {"float with flag", choosePoolAvg2d, {f}, {filter2, stride2, padTrue}, A},
      {"u8 with flag", choosePoolAvg2d, {q}, {filter2, stride2, padTrue}, X},
      {"u8 without flag", choosePoolAvg2d, {q}, {filter2, stride2}, A},
      {"flag as tensor is ignored", choosePoolAvg2d, {f}, {filter2, stride2, pair("count_pad_for_edges", {1, 1})}, X},
      {"flag false as int32", choosePoolAvg2d, {f}, {filter2, stride2, scalar("count_pad_for_edges", I32, 0)}, X},
      {"flag as float 0.5", choosePoolAvg2d, {q}, {filter2, stride2, floatScalar("count_pad_for_edges", 0.5f)}, X},
      {"1x1 filter", choosePoolAvg2d, {f}, {pair("filter_size", {1, 1}), pair("stride", {1, 1})}, A},
      {"empty filter", choosePoolAvg2d, {f}, {pair("filter_size", {0, 3}), pair("stride", {0, 0})}, A},
      {"1x1 met earlier stays", choosePoolAvg2d, {f}, {pair("filter_size", {1, 1}), filter2, stride2}, A},
      {"stride 3 under 2x2", choosePoolAvg2d, {f}, {filter2, pair("stride", {3, 3})}, A},
      {"stride wider only", choosePoolAvg2d, {f}, {filter2, pair("stride", {2, 3})}, A},
      {"filter as scalar is ignored", choosePoolAvg2d, {f}, {scalar("filter_size", I32, 1), filter2, stride2}, X},
      {"short filter", choosePoolAvg2d, {f}, {pair("filter_size", {2}), stride2}, A},
      {"short stride", choosePoolAvg2d, {f}, {filter2, pair("stride", {2})}, A},
      {"no filter", choosePoolAvg2d, {f}, {stride2}, A},
      {"no input", choosePoolAvg2d, {}, {filter2, stride2}, A},
  });
}

// XNNPACK creates its 8-bit average pooling only for normal scales, an
// input-to-output scale ratio in [2^-8, 2^8), a window of fewer than 2^24
// cells and an output scale whose product with the cell count is finite.
TEST(XnnPackChoice, EightBitAveragePoolTakesTheScalesAndWindowsXnnPackCreates) {
  // Every input and output here uses zero point -128, so only the scales and the window size vary.
  const std::vector<uint32_t> dims = {1, 4, 4, 8};
  auto u8 = [&](float scale) { return quantized(nativeT(UQ8, dims), scale, -128); };
  const Param filter2 = pair("filter_size", {2, 2});
  const Param stride2 = pair("stride", {2, 2});
  const Param padTrue = scalar("count_pad_for_edges", UME_DATATYPE_BOOL_8, 1);
  // A 4096 × 4096 input lets a single window span up to 2^24 cells.
  const std::vector<uint32_t> large = {1, 4096, 4096, 1};
  const Operand largeIn = quantized(nativeT(UQ8, large), 0.5f, -128);
  const Operand largeOut = quantized(nativeT(UQ8, {1, 1, 1, 1}), 0.5f, -128);
  const Operand narrowOut = quantized(nativeT(UQ8, {1, 1, 2, 1}), 0.5f, -128);
  // The ratio is input scale / output scale. Input 1.0 over output 256 gives 2^-8, which is
  // accepted, and over 257 it falls just below. For overflow, an output scale of 2e38 times 4
  // cells is 8e38, past FLT_MAX, while 8e37 × 4 = 3.2e38 is still finite. The ratio of about
  // 147600 is 240.6 / 0.00163.
  runCases({
      {"ratio 1", choosePoolAvg2d, {u8(0.5f)}, {filter2, stride2, padTrue}, X, {u8(0.5f)}},
      {"ratio 2^-8", choosePoolAvg2d, {u8(1.0f)}, {filter2, stride2, padTrue}, X, {u8(256.0f)}},
      {"ratio under 2^-8", choosePoolAvg2d, {u8(1.0f)}, {filter2, stride2, padTrue}, A, {u8(257.0f)}},
      // From a ratio of 1.5 the kernel's average, rounded to the input's
      // steps before rescaling, and XNNPACK's part by more than one step.
      {"ratio just under 1.5", choosePoolAvg2d, {u8(1.49f)}, {filter2, stride2, padTrue}, X, {u8(1.0f)}},
      {"ratio 1.5", choosePoolAvg2d, {u8(1.5f)}, {filter2, stride2, padTrue}, A, {u8(1.0f)}},
      {"ratio just under 2^8", choosePoolAvg2d, {u8(255.0f)}, {filter2, stride2, padTrue}, A, {u8(1.0f)}},
      {"ratio 2^8", choosePoolAvg2d, {u8(256.0f)}, {filter2, stride2, padTrue}, A, {u8(1.0f)}},
      {"ratio about 147600", choosePoolAvg2d, {u8(240.6f)}, {filter2, stride2, padTrue}, A, {u8(0.00163f)}},
      {"smallest normal scales", choosePoolAvg2d, {u8(FLT_MIN)}, {filter2, stride2, padTrue}, X, {u8(FLT_MIN)}},
      {"subnormal input scale", choosePoolAvg2d, {u8(FLT_MIN / 2)}, {filter2, stride2, padTrue}, A, {u8(FLT_MIN)}},
      {"subnormal output scale", choosePoolAvg2d, {u8(FLT_MIN)}, {filter2, stride2, padTrue}, A, {u8(FLT_MIN / 2)}},
      {"output scale x 4 cells overflows", choosePoolAvg2d, {u8(3e38f)}, {filter2, stride2, padTrue}, A, {u8(2e38f)}},
      {"output scale x 4 cells finite", choosePoolAvg2d, {u8(1e38f)}, {filter2, stride2, padTrue}, X, {u8(8e37f)}},
      {"window of 2^24 cells",
       choosePoolAvg2d,
       {largeIn},
       {pair("filter_size", {4096, 4096}), stride2, padTrue},
       A,
       {largeOut}},
      {"window of 2^24 - 4096 cells",
       choosePoolAvg2d,
       {largeIn},
       {pair("filter_size", {4096, 4095}), stride2, padTrue},
       X,
       {narrowOut}},
  });
}

TEST(XnnPackChoice, MaxPool) {
  const Param filter3 = pair("filter_size", {3, 3});
  const Param stride2 = pair("stride", {2, 2});
  const Operand f = nativeT(F32, {1, 8, 8, 8});
  const Operand q = quantized(nativeT(UQ8, {1, 8, 8, 8}), 0.5f, -3);
  // Only 8-channel float and same-quantization u8 inputs keep XNNPACK here. Six channels, int32, a
  // rank-0 input, a 1x1 or one-element filter and a stride wider than the filter all go to the
  // kernel.
  runCases({
      {"8 channels 3x3/2 float", choosePoolMax2d, {f}, {filter3, stride2}, X, {f}},
      {"u8 on the same quantization", choosePoolMax2d, {q}, {filter3, stride2}, X, {q}},
      {"u8 onto another quantization",
       choosePoolMax2d,
       {q},
       {filter3, stride2},
       A,
       {quantized(nativeT(UQ8, {1, 4, 4, 8}), 0.25f, -3)}},
      {"8 channels int32",
       choosePoolMax2d,
       {nativeT(I32, {1, 8, 8, 8})},
       {filter3, stride2},
       A,
       {nativeT(I32, {1, 4, 4, 8})}},
      {"6 channels", choosePoolMax2d, {nativeT(F32, {1, 8, 8, 6})}, {filter3, stride2}, A, {f}},
      {"1x1 filter", choosePoolMax2d, {f}, {pair("filter_size", {1, 1}), stride2}, A, {f}},
      {"stride 3 under 2x2", choosePoolMax2d, {f}, {pair("filter_size", {2, 2}), pair("stride", {3, 3})}, A, {f}},
      {"rank 0 input", choosePoolMax2d, {nativeT(F32, {})}, {filter3, stride2}, A, {f}},
      {"short filter", choosePoolMax2d, {f}, {pair("filter_size", {3}), stride2}, A, {f}},
  });
}

// A window that holds no input cell (pads as large as the window, or a
// window that rounding up adds past the input) takes the kernel, which
// defines its answer; every other geometry, also rounded up, keeps XNNPACK.
TEST(XnnPackChoice, PoolWindowsWithoutInputTakeTheKernel) {
  const Param filter2 = pair("filter_size", {2, 2});
  const Param stride2 = pair("stride", {2, 2});
  const Param filter3 = pair("filter_size", {3, 3});
  const Param stride3 = pair("stride", {3, 3});
  // A rounding_mode word of 1 stands for rounding the output size up, as the CEIL labels use it.
  const Param ceil = scalar("rounding_mode", UME_DATATYPE_UINT_32, 1);
  const Param countPad = scalar("count_pad_for_edges", UME_DATATYPE_BOOL_8, 1);
  // Read here as rows before, rows after, columns before and columns after, which matches the
  // labels that use it.
  const Param padAfter1 = pair("pad_amount", {0, 1, 0, 1});
  const Param pads1 = pair("pad_amount", {1, 1, 1, 1});
  const Operand f2x2 = nativeT(F32, {1, 2, 2, 4});
  const Operand q2x2 = quantized(nativeT(UQ8, {1, 2, 2, 4}), 0.5f, -3);
  const Operand f35 = nativeT(F32, {1, 35, 35, 8});
  const Operand f36 = nativeT(F32, {1, 36, 36, 8});
  const Operand f1x1 = nativeT(F32, {1, 1, 1, 4});
  const Operand f4x4 = nativeT(F32, {1, 4, 4, 4});
  // Traced for 35 rows with pads of 1 and a 3x3/3 window: the padded extent is 37 rows. Rounding
  // down gives windows starting at rows 0 through 33. Rounding up adds one at row 36, which covers
  // only the bottom pad, so the kernel is chosen. For the 2x2 input with one pad after, rounding
  // up adds a window that starts on the pad. A pad of 2 before a 2x2 window leaves the first
  // window all pad. A pad of 1 on a 4x4 input leaves windows at 0, 2 and 4, each touching input,
  // so XNNPACK is kept.
  runCases({
      {"max, 2x2 input, pads after 1, CEIL", choosePoolMax2d, {f2x2}, {filter2, stride2, padAfter1, ceil}, A, {f2x2}},
      {"max u8, the same", choosePoolMax2d, {q2x2}, {filter2, stride2, padAfter1, ceil}, A, {q2x2}},
      {"max, the same rounded down", choosePoolMax2d, {f2x2}, {filter2, stride2, padAfter1}, X, {f2x2}},
      {"max, 35 rows 3x3/3 pads 1, CEIL", choosePoolMax2d, {f35}, {filter3, stride3, pads1, ceil}, A, {f35}},
      {"max, 36 rows: CEIL adds no window", choosePoolMax2d, {f36}, {filter3, stride3, pads1, ceil}, X, {f36}},
      {"max, 1x1 input 2x2/2 pads 1, CEIL", choosePoolMax2d, {f1x1}, {filter2, stride2, pads1, ceil}, A, {f1x1}},
      {"max, pads 2 under a 2x2 window",
       choosePoolMax2d,
       {f4x4},
       {filter2, stride2, pair("pad_amount", {2, 2, 0, 0})},
       A,
       {f4x4}},
      {"max, a left pad of 3 under 3 columns",
       choosePoolMax2d,
       {f4x4},
       {filter3, pair("stride", {1, 1}), pair("pad_amount", {0, 0, 3, 0})},
       A,
       {f4x4}},
      {"max, pads 1 under a 2x2 window", choosePoolMax2d, {f4x4}, {filter2, stride2, pads1}, X, {f4x4}},
      {"float average, 2x2 input, CEIL", choosePoolAvg2d, {f2x2}, {filter2, stride2, padAfter1, ceil}, A},
      {"float average, 35 rows, CEIL", choosePoolAvg2d, {f35}, {filter3, stride3, pads1, ceil}, A},
      {"float average, 36 rows, CEIL", choosePoolAvg2d, {f36}, {filter3, stride3, pads1, ceil}, X},
      {"float average, pads 2 under 2x2",
       choosePoolAvg2d,
       {f4x4},
       {filter2, stride2, pair("pad_amount", {0, 0, 2, 2})},
       A},
      {"u8 average, pads 2 under 2x2",
       choosePoolAvg2d,
       {nativeT(UQ8, {1, 4, 4, 4})},
       {filter2, stride2, pair("pad_amount", {2, 2, 0, 0}), countPad},
       A},
      {"u8 average, pads 1 under 2x2",
       choosePoolAvg2d,
       {nativeT(UQ8, {1, 4, 4, 4})},
       {filter2, stride2, pads1, countPad},
       X},
  });
}

TEST(XnnPackChoice, Softmax) {
  const Operand rank2 = nativeT(F32, {2, 5});
  // XNNPACK is kept only for the last axis and a beta of exactly 1. A NaN beta goes to the kernel,
  // while an int32 beta of 1 converts to 1 and is accepted. An int8 axis word of 0xFF sign-extends
  // to -1, which is not treated as the last axis. A float axis of 1.7 reads as 1, the later of two
  // axis scalars decides, and a tensor axis is ignored. A u8 output must have scale 1/256 and zero
  // point 0, and a u8 input needs a normal scale.
  runCases({
      {"no parameters", chooseSoftmax, {rank2}, {}, X},
      {"axis 1 of rank 2", chooseSoftmax, {rank2}, {scalar("axis", I32, 1)}, X},
      {"axis 0 of rank 2", chooseSoftmax, {rank2}, {scalar("axis", I32, 0)}, A},
      {"beta 0.5", chooseSoftmax, {rank2}, {floatScalar("beta", 0.5f)}, A},
      {"beta 1.0", chooseSoftmax, {rank2}, {floatScalar("beta", 1.0f)}, X},
      {"beta NaN", chooseSoftmax, {rank2}, {floatScalar("beta", std::nanf(""))}, A},
      {"beta integer 1", chooseSoftmax, {rank2}, {scalar("beta", I32, 1)}, X},
      {"axis -1 as int8", chooseSoftmax, {rank2}, {scalar("axis", UME_DATATYPE_INT_8, 0xFF)}, A},
      {"axis as float 1.7", chooseSoftmax, {rank2}, {floatScalar("axis", 1.7f)}, X},
      {"later axis wins", chooseSoftmax, {rank2}, {scalar("axis", I32, 0), scalar("axis", I32, 1)}, X},
      {"axis as tensor is ignored", chooseSoftmax, {rank2}, {pair("axis", {0, 0})}, X},
      {"no input", chooseSoftmax, {}, {}, A},
      {"u8 onto 1/256, zero point 0",
       chooseSoftmax,
       {quantized(nativeT(UQ8, {2, 5}), 0.1f, -128)},
       {},
       X,
       {quantized(nativeT(UQ8, {2, 5}), 1.0f / 256.0f, 0)}},
      {"u8 onto another output quantization",
       chooseSoftmax,
       {quantized(nativeT(UQ8, {2, 5}), 0.1f, -128)},
       {},
       A,
       {quantized(nativeT(UQ8, {2, 5}), 1.0f / 128.0f, 0)}},
      {"u8 from the smallest normal scale",
       chooseSoftmax,
       {quantized(nativeT(UQ8, {2, 5}), FLT_MIN, -128)},
       {},
       X,
       {quantized(nativeT(UQ8, {2, 5}), 1.0f / 256.0f, 0)}},
      {"u8 from a subnormal scale",
       chooseSoftmax,
       {quantized(nativeT(UQ8, {2, 5}), FLT_MIN / 2.0f, -128)},
       {},
       A,
       {quantized(nativeT(UQ8, {2, 5}), 1.0f / 256.0f, 0)}},
      {"int32", chooseSoftmax, {nativeT(I32, {2, 5})}, {}, A},
  });
}

// One raw scalar with the results expected from the three readers: the pad flag, the softmax axis
// and the softmax beta.
struct ScalarConversion {
  Ume_DataType_t type;
  uint32_t word;
  bool flag;
  uint32_t axis;
  float beta;
};

TEST(XnnPackChoice, ScalarConversions) {
  auto bits = [](float f) {
    uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
  };
  // Signed types sign-extend, so an INT_8 word of 0xFF is -1 as a beta and 0xFFFFFFFF as an axis.
  // UINT_8 keeps only the low byte, 0x1FF giving 255, and UINT_16 keeps only the low 16 bits,
  // 0x10000 giving 0. Float axes clamp: -2.5 gives 0 and 5e9 gives 0xFFFFFFFF. UINT_32 0xFFFFFFFF
  // rounds to 4294967296 as a float. UFIXED_POINT_8 is read as the float bits it carries, so 3.0
  // gives axis 3.
  const ScalarConversion cases[] = {
      {UME_DATATYPE_INT_8, 0xFF, true, 0xFFFFFFFFu, -1.0f},
      {UME_DATATYPE_INT_16, 0xFFFE, true, 0xFFFFFFFEu, -2.0f},
      {UME_DATATYPE_INT_32, 0xFFFFFFFF, true, 0xFFFFFFFFu, -1.0f},
      {UME_DATATYPE_UINT_32, 0xFFFFFFFF, true, 0xFFFFFFFFu, 4294967296.0f},
      {UME_DATATYPE_UINT_8, 0x1FF, true, 0xFFu, 255.0f},
      {UME_DATATYPE_UINT_16, 0x10000, false, 0u, 0.0f},
      {UME_DATATYPE_FLOAT_32, bits(-2.5f), true, 0u, -2.5f},
      {UME_DATATYPE_FLOAT_32, bits(5e9f), true, 0xFFFFFFFFu, 5e9f},
      {UME_DATATYPE_FLOAT_32, bits(0.0f), false, 0u, 0.0f},
      {UME_DATATYPE_UFIXED_POINT_8, bits(3.0f), true, 3u, 3.0f},
  };
  for (const ScalarConversion& c : cases) {
    // The hex type and word identify the failing row.
    SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << c.word);
    Ume_Scalar_t s{};
    s.dataType = c.type;
    s.uint32Value = c.word;
    EXPECT_EQ(countPadForEdgesValue(s), c.flag);
    EXPECT_EQ(softmaxAxisValue(s), c.axis);
    // Compared exactly, since every expected beta is representable as a float.
    EXPECT_EQ(softmaxBetaValue(s), c.beta);
  }
}

// Where XNNPACK cannot serve an int32 tensor, each chooser builds its
// kernel class.
TEST(XnnPackChoice, Int32ActivationsGetTheKernelClasses) {
  // Int32 tensors are outside what the XNNPACK path serves, so each factory below must fall back
  // to its kernel class.
  GraphHarness harness;
  const uint32_t in = harness.addTensor({"in", UME_TENSOR_TYPE_NATIVE, I32, {4}});
  const uint32_t out = harness.addTensor({"out", UME_TENSOR_TYPE_NATIVE, I32, {4}});
  OpConfigBuilder builder;
  builder.name = "clamp";
  builder.type = "Relu6";
  builder.inputs.push_back(idRecord(in));
  builder.outputs.push_back(idRecord(out));
  // The one config, typed Relu6, feeds all four factories, so only the factory called picks the
  // class.
  const Ume_OpConfig_t config = builder.build();
  NodeResult relu = createReluNode(config, harness.graphHandle);
  ASSERT_EQ(relu.status, UME_SUCCESS);
  // The dynamic_cast checks the concrete class, not just that a node was made.
  EXPECT_NE(dynamic_cast<UmeNode_TfRelu*>(relu.value.get()), nullptr);
  NodeResult relu6 = xnnPackReluMinMaxFactory(config, harness.graphHandle);
  ASSERT_EQ(relu6.status, UME_SUCCESS);
  EXPECT_NE(dynamic_cast<UmeNode_TfRelu6*>(relu6.value.get()), nullptr);
  NodeResult softmax = createSoftmaxNode(config, harness.graphHandle);
  ASSERT_EQ(softmax.status, UME_SUCCESS);
  EXPECT_NE(dynamic_cast<UmeNode_TfSoftmax*>(softmax.value.get()), nullptr);
  // The kernel class requires its bounds.
  EXPECT_EQ(createReluMinMaxNode(config, harness.graphHandle).status, UME_GRAPH_ERROR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace ume::cpu::test

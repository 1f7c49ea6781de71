// The shape and layout kernels on the fake kernel context: the refusals
// that validation keeps from the graph API, each with its message, and the
// shapes and values the graph API cannot declare (rank 0, empty dimensions,
// negative indices, sizes of -1).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/Layout.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::PadParams;
using ume::test::KernelRun;

// A tensor of any dims over caller-owned data (bytes from the dims).
int addTensor(KernelRun& run, TfLiteType type, const std::vector<int>& dims, void* data) {
  // Starts from a rank-0 tensor and swaps its dims array for the requested one.
  const int index = run.host.addTensor(type, {}, data);
  TfLiteTensor& t = run.host.tensors[index];
  // Frees the rank-0 dims array before it is replaced, so the array is not leaked.
  TfLiteIntArrayFree(t.dims);
  t.dims = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  size_t count = 1;
  for (size_t k = 0; k < dims.size(); ++k) {
    t.dims->data[k] = dims[k];
    count *= static_cast<size_t>(dims[k]);
  }
  // Scales the byte count the rank-0 tensor was given, one element's worth, by the element count.
  // Any 0 dimension therefore gives 0 bytes.
  t.bytes = count * (t.bytes);
  return index;
}

// One pad refusal: the input, the paddings tensor (type, dims and values), an optional float
// constant of constantCount elements, the scheme parameter, and whether prepare or only invoke
// refuses.
struct Refusal {
  const char* label;
  TfLiteType inputType;
  std::vector<int> inputDims;
  TfLiteType paddingsType;
  std::vector<int> paddingsDims;
  std::vector<int32_t> paddings;
  bool withConstant;
  int constantCount;
  int32_t scheme;
  bool failsAtPrepare;
  const char* message;  // a part of the last message; "" for none
};

TEST(Pad, Refusals) {
  // Prepare refuses the operands' shapes and types, and the int8 input paired with a float
  // constant. Invoke refuses a bool input, a two-element constant and edge padding of an empty
  // axis, each with a message. Reflect on a 1-D input fails at invoke and reports nothing.
  const Refusal cases[] = {
      {"6-D input",
       kTfLiteFloat32,
       {1, 1, 1, 1, 1, 2},
       kTfLiteInt32,
       {6, 2},
       std::vector<int32_t>(12, 0),
       false,
       0,
       0,
       true,
       "op_context.dims <= 5"},
      {"paddings with 3 rows for 4-D",
       kTfLiteFloat32,
       {1, 2, 2, 1},
       kTfLiteInt32,
       {3, 2},
       std::vector<int32_t>(6, 0),
       false,
       0,
       0,
       true,
       "SizeOfDimension(op_context->paddings, 0) != op_context->dims"},
      {"paddings of rank 1",
       kTfLiteFloat32,
       {2, 2},
       kTfLiteInt32,
       {4},
       {0, 0, 0, 0},
       false,
       0,
       0,
       true,
       "NumDimensions(op_context->paddings) != 2"},
      {"paddings of float",
       kTfLiteFloat32,
       {2, 2},
       kTfLiteFloat32,
       {2, 2},
       {0, 0, 0, 0},
       false,
       0,
       0,
       true,
       "op_context->paddings->type != kTfLiteInt32"},
      {"negative amount",
       kTfLiteFloat32,
       {2},
       kTfLiteInt32,
       {1, 2},
       {INT32_MIN, 0},
       false,
       0,
       0,
       true,
       "CPU/CpuCustomOp/Pad Pad value has to be greater than equal to 0."},
      {"int8 with a float constant",
       kTfLiteInt8,
       {2},
       kTfLiteInt32,
       {1, 2},
       {1, 1},
       true,
       1,
       0,
       true,
       "op_context.input->type != op_context.constant_values->type"},
      {"bool input",
       kTfLiteBool,
       {2},
       kTfLiteInt32,
       {1, 2},
       {1, 1},
       false,
       0,
       0,
       false,
       "Type 6 is currently not supported by Pad."},
      {"constant of two elements",
       kTfLiteFloat32,
       {2},
       kTfLiteInt32,
       {1, 2},
       {1, 1},
       true,
       2,
       0,
       false,
       "NumElements(op_context.constant_values) != 1 (2 != 1)"},
      {"edge padding of an empty dimension",
       kTfLiteFloat32,
       {2, 0},
       kTfLiteInt32,
       {2, 2},
       {0, 0, 1, 0},
       false,
       0,
       3,
       false,
       "empty dimension 1"},
      {"reflect of a 1-D input", kTfLiteFloat32, {3}, kTfLiteInt32, {1, 2}, {1, 1}, false, 0, 2, false, ""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    PadParams params{c.scheme};
    KernelRun run(tflite::ops::custom::Register_PAD(), &params);
    // Byte buffers large enough for every case, whatever the element type.
    std::vector<uint8_t> in(64), out(256);
    // Copied so the paddings tensor can point at mutable data.
    std::vector<int32_t> paddings = c.paddings;
    // Two float ones back the constant tensor; constantCount picks a one- or two-element view of
    // them.
    std::vector<float> constant(2, 1.0f);
    std::vector<int> outDims = c.inputDims;
    // Declares the output as the padded input so that the shape itself raises no objection. For
    // {2, 0} with {0, 0, 1, 0} the output is {2, 1}. Rank-1 paddings and negative amounts leave a
    // dimension unchanged, which also keeps INT32_MIN out of the sum.
    for (size_t k = 0; k < c.inputDims.size() && 2 * k + 1 < paddings.size(); ++k) {
      if (c.paddingsDims.size() == 2 && paddings[2 * k] >= 0) outDims[k] += paddings[2 * k] + paddings[2 * k + 1];
    }
    const int i = addTensor(run, c.inputType, c.inputDims, in.data());
    const int p = addTensor(run, c.paddingsType, c.paddingsDims, paddings.data());
    const int o = addTensor(run, c.inputType, outDims, out.data());
    if (c.withConstant) {
      // The constant is always float32, which is what the int8 case is refused for.
      const int k = c.constantCount == 1 ? run.host.addTensor(kTfLiteFloat32, {1}, constant.data())
                                         : run.host.addTensor(kTfLiteFloat32, {2}, constant.data());
      run.host.setInputs({i, p, k});
    } else {
      run.host.setInputs({i, p});
    }
    run.host.setOutputs({o});
    TfLiteStatus status = run.prepare();
    // Cases that pass prepare must fail at invoke instead.
    if (!c.failsAtPrepare) {
      ASSERT_EQ(status, kTfLiteOk) << run.lastMessage();
      status = run.invoke();
    }
    EXPECT_EQ(status, kTfLiteError);
    // An empty message means the refusal must leave the message list empty.
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(run.host.messages.empty()) << run.lastMessage();
    } else {
      EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
    }
  }
}

// The paddings tensor has shape [0, 2], no rows at all, so the rank-0 input takes no padding and
// its single value is copied through. Only schemes 0 and 3 are run.
TEST(Pad, RankZeroIsCopiedByTheConstantAndEdgeSchemes) {
  for (int32_t scheme : {0, 3}) {
    SCOPED_TRACE(scheme);
    PadParams params{scheme};
    KernelRun run(tflite::ops::custom::Register_PAD(), &params);
    float in = 4.5f;
    float out = 0.0f;
    int32_t none = 0;
    const int i = run.host.addTensor(kTfLiteFloat32, {}, &in);
    // &none only gives the empty paddings tensor a data pointer.
    const int p = run.host.addTensor(kTfLiteInt32, {0, 2}, &none);
    const int o = run.host.addTensor(kTfLiteFloat32, {}, &out);
    run.host.setInputs({i, p});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(out, 4.5f);
  }
}

// Int16 without a constant input pads with the quantization zero point. Int32 with a constant
// input pads with that constant.
TEST(Pad, Int16AndInt32ConstantPadding) {
  PadParams params{0};
  {
    KernelRun run(tflite::ops::custom::Register_PAD(), &params);
    std::vector<int16_t> in{5, 6}, out(4, 99);
    std::vector<int32_t> paddings{1, 1};
    const int i = run.host.addTensor(kTfLiteInt16, {2}, in.data());
    const int p = run.host.addTensor(kTfLiteInt32, {1, 2}, paddings.data());
    const int o = run.host.addTensor(kTfLiteInt16, {4}, out.data());
    run.host.quantize(i, 0.5f, -3);
    run.host.quantize(o, 0.5f, -3);
    run.host.setInputs({i, p});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(out, (std::vector<int16_t>{-3, 5, 6, -3}));  // the zero point
  }
  {
    KernelRun run(tflite::ops::custom::Register_PAD(), &params);
    std::vector<int32_t> in{5, 6}, out(3, 99), constant{-7};
    // Pads only after the data, so one -7 follows 5 and 6.
    std::vector<int32_t> paddings{0, 1};
    const int i = run.host.addTensor(kTfLiteInt32, {2}, in.data());
    const int p = run.host.addTensor(kTfLiteInt32, {1, 2}, paddings.data());
    const int k = run.host.addTensor(kTfLiteInt32, {1}, constant.data());
    const int o = run.host.addTensor(kTfLiteInt32, {3}, out.data());
    run.host.setInputs({i, p, k});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(out, (std::vector<int32_t>{5, 6, -7}));
  }
}

TEST(Pad, Uint8ConstantWithAnotherScaleIsRefusedWithBothScales) {
  PadParams params{0};
  KernelRun run(tflite::ops::custom::Register_PAD(), &params);
  std::vector<uint8_t> in{1, 2}, out(3);
  std::vector<int32_t> paddings{0, 1};
  float constant = 1.0f;
  const int i = addTensor(run, kTfLiteUInt8, {2}, in.data());
  const int p = addTensor(run, kTfLiteInt32, {1, 2}, paddings.data());
  // The constant is declared float32 yet quantized with scale 0.25. Prepare accepts it, and invoke
  // compares its scale with the output's 0.5.
  const int k = addTensor(run, kTfLiteFloat32, {1}, &constant);
  const int o = addTensor(run, kTfLiteUInt8, {3}, out.data());
  run.host.quantize(i, 0.5f, 128);
  run.host.quantize(o, 0.5f, 128);
  run.host.quantize(k, 0.25f, 128);
  run.host.setInputs({i, p, k});
  run.host.setOutputs({o});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  EXPECT_EQ(run.invoke(), kTfLiteError);
  // The scales are printed as the values they are, not as integers.
  EXPECT_NE(run.lastMessage().find("op_context.output->params.scale != op_context.constant_values->params.scale "
                                   "(0.5 != 0.25)"),
            std::string::npos)
      << run.lastMessage();
}

// ---------------------------------------------------------------- Strided slice

struct SliceCase {
  // masks is the kernel's own parameter block, set per case. expected is compared with the start
  // of the output buffer.
  const char* label;
  std::vector<int> inputDims;
  std::vector<int32_t> begin, end, strides;
  tflite::ops::custom::StridedSliceParams masks;
  std::vector<int> outputDims;  // declared; a refusal may leave it anything
  std::vector<float> expected;  // empty for a refusal
  const char* message;          // a part of the refusal's message
};

TEST(StridedSlice, ClampAndMaskRulesAndRefusals) {
  // Input values equal their flat indices, so expected lists the kept elements. Begin -2 on an
  // axis of 5 starts at 3, giving 3 and 4. In the ellipsis case on {2, 2, 3}, begin {0, 1}, end
  // {0, 3} and stride {1, 1} keep the first two axes whole and indices 1 and 2 of the last: 1, 2,
  // 4, 5, 7, 8, 10, 11.
  const SliceCase cases[] = {
      {"negative begin counts from the end", {5}, {-2}, {5}, {1}, {}, {2}, {3, 4}, ""},
      {"negative end is clamped, not counted", {5}, {0}, {-1}, {1}, {}, {0}, {}, ""},
      {"end far beyond the axis", {5}, {1}, {99}, {1}, {}, {4}, {1, 2, 3, 4}, ""},
      {"begin far below the axis", {5}, {-99}, {2}, {1}, {}, {2}, {0, 1}, ""},
      {"missing entries take whole axes", {2, 3}, {1}, {2}, {1}, {}, {1, 3}, {3, 4, 5}, ""},
      {"ellipsis covers the leading axes",
       {2, 2, 3},
       {0, 1},
       {0, 3},
       {1, 1},
       {0, 0, 1, 0, 0},
       {2, 2, 2},
       {1, 2, 4, 5, 7, 8, 10, 11},
       ""},
      {"shrink with a negative stride keeps its element", {4}, {2}, {0}, {-1}, {0, 0, 0, 0, 1}, {}, {2}, ""},
      {"stride 0", {5}, {0}, {5}, {0}, {}, {5}, {}, "stride value has to be non-zero"},
      {"6 effective dimensions",
       {1, 1, 1, 1, 1},
       {0},
       {1},
       {1},
       {0, 0, 0, 1, 0},
       {1, 1, 1, 1, 1, 1},
       {},
       "up to 5D output including added axis."},
      {"ellipsis with more entries than dimensions",
       {3},
       {0, 0, 0},
       {1, 1, 1},
       {1, 1, 1},
       {0, 0, 1, 0, 0},
       {3},
       {},
       "more entries"},
      {"end shorter than begin", {3, 3}, {0, 0}, {1}, {1, 1}, {}, {1, 3}, {}, "readableEntries(op_context->end)"},
      {"shrunk axis beginning past its end", {3}, {3}, {4}, {1}, {0, 0, 0, 0, 1}, {}, {}, "outside its extent"},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.label);
    tflite::ops::custom::StridedSliceParams masks = c.masks;
    KernelRun run(tflite::ops::custom::Register_STRIDED_SLICE(), &masks);
    // Each of the 64 floats holds its own index, so every output value names its source element.
    std::vector<float> in(64);
    for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>(k);
    // -1 marks untouched output; no input value is negative.
    std::vector<float> out(64, -1.0f);
    std::vector<int32_t> begin = c.begin, end = c.end, strides = c.strides;
    const int i = addTensor(run, kTfLiteFloat32, c.inputDims, in.data());
    const int b = addTensor(run, kTfLiteInt32, {static_cast<int>(begin.size())}, begin.data());
    const int e = addTensor(run, kTfLiteInt32, {static_cast<int>(end.size())}, end.data());
    const int s = addTensor(run, kTfLiteInt32, {static_cast<int>(strides.size())}, strides.data());
    const int o = addTensor(run, kTfLiteFloat32, c.outputDims, out.data());
    run.host.setInputs({i, b, e, s});
    run.host.setOutputs({o});
    const TfLiteStatus prepared = run.prepare();
    if (std::string(c.message).empty()) {
      ASSERT_EQ(prepared, kTfLiteOk) << run.lastMessage();
      ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
      EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + c.expected.size()), c.expected);
      EXPECT_EQ(out[c.expected.size()], -1.0f);  // nothing written past the slice
    } else {
      EXPECT_EQ(prepared, kTfLiteError);
      EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
    }
  }
}

// ---------------------------------------------------------------- Split

struct SplitCase {
  // sizes is the size_splits input and also gives SplitVParams its count. outputDims declares one
  // output per size.
  const char* label;
  std::vector<int32_t> sizes;
  int32_t axis;
  std::vector<std::vector<int>> outputDims;
  const char* message;  // "" when the split runs
};

TEST(SplitV, SizeRulesOnA2x6Input) {
  // On the 2×6 input along axis 1, {2, -1, 1} gives the -1 the remaining 6 - 2 - 1 = 3 columns,
  // and {6, -1} gives it 0. Axis -2 counts back to axis 0 and splits the two rows.
  const SplitCase cases[] = {
      {"one -1 takes the rest", {2, -1, 1}, 1, {{2, 2}, {2, 3}, {2, 1}}, ""},
      {"-1 of nothing", {6, -1}, 1, {{2, 6}, {2, 0}}, ""},
      {"negative axis", {1, 1}, -2, {{1, 6}, {1, 6}}, ""},
      {"two -1", {-1, -1}, 1, {{2, 3}, {2, 3}}, "The size_splits contains more than one -1."},
      {"sum differs", {4, 4}, 1, {{2, 4}, {2, 4}}, "The size_splits must sum to the dimension of value along axis."},
      {"sum beyond the extent with -1",
       {5, -1, 3},
       1,
       {{2, 5}, {2, 0}, {2, 3}},
       "The sum of size_splits must be less than the dimension of value."},
      {"axis equal to the rank", {1, 1}, 2, {{2, 6}, {2, 6}}, "axis_value < NumDimensions(input)"},
      {"a size below -1", {8, -2}, 1, {{2, 8}, {2, 0}}, "is negative"},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.label);
    tflite::ops::custom::SplitVParams params{static_cast<int32_t>(c.sizes.size())};
    KernelRun run(tflite::ops::custom::Register_SPLIT_V(), &params);
    std::vector<float> in(12);
    for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>(k);
    std::vector<int32_t> sizes = c.sizes;
    int32_t axis = c.axis;
    // Each output gets its own 16 floats, prefilled with -1.
    std::vector<std::vector<float>> outs(c.outputDims.size(), std::vector<float>(16, -1.0f));
    const int i = addTensor(run, kTfLiteFloat32, {2, 6}, in.data());
    const int s = addTensor(run, kTfLiteInt32, {static_cast<int>(sizes.size())}, sizes.data());
    const int a = addTensor(run, kTfLiteInt32, {1}, &axis);
    std::vector<int> outputs;
    for (size_t k = 0; k < outs.size(); ++k)
      outputs.push_back(addTensor(run, kTfLiteFloat32, c.outputDims[k], outs[k].data()));
    run.host.setInputs({i, s, a});
    // The output count varies by case, so the node's output list is rebuilt by hand from the
    // tensor indices.
    TfLiteIntArrayFree(run.host.node.outputs);
    run.host.node.outputs = TfLiteIntArrayCreate(static_cast<int>(outputs.size()));
    for (size_t k = 0; k < outputs.size(); ++k) run.host.node.outputs->data[k] = outputs[k];
    const TfLiteStatus prepared = run.prepare();
    if (std::string(c.message).empty()) {
      ASSERT_EQ(prepared, kTfLiteOk) << run.lastMessage();
      ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
      // Every input element lands once, in input order along the axis.
      const int axisValue = c.axis < 0 ? c.axis + 2 : c.axis;
      int offset = 0;
      for (size_t k = 0; k < outs.size(); ++k) {
        const int rows = c.outputDims[k][0];
        const int cols = c.outputDims[k][1];
        for (int r = 0; r < rows; ++r) {
          for (int col = 0; col < cols; ++col) {
            // Along axis 1 the source is row r at column offset + col; along axis 0 it is row
            // offset + r. For example, the third piece of {2, -1, 1} at r = 1, col = 0 reads 1 × 6
            // + 5 = 11.
            const int source = axisValue == 1 ? r * 6 + offset + col : (offset + r) * 6 + col;
            EXPECT_EQ(outs[k][r * cols + col], static_cast<float>(source)) << k << ' ' << r << ' ' << col;
          }
        }
        // offset counts the columns, or rows, that the earlier pieces took.
        offset += axisValue == 1 ? cols : rows;
      }
    } else {
      EXPECT_EQ(prepared, kTfLiteError);
      EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
    }
  }
}

// Pieces of a uint8 input split in two, each requantized into its own
// output's parameters; a piece with the input's parameters is copied.
TEST(SplitV, Uint8PiecesAreRequantizedIntoTheirOutputs) {
  struct Scaling {
    float scale;
    int32_t zeroPoint;
  };
  struct Case {
    const char* label;
    std::vector<uint8_t> in;
    Scaling input, first, second;
    std::vector<uint8_t> expectedFirst, expectedSecond;
  };
  const Case cases[] = {
      // (30 - 10) x 0.5; (0 - 10) x 0.5 clamps; the second piece's bytes.
      {"other and same parameters", {30, 0, 30, 0}, {0.5f, 10}, {1.0f, 0}, {0.5f, 10}, {10, 0}, {30, 0}},
      // A scale ratio past float's range (1e30 / 1e-30) saturates by the side
      // of the input's zero point each byte lies on; it used to convert an
      // infinite or NaN sum to int.
      {"scale ratio past float", {0, 10, 20, 255}, {1e30f, 10}, {1e-30f, 100}, {1e-30f, 100}, {0, 100}, {255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tflite::ops::custom::SplitVParams params{2};
    KernelRun run(tflite::ops::custom::Register_SPLIT_V(), &params);
    std::vector<uint8_t> in = c.in, first(2), second(2);
    // Axis 0 of a [4] input, split into two halves of two bytes.
    std::vector<int32_t> sizes{2, 2};
    int32_t axis = 0;
    const int i = addTensor(run, kTfLiteUInt8, {4}, in.data());
    const int s = addTensor(run, kTfLiteInt32, {2}, sizes.data());
    const int a = addTensor(run, kTfLiteInt32, {1}, &axis);
    const int o0 = addTensor(run, kTfLiteUInt8, {2}, first.data());
    const int o1 = addTensor(run, kTfLiteUInt8, {2}, second.data());
    run.host.quantize(i, c.input.scale, c.input.zeroPoint);
    run.host.quantize(o0, c.first.scale, c.first.zeroPoint);
    run.host.quantize(o1, c.second.scale, c.second.zeroPoint);
    run.host.setInputs({i, s, a});
    run.host.setOutputs({o0, o1});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    // In the second case, byte 0 lies below the input zero point 10 and becomes 0. Byte 10 sits on
    // it and maps to the output zero point 100. Bytes 20 and 255 lie above and become 255.
    EXPECT_EQ(first, c.expectedFirst);
    EXPECT_EQ(second, c.expectedSecond);
  }
}

// ---------------------------------------------------------------- Transpose

TEST(Transpose, PermutationRefusals) {
  struct Case {
    const char* label;
    std::vector<int32_t> perm;
    TfLiteType type;
    bool failsAtPrepare;
    const char* message;
  };
  // The first four cases fail at prepare on the permutation's length, range or repeats. Int16
  // passes prepare and is refused at invoke, with a message that gives the type's enum value.
  const Case cases[] = {
      {"length 2 for 3-D", {1, 0}, kTfLiteFloat32, true, "op_context->perm->dims->data[0] != dims"},
      {"entry -1", {0, -1, 1}, kTfLiteFloat32, true, "Transpose op permutations array is out of bounds."},
      {"entry equal to the rank", {0, 3, 1}, kTfLiteFloat32, true, "Transpose op permutations array is out of bounds."},
      {"repeated entry", {0, 1, 1}, kTfLiteFloat32, true, "names axis 1 twice"},
      {"int16 data", {2, 1, 0}, kTfLiteInt16, false, "Type 7 is currently not supported by Transpose."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Transpose takes no parameter block.
    KernelRun run(tflite::ops::custom::Register_TRANSPOSE(), nullptr);
    // Eight floats back the [2, 2, 2] tensors of either type.
    std::vector<float> in(8), out(8);
    std::vector<int32_t> perm = c.perm;
    const int i = addTensor(run, c.type, {2, 2, 2}, in.data());
    const int p = addTensor(run, kTfLiteInt32, {static_cast<int>(perm.size())}, perm.data());
    const int o = addTensor(run, c.type, {2, 2, 2}, out.data());
    run.host.setInputs({i, p});
    run.host.setOutputs({o});
    TfLiteStatus status = run.prepare();
    if (!c.failsAtPrepare) {
      ASSERT_EQ(status, kTfLiteOk) << run.lastMessage();
      status = run.invoke();
    }
    EXPECT_EQ(status, kTfLiteError);
    EXPECT_NE(run.lastMessage().find(c.message), std::string::npos) << run.lastMessage();
  }
}

// A rank-0 tensor with an empty permutation is copied through. Then a [0, 3] input transposed to
// [3, 0] has nothing to move, and invoke succeeds.
TEST(Transpose, RankZeroAndEmptyAxes) {
  KernelRun run(tflite::ops::custom::Register_TRANSPOSE(), nullptr);
  float in = 3.0f;
  float out = 0.0f;
  int32_t none = 0;
  const int i = addTensor(run, kTfLiteFloat32, {}, &in);
  const int p = addTensor(run, kTfLiteInt32, {0}, &none);
  const int o = addTensor(run, kTfLiteFloat32, {}, &out);
  run.host.setInputs({i, p});
  run.host.setOutputs({o});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  EXPECT_EQ(out, 3.0f);

  KernelRun empty(tflite::ops::custom::Register_TRANSPOSE(), nullptr);
  std::vector<int32_t> perm{1, 0};
  // &in only gives the empty tensors a data pointer; they hold no elements.
  const int ei = addTensor(empty, kTfLiteFloat32, {0, 3}, &in);
  const int ep = addTensor(empty, kTfLiteInt32, {2}, perm.data());
  const int eo = addTensor(empty, kTfLiteFloat32, {3, 0}, &out);
  empty.host.setInputs({ei, ep});
  empty.host.setOutputs({eo});
  ASSERT_EQ(empty.prepare(), kTfLiteOk) << empty.lastMessage();
  EXPECT_EQ(empty.invoke(), kTfLiteOk) << empty.lastMessage();
}

// ---------------------------------------------------------------- Shape, constant of shape

TEST(Shape, RangesOutsideTheDimensionListAreRefused) {
  struct Case {
    int32_t start, end;
  };
  // On a 3-D input, -1..2 starts before the first dimension, 0..5 ends past the third, and 3..2
  // runs backwards. Prepare must refuse all three.
  for (const Case& c : {Case{-1, 2}, Case{0, 5}, Case{3, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
    tflite::ops::custom::ShapeParams params{c.start, c.end};
    KernelRun run(tflite::ops::custom::Register_SHAPE(), &params);
    std::vector<float> in(24);
    std::vector<uint32_t> out(8);
    const int i = addTensor(run, kTfLiteFloat32, {2, 3, 4}, in.data());
    const int o = addTensor(run, kTfLiteUInt32, {2}, out.data());
    run.host.setInputs({i});
    run.host.setOutputs({o});
    EXPECT_EQ(run.prepare(), kTfLiteError);
  }
}

// An empty shape list gives a rank-0 output of one element filled with the value. A shape
// containing -1 passes prepare and is refused at invoke.
TEST(ConstantOfShape, EmptyShapeListGivesOneElementAndNegativeValuesAreRefused) {
  {
    KernelRun run(tflite::ops::custom::Register_CONSTANT_OF_SHAPE(), nullptr);
    int32_t none = 0;
    float value = 2.5f;
    float out = 0.0f;
    // A [0] shape tensor lists no dimensions at all.
    const int s = addTensor(run, kTfLiteInt32, {0}, &none);
    const int v = addTensor(run, kTfLiteFloat32, {1}, &value);
    const int o = addTensor(run, kTfLiteFloat32, {}, &out);
    run.host.setInputs({s, v});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(out, 2.5f);
  }
  {
    KernelRun run(tflite::ops::custom::Register_CONSTANT_OF_SHAPE(), nullptr);
    std::vector<int32_t> shape{2, -1};
    int32_t value = 7;
    std::vector<int32_t> out(4, 0);
    const int s = addTensor(run, kTfLiteInt32, {2}, shape.data());
    const int v = addTensor(run, kTfLiteInt32, {1}, &value);
    const int o = addTensor(run, kTfLiteInt32, {2, 2}, out.data());
    run.host.setInputs({s, v});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(run.invoke(), kTfLiteError);
    EXPECT_NE(run.lastMessage().find("is negative"), std::string::npos) << run.lastMessage();
    // The refusal leaves the output's zeros in place.
    EXPECT_EQ(out, std::vector<int32_t>(4, 0));
  }
}

}  // namespace

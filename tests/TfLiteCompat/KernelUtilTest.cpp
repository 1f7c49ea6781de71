/*
 * Exercises the TfLite-compatible kernel helpers against FakeKernelContext. It covers tensor
 * getters by node index, the messages of the Safe getters, broadcast shapes for two and three
 * tensors, quantized and float activation ranges, type sizes, RuntimeShape arithmetic, and
 * CpuBackendContext lookup through the context's external-context slot. Each test adds tensors to
 * the host with addFloatTensor and wires them with setInputs and setOutputs. It then checks both
 * the returned status and the messages the host captured.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "TfLiteCompat/CpuBackendContext.hpp"
#include "TfLiteCompat/KernelUtil.hpp"
#include "TfLiteCompat/RuntimeShape.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using ume::test::FakeKernelContext;

TEST(KernelUtil, GettersFollowTheNodeIndices) {
  FakeKernelContext host;
  float a[2] = {};
  float b[2] = {};
  const int ia = host.addFloatTensor({2}, a);
  const int ib = host.addFloatTensor({1, 2}, b);
  // The optional slot still counts as an input, so NumInputs is 2, while getters for it give null.
  host.setInputs({ia, kTfLiteOptionalTensor});
  host.setOutputs({ib});
  EXPECT_EQ(tflite::NumInputs(&host.node), 2);
  EXPECT_EQ(tflite::NumOutputs(&host.node), 1);
  EXPECT_EQ(tflite::GetInput(&host.context, &host.node, 0), &host.tensors[ia]);
  EXPECT_EQ(tflite::GetOptionalInputTensor(&host.context, &host.node, 1), nullptr);
  // Index 5 is past the node's two inputs, so the plain getter gives null instead of failing.
  EXPECT_EQ(tflite::GetInput(&host.context, &host.node, 5), nullptr);
  EXPECT_EQ(tflite::GetOutput(&host.context, &host.node, 0), &host.tensors[ib]);
  const TfLiteTensor* input = nullptr;
  EXPECT_EQ(tflite::GetInputSafe(&host.context, &host.node, 1, &input), kTfLiteError);
  TfLiteTensor* output = nullptr;
  EXPECT_EQ(tflite::GetOutputSafe(&host.context, &host.node, 0, &output), kTfLiteOk);
  EXPECT_EQ(output, &host.tensors[ib]);
  // The node has no temporaries, so any temporary index is out of range.
  EXPECT_EQ(tflite::GetTemporarySafe(&host.context, &host.node, 0, &output), kTfLiteError);
  EXPECT_EQ(tflite::GetTemporary(&host.context, &host.node, 0), nullptr);
  EXPECT_EQ(tflite::NumDimensions(&host.tensors[ib]), 2);
  EXPECT_EQ(tflite::SizeOfDimension(&host.tensors[ib], 1), 2);
  EXPECT_EQ(tflite::NumElements(&host.tensors[ib]), 2);
  EXPECT_FALSE(tflite::HaveSameShapes(&host.tensors[ia], &host.tensors[ib]));
  // A tensor made by addFloatTensor counts as constant and not dynamic until SetTensorToDynamic is
  // called.
  EXPECT_TRUE(tflite::IsConstantTensor(&host.tensors[ia]));
  EXPECT_FALSE(tflite::IsDynamicTensor(&host.tensors[ia]));
  tflite::SetTensorToDynamic(&host.tensors[ia]);
  EXPECT_TRUE(tflite::IsDynamicTensor(&host.tensors[ia]));
  // Making a tensor dynamic also drops its data pointer.
  EXPECT_EQ(host.tensors[ia].data.raw, nullptr);
  EXPECT_EQ(tflite::GetTensorData<float>(&host.tensors[ib]), b);
  // A null tensor gives null data.
  EXPECT_EQ(tflite::GetTensorData<float>(static_cast<TfLiteTensor*>(nullptr)), nullptr);
  const tflite::RuntimeShape shape = tflite::GetTensorShape(&host.tensors[ib]);
  EXPECT_EQ(shape, tflite::RuntimeShape({1, 2}));
}

// A Safe getter that finds no tensor says why before returning the error
// that kernels pass on without a message of their own.
TEST(KernelUtil, SafeGettersReportWhyATensorIsMissing) {
  FakeKernelContext host;
  float a[2] = {};
  const int ia = host.addFloatTensor({2}, a);
  host.setInputs({ia, kTfLiteOptionalTensor});
  // Output index 99 points past the context's single tensor.
  host.setOutputs({99});
  const TfLiteTensor* input = nullptr;
  TfLiteTensor* tensor = nullptr;
  // The statuses are computed while the array is initialised, in order, so the host's messages
  // appear in the same order as the cases that report.
  const struct {
    const char* name;
    TfLiteStatus status;
    const char* message;  // null: nothing reported
  } cases[] = {
      {"input 0", tflite::GetInputSafe(&host.context, &host.node, 0, &input), nullptr},
      {"optional input", tflite::GetInputSafe(&host.context, &host.node, 1, &input),
       "Tensor at index 1 was optional but was expected"},
      {"input past the node", tflite::GetInputSafe(&host.context, &host.node, 5, &input),
       "Invalid tensor index 5 (not in [0, 2))"},
      {"output past the context", tflite::GetOutputSafe(&host.context, &host.node, 0, &tensor),
       "Invalid tensor index 99 (not in [0, 1))"},
      {"no temporaries", tflite::GetTemporarySafe(&host.context, &host.node, 0, &tensor),
       "Invalid tensor index 0 (not in [0, 0))"},
  };
  // reported walks the messages in step with the reporting cases. The final check then proves that
  // no case, "input 0" included, left an extra message.
  size_t reported = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.status, c.message == nullptr ? kTfLiteOk : kTfLiteError) << c.name;
    if (c.message == nullptr) continue;
    ASSERT_LT(reported, host.messages.size()) << c.name;
    EXPECT_EQ(host.messages[reported++], c.message) << c.name;
  }
  EXPECT_EQ(host.messages.size(), reported);
}

struct BroadcastCase {
  std::vector<int> a, b;
  bool ok;
  std::vector<int> out;
  std::string message;
};

// Shapes align from the right. For example, {4,1,5} with {3,1} compares 4 with an implied 1, 1
// with 3 and 5 with 1, which gives {4,3,5}. A size 0 paired with 1 stays 0, and an empty shape
// takes the other shape. Neither 2 nor 4 is 1, so the last pair fails.
TEST(KernelUtil, CalculateShapeForBroadcast) {
  const BroadcastCase cases[] = {
      {{2, 3}, {3}, true, {2, 3}, ""},
      {{4, 1, 5}, {3, 1}, true, {4, 3, 5}, ""},
      {{0, 1}, {1, 7}, true, {0, 7}, ""},
      {{}, {2, 2}, true, {2, 2}, ""},
      {{2, 3}, {4, 3}, false, {}, "Given shapes, [2,3] and [4,3], are not broadcastable."},
  };
  for (const BroadcastCase& c : cases) {
    FakeKernelContext host;
    TfLiteTensor a{};
    TfLiteTensor b{};
    // Creating an array of length 0 stands for a scalar shape.
    a.dims = TfLiteIntArrayCreate(static_cast<int>(c.a.size()));
    b.dims = TfLiteIntArrayCreate(static_cast<int>(c.b.size()));
    for (size_t i = 0; i < c.a.size(); ++i) a.dims->data[i] = c.a[i];
    for (size_t i = 0; i < c.b.size(); ++i) b.dims->data[i] = c.b[i];
    TfLiteIntArray* out = nullptr;
    const TfLiteStatus status = tflite::CalculateShapeForBroadcast(&host.context, &a, &b, &out);
    EXPECT_EQ(status, c.ok ? kTfLiteOk : kTfLiteError);
    if (c.ok) {
      ASSERT_NE(out, nullptr);
      EXPECT_TRUE(TfLiteIntArrayEqualsArray(out, static_cast<int>(c.out.size()), c.out.data()));
      EXPECT_TRUE(host.messages.empty());
    } else {
      // On failure, out is left null and exactly one message names both shapes.
      EXPECT_EQ(out, nullptr);
      ASSERT_EQ(host.messages.size(), 1u);
      EXPECT_EQ(host.messages[0], c.message);
    }
    TfLiteIntArrayFree(out);
    TfLiteIntArrayFree(a.dims);
    TfLiteIntArrayFree(b.dims);
  }
}

TEST(KernelUtil, CalculateShapeForBroadcastOfThree) {
  FakeKernelContext host;
  TfLiteTensor t[3] = {};
  const int dims[3][2] = {{2, 1}, {1, 3}, {2, 3}};
  for (int i = 0; i < 3; ++i) {
    t[i].dims = TfLiteIntArrayCreate(2);
    t[i].dims->data[0] = dims[i][0];
    t[i].dims->data[1] = dims[i][1];
  }
  TfLiteIntArray* out = nullptr;
  // {2,1}, {1,3} and {2,3} agree on every dimension after ones are broadcast, giving {2,3}.
  ASSERT_EQ(tflite::CalculateShapeForBroadcast(&host.context, &t[0], &t[1], &t[2], &out), kTfLiteOk);
  const int expected[] = {2, 3};
  EXPECT_TRUE(TfLiteIntArrayEqualsArray(out, 2, expected));
  // Freed before the second call, which writes out again.
  TfLiteIntArrayFree(out);
  // Changing the third shape to {2,4} puts 3 against 4 in the last dimension, and the message
  // lists all three shapes.
  t[2].dims->data[1] = 4;
  EXPECT_EQ(tflite::CalculateShapeForBroadcast(&host.context, &t[0], &t[1], &t[2], &out), kTfLiteError);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "Given shapes, [2,1], [1,3] and [2,4], are not broadcastable.");
  for (auto& tensor : t) TfLiteIntArrayFree(tensor.dims);
}

// Each bound is zero_point plus the activation limit divided by scale, clamped to the type's
// range. For uint8 with scale 0.1 and zero point 10, Relu6 gives max 10 + 6/0.1 = 70, and
// ReluN1To1 gives 10 ± 10, that is [0, 20]. For int8 with scale 0.5 and zero point -128, Relu6
// gives -128 + 12 = -116.
TEST(KernelUtil, CalculateActivationRangeQuantized) {
  const struct {
    TfLiteType type;
    TfLiteFusedActivation activation;
    float scale;
    int32_t zeroPoint;
    int32_t min, max;
  } cases[] = {
      {kTfLiteUInt8, kTfLiteActNone, 0.1f, 10, 0, 255},       {kTfLiteUInt8, kTfLiteActRelu, 0.1f, 10, 10, 255},
      {kTfLiteUInt8, kTfLiteActRelu6, 0.1f, 10, 10, 70},      {kTfLiteUInt8, kTfLiteActReluN1To1, 0.1f, 10, 0, 20},
      {kTfLiteInt8, kTfLiteActRelu6, 0.5f, -128, -128, -116}, {kTfLiteInt16, kTfLiteActRelu, 1.0f, 0, 0, 32767},
      {kTfLiteUInt8, kTfLiteActRelu6, 0.0f, 0, 0, 255},  // zero scale saturates, no undefined cast
  };
  for (const auto& c : cases) {
    FakeKernelContext host;
    TfLiteTensor output{};
    output.type = c.type;
    output.params.scale = c.scale;
    output.params.zero_point = c.zeroPoint;
    int32_t min = 0;
    int32_t max = 0;
    ASSERT_EQ(tflite::CalculateActivationRangeQuantized(&host.context, c.activation, &output, &min, &max), kTfLiteOk);
    EXPECT_EQ(min, c.min) << c.type << " " << c.activation;
    EXPECT_EQ(max, c.max) << c.type << " " << c.activation;
  }
  FakeKernelContext host;
  TfLiteTensor output{};
  // Float32 is not a quantized type, so the function fails through a TF_LITE_ENSURE on false.
  output.type = kTfLiteFloat32;
  int32_t min = 0;
  int32_t max = 0;
  EXPECT_EQ(tflite::CalculateActivationRangeQuantized(&host.context, kTfLiteActNone, &output, &min, &max),
            kTfLiteError);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_NE(host.messages[0].find("false was not true."), std::string::npos);
}

// Each call overwrites both outputs. Relu is unbounded above (FLT_MAX), and Tanh is unbounded
// below (-FLT_MAX) in this mapping.
TEST(KernelUtil, CalculateActivationRangeFloat) {
  float min = 0;
  float max = 0;
  tflite::CalculateActivationRange(kTfLiteActRelu, &min, &max);
  EXPECT_EQ(min, 0.0f);
  EXPECT_EQ(max, FLT_MAX);
  tflite::CalculateActivationRange(kTfLiteActReluN1To1, &min, &max);
  EXPECT_EQ(min, -1.0f);
  EXPECT_EQ(max, 1.0f);
  tflite::CalculateActivationRange(kTfLiteActRelu6, &min, &max);
  EXPECT_EQ(max, 6.0f);
  tflite::CalculateActivationRange(kTfLiteActTanh, &min, &max);
  EXPECT_EQ(min, -FLT_MAX);
}

TEST(KernelUtil, GetSizeOfType) {
  FakeKernelContext host;
  size_t bytes = 0;
  EXPECT_EQ(tflite::GetSizeOfType(&host.context, kTfLiteInt16, &bytes), kTfLiteOk);
  EXPECT_EQ(bytes, 2u);
  // A string has no fixed element size, so the call reports one message and fails.
  EXPECT_EQ(tflite::GetSizeOfType(&host.context, kTfLiteString, &bytes), kTfLiteError);
  EXPECT_EQ(host.messages.size(), 1u);
}

// For {2,3,4,5}, FlatSize is 2*3*4*5 = 120. Offset(1,2,3,4) = ((1*3+2)*4+3)*5+4 = 119, the last
// element. Skipping dimension 1 leaves 2*4*5 = 40.
TEST(RuntimeShape, HelpersAndLargeShapes) {
  const tflite::RuntimeShape shape({2, 3, 4, 5});
  EXPECT_EQ(shape.FlatSize(), 120);
  EXPECT_EQ(tflite::Offset(shape, 1, 2, 3, 4), 119);
  EXPECT_EQ(tflite::FlatSizeSkipDim(shape, 1), 40);
  EXPECT_EQ(tflite::MatchingDim(shape, 3, shape, 3), 5);
  // ExtendedShape pads with leading ones up to 6 dimensions.
  const tflite::RuntimeShape extended = tflite::RuntimeShape::ExtendedShape(6, shape);
  EXPECT_EQ(extended, tflite::RuntimeShape({1, 1, 2, 3, 4, 5}));
  const tflite::RuntimeShape seven({1, 2, 3, 4, 5, 6, 7});
  tflite::RuntimeShape copy = seven;
  EXPECT_EQ(copy.DimensionsCount(), 7);
  EXPECT_EQ(copy.Dims(6), 7);
  // 1*2*...*7 = 5040. Copying a seven-dimension shape and then assigning a four-dimension one
  // checks that copies work across ranks.
  EXPECT_EQ(copy.FlatSize(), 5040);
  copy = shape;
  EXPECT_EQ(copy, shape);
  // An empty shape has a flat size of 1, the empty product.
  EXPECT_EQ(tflite::RuntimeShape().FlatSize(), 1);
}

TEST(CpuBackendContext, MadeOnceAndRefreshedFromTheContext) {
  FakeKernelContext host;
  // The fake host starts with 4 recommended threads, and the first lookup takes that count.
  tflite::CpuBackendContext* first = tflite::CpuBackendContext::GetFromContext(&host.context);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->max_num_threads(), 4);
  host.context.recommended_num_threads = 1;
  // A later lookup returns the same object and picks up the context's new thread count.
  EXPECT_EQ(tflite::CpuBackendContext::GetFromContext(&host.context), first);
  EXPECT_EQ(first->max_num_threads(), 1);
  host.context.recommended_num_threads = 3;
  EXPECT_EQ(host.cpuBackendContext.Refresh(&host.context), kTfLiteOk);
  EXPECT_EQ(first->max_num_threads(), 3);
  // A negative thread count is raised to 1.
  first->SetMaxNumThreads(-5);
  EXPECT_EQ(first->max_num_threads(), 1);
  EXPECT_EQ(host.cpuBackendContext.type, kTfLiteCpuBackendContext);
}

TEST(CpuBackendContext, WithoutExternalContextReportsAndGivesNull) {
  FakeKernelContext host;
  // A captureless lambda converts to the function pointer the context stores. Returning null makes
  // GetFromContext report once and give null.
  host.context.GetExternalContext = [](TfLiteContext*, TfLiteExternalContextType) -> TfLiteExternalContext* {
    return nullptr;
  };
  EXPECT_EQ(tflite::CpuBackendContext::GetFromContext(&host.context), nullptr);
  ASSERT_EQ(host.messages.size(), 1u);
}

}  // namespace

// The index kernels on the fake kernel context, for what the op validation
// keeps from reaching them through the API: axes outside the rank, empty
// extents, outputs too small, data types without a validation path, and
// the scatter-elements computation's diagnostics on standard output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/ArgMinMax.hpp"
#include "CPU/CpuCustomOp/CumulativeSum.hpp"
#include "CPU/CpuCustomOp/GatherElements.hpp"
#include "CPU/CpuCustomOp/NonZero.hpp"
#include "CPU/CpuCustomOp/ScatterElements.hpp"
#include "CPU/CpuCustomOp/ScatterNd.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using ume::test::KernelRun;
namespace custom = tflite::ops::custom;

// Substring test for refusal messages.
bool mentions(const std::string& message, const char* text) { return message.find(text) != std::string::npos; }

TEST(IndexKernels, GatherElementsRefusesAnAxisOutsideTheRankAndWritesNothing) {
  std::vector<float> data{1, 2, 3, 4, 5, 6};
  std::vector<int32_t> idx{0, 1, 1, 0};
  // Valid axes for rank 2 run from -2 to 1. Prepare lets these through, so invoke must refuse
  // before writing anything, leaving out at its -9 fill.
  for (const int32_t axis : {2, -3, 7}) {
    SCOPED_TRACE(axis);
    custom::GatherElementsParams params{axis};
    KernelRun run(custom::Register_GATHER_ELEMENTS(), &params);
    std::vector<float> out(4, -9.0f);
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {2, 3}, data.data()),
                        run.host.addTensor(kTfLiteInt32, {2, 2}, idx.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, {2, 2}, out.data())});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(run.invoke(), kTfLiteError);
    EXPECT_TRUE(mentions(run.lastMessage(), "is out of range")) << run.lastMessage();
    EXPECT_EQ(out, std::vector<float>(4, -9.0f));
  }
}

TEST(IndexKernels, GatherElementsRefusesIndicesThatLeaveTheData) {
  struct Case {
    const char* label;
    std::initializer_list<int> idxDims;
    std::vector<int32_t> idx;
  };
  // Each case passes prepare and must fail at invoke. 3 is past an axis of extent 3 and -1 is
  // below it. {3, 1} has three rows against the data's two, and rank-1 indices do not match rank-2
  // data.
  const Case kCases[] = {
      {"value past the axis", {2, 2}, {0, 3, 1, 1}},
      {"negative value", {2, 2}, {0, -1, 1, 1}},
      {"extent beyond the data off the axis", {3, 1}, {0, 0, 0}},
      {"rank below the data's", {4}, {0, 0, 0, 0}},
  };
  std::vector<float> data{1, 2, 3, 4, 5, 6};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    custom::GatherElementsParams params{1};
    KernelRun run(custom::Register_GATHER_ELEMENTS(), &params);
    std::vector<int32_t> idx = c.idx;
    std::vector<float> out(idx.size(), 0.0f);
    // The output takes the index shape.
    const int i = run.host.addTensor(kTfLiteInt32, c.idxDims, idx.data());
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {2, 3}, data.data()), i});
    run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, c.idxDims, out.data())});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(run.invoke(), kTfLiteError);
  }
}

TEST(IndexKernels, ScatterNdServesInt32Int64AndInt8DataInTheirOwnType) {
  // Both index tuples have depth 1 and address element 1, so with add both updates land there: 2 +
  // 5 + 7 = 14.
  custom::ScatterNdParams params{1};  // add
  std::vector<int32_t> idx{1, 1};
  {
    KernelRun run(custom::Register_SCATTER_ND(), &params);
    // Int64 data and updates with int32 indices, so the sum is checked in int64.
    std::vector<int64_t> data{1, 2, 3}, upd{5, 7}, out(3, 0);
    run.host.setInputs({run.host.addTensor(kTfLiteInt64, {3}, data.data()),
                        run.host.addTensor(kTfLiteInt32, {2, 1}, idx.data()),
                        run.host.addTensor(kTfLiteInt64, {2}, upd.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteInt64, {3}, out.data())});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(out, (std::vector<int64_t>{1, 14, 3}));
  }
  {
    KernelRun run(custom::Register_SCATTER_ND(), &params);
    std::vector<int8_t> data{1, 100, 3}, upd{100, 1}, out(3, 0);
    run.host.setInputs({run.host.addTensor(kTfLiteInt8, {3}, data.data()),
                        run.host.addTensor(kTfLiteInt32, {2, 1}, idx.data()),
                        run.host.addTensor(kTfLiteInt8, {2}, upd.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteInt8, {3}, out.data())});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(out, (std::vector<int8_t>{1, -55, 3}));  // 100 + 100 + 1 wraps to -55
  }
  {
    custom::ScatterNdParams multiply{2};
    KernelRun run(custom::Register_SCATTER_ND(), &multiply);
    std::vector<int32_t> data{1, 3, 3}, out(3, 0);
    std::vector<float> upd{2.9f, -2.0f};  // converted toward zero: 2 and -2
    run.host.setInputs({run.host.addTensor(kTfLiteInt32, {3}, data.data()),
                        run.host.addTensor(kTfLiteInt32, {2, 1}, idx.data()),
                        run.host.addTensor(kTfLiteFloat32, {2}, upd.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteInt32, {3}, out.data())});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
    // Mode 2 multiplies: element 1 becomes 3 * 2 * -2 = -12 after truncating the float updates.
    // Elements 0 and 2 keep their data.
    EXPECT_EQ(out, (std::vector<int32_t>{1, -12, 3}));
  }
}

TEST(IndexKernels, ScatterNdRefusesShapesItCannotAddressAndGuardsEmptyExtents) {
  custom::ScatterNdParams params{0};
  {
    // Tuples of 3 on 2-D data.
    KernelRun run(custom::Register_SCATTER_ND(), &params);
    std::vector<float> data(4), upd(1), out(4);
    std::vector<int32_t> idx{0, 0, 0};
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {2, 2}, data.data()),
                        run.host.addTensor(kTfLiteInt32, {1, 3}, idx.data()),
                        run.host.addTensor(kTfLiteFloat32, {1}, upd.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, {2, 2}, out.data())});
    // Prepare refuses because a tuple longer than the data's rank addresses no element.
    EXPECT_EQ(run.prepare(), kTfLiteError);
  }
  {
    // Fewer updates than N slices of S.
    KernelRun run(custom::Register_SCATTER_ND(), &params);
    std::vector<float> data(4), upd(1), out(4);
    // One tuple of depth 1 picks a whole row of S = 2 values, so N = 1 tuple needs 2 updates and 1
    // is too few.
    std::vector<int32_t> idx{0};
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {2, 2}, data.data()),
                        run.host.addTensor(kTfLiteInt32, {1, 1}, idx.data()),
                        run.host.addTensor(kTfLiteFloat32, {1}, upd.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, {2, 2}, out.data())});
    EXPECT_EQ(run.prepare(), kTfLiteError);
  }
  {
    // An extent of 0 on an indexed axis: nothing to address, no division.
    KernelRun run(custom::Register_SCATTER_ND(), &params);
    // One-element buffers keep the pointers real while every shape holds zero elements. Prepare
    // and invoke must both succeed.
    std::vector<float> data(1), upd(1), out(1);
    std::vector<int32_t> idx(1);
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {0, 2}, data.data()),
                        run.host.addTensor(kTfLiteInt32, {0, 1}, idx.data()),
                        run.host.addTensor(kTfLiteFloat32, {0, 2}, upd.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, {0, 2}, out.data())});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  }
}

TEST(IndexKernels, NonZeroGuardsEmptyExtentsAndRefusesAShortOutput) {
  custom::NonZeroParams params{0};
  {
    KernelRun run(custom::Register_NON_ZERO(), &params);
    std::vector<float> in(1, 1.0f);
    std::vector<int32_t> out(1, -7);
    // {2, 0, 3} holds no elements, so the {0, 3} output receives nothing and out[0] must keep its
    // -7.
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {2, 0, 3}, in.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteInt32, {0, 3}, out.data())});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_EQ(out[0], -7);
  }
  {
    KernelRun run(custom::Register_NON_ZERO(), &params);
    std::vector<float> in{0, 1, 0, 1};
    // Only two of the four elements are nonzero, needing 4 coordinates, yet prepare still refuses
    // the 7-entry output as too small.
    std::vector<int32_t> out(7);
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {2, 2}, in.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteInt32, {7}, out.data())});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_TRUE(mentions(run.lastMessage(), "too small for non_zero")) << run.lastMessage();
  }
}

// Mode 1 writes one row per dimension. 5, 7 and 9 sit at (0, 1), (1, 0) and (1, 2), so row 0
// starts 0, 1, 1 and row 1 starts 1, 0, 2. The three spare columns of each row repeat that row's
// last coordinate.
TEST(IndexKernels, NonZeroDimensionMajorLayout) {
  custom::NonZeroParams params{1};
  KernelRun run(custom::Register_NON_ZERO(), &params);
  std::vector<int32_t> in{0, 5, 0, 7, 0, 9};
  std::vector<int32_t> out(12, -1);
  run.host.setInputs({run.host.addTensor(kTfLiteInt32, {2, 3}, in.data())});
  run.host.setOutputs({run.host.addTensor(kTfLiteInt32, {2, 6}, out.data())});
  ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
  ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
  EXPECT_EQ(out, (std::vector<int32_t>{0, 1, 1, 1, 1, 1, 1, 0, 2, 2, 2, 2}));
}

TEST(IndexKernels, ArgMinMaxRefusesAnAxisOutsideTheRank) {
  // The axis arrives as a second input tensor. For rank 2 these values all lie outside -2 to 1,
  // and unlike gather elements the refusal comes at prepare.
  for (const int32_t axis : {2, -3, 100}) {
    SCOPED_TRACE(axis);
    custom::ArgMinMaxParams params{kTfLiteInt32, false, false};
    KernelRun run(custom::Register_ARG_MAX(), &params);
    std::vector<float> in{1, 2, 3, 4, 5, 6};
    std::vector<int32_t> axisValue{axis}, out(3);
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {2, 3}, in.data()),
                        run.host.addTensor(kTfLiteInt32, {1}, axisValue.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteInt32, {3}, out.data())});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_TRUE(mentions(run.lastMessage(), "is out of range")) << run.lastMessage();
  }
}

TEST(IndexKernels, CumulativeSumOpDataStartsCleared) {
  const TfLiteRegistration* r = custom::Register_CUMSUM();
  // init runs with a null context and buffer. The first four int32-sized words of what it returns
  // must be zero, and free then releases it.
  void* data = r->init(nullptr, nullptr, 0);
  std::vector<unsigned char> bytes(4 * sizeof(int32_t));
  std::memcpy(bytes.data(), data, bytes.size());
  EXPECT_EQ(bytes, std::vector<unsigned char>(bytes.size(), 0));
  r->free(nullptr, data);
}

TEST(IndexKernels, CumulativeSumRefusesAnAxisOutsideTheRankSilently) {
  // Prepare accepts these axes and invoke refuses them, leaving out unwritten. The message is not
  // checked.
  for (const int32_t axis : {2, -3}) {
    custom::CumsumParams params{axis, false, false};
    KernelRun run(custom::Register_CUMSUM(), &params);
    std::vector<float> in(6, 1.0f), out(6, -1.0f);
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {2, 3}, in.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, {2, 3}, out.data())});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    EXPECT_EQ(run.invoke(), kTfLiteError);
    EXPECT_EQ(out, std::vector<float>(6, -1.0f));
  }
}

TEST(IndexKernels, ScatterElementsComputationPrintsItsDiagnosticsAndDropsTheUpdate) {
  // One {2, 2} shape serves data, indices, updates and output.
  const tflite::RuntimeShape shape({2, 2});
  const std::vector<float> data{1, 2, 3, 4};
  const std::vector<float> updates{7, 8, 9, 10};
  const std::vector<int32_t> indices{0, 0, 1, 1};
  struct Case {
    const char* label;
    int axis, reduction;
    const char* line;
  };
  // Unlike a wrapped index, -1 counts here as a wrong axis, just like one past the rank. Reduction
  // 3 is outside the modes the function handles.
  const Case kCases[] = {{"axis past the rank", 2, 0, "Wrong axis provided\n"},
                         {"negative axis", -1, 0, "Wrong axis provided\n"},
                         {"reduction 3", 0, 3, "Wrong reduction provided\n"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<float> out(4, 0.0f);
    // The function reports by printing rather than by a status, so standard output is captured
    // around the call.
    testing::internal::CaptureStdout();
    // Calling the computation directly skips prepare, so its own axis and reduction checks are the
    // only ones that apply.
    custom::scatter_elements::ScatterElements(shape, indices.data(), updates.data(), shape, data.data(), out.data(),
                                              c.axis, c.reduction);
    const std::string printed = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int i = 0; i < 4; ++i) expected += c.line;  // once per update
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(out, data);  // the copy only: element 0 is not written
  }
}

TEST(IndexKernels, ScatterElementsRefusesAnAxisOutsideTheRankAtPrepare) {
  // Here the axis check sits in prepare, and its message names the axis. -1 is refused as well.
  for (const int32_t axis : {2, -1}) {
    SCOPED_TRACE(axis);
    custom::ScatterElementsParams params{axis, 0};
    KernelRun run(custom::Register_SCATTER_ELEMENTS(), &params);
    std::vector<float> data(4), upd(4), out(4);
    std::vector<int32_t> idx(4, 0);
    run.host.setInputs({run.host.addTensor(kTfLiteFloat32, {2, 2}, data.data()),
                        run.host.addTensor(kTfLiteInt32, {2, 2}, idx.data()),
                        run.host.addTensor(kTfLiteFloat32, {2, 2}, upd.data())});
    run.host.setOutputs({run.host.addTensor(kTfLiteFloat32, {2, 2}, out.data())});
    EXPECT_EQ(run.prepare(), kTfLiteError);
    EXPECT_TRUE(mentions(run.lastMessage(), "Axis")) << run.lastMessage();
  }
}

}  // namespace

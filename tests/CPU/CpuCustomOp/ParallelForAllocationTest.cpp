// Kernels run their parallel regions at every execute: once the calling
// thread's workers exist, a region allocates nothing, whatever its work
// item captures. This binary counts C++ heap allocations, so it holds only
// these tests.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "CPU/CpuCustomOp/ConvolutionDepthwiseDrivers.hpp"
#include "CPU/CpuCustomOp/FullyConnected.hpp"
#include "CPU/CpuCustomOp/ParallelFor.hpp"
#include "CPU/CpuCustomOp/ParallelHelpers.hpp"
#include "CPU/CpuCustomOp/Sgemm.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"
#include "support/HeapAllocationCounter.hpp"

namespace {

using tflite::ops::custom::runParallel;

TEST(ParallelForAllocation, WarmRegionsAllocateNothingWhateverTheItemCaptures) {
  std::atomic<int64_t> sum{0};
  // Larger than any function object's own buffer: a copy would allocate.
  const std::array<int64_t, 8> weights = {1, 2, 3, 4, 5, 6, 7, 8};
  const int64_t offset = 3;
  auto item = [&sum, weights, offset](int32_t i) {
    sum.fetch_add(weights[static_cast<size_t>(i) % weights.size()] + offset, std::memory_order_relaxed);
  };
  for (int32_t count : {8, 64, 4096}) runParallel(count, item);  // workers and task storage set up
  sum.store(0);
  const uint64_t before = ume::testing::heapAllocations();
  for (int round = 0; round < 20; ++round) {
    for (int32_t count : {8, 64, 4096}) runParallel(count, item);
  }
  EXPECT_EQ(ume::testing::heapAllocations() - before, 0u);
  // Each run of 8 indices adds 36 + 8 × 3 = 60.
  EXPECT_EQ(sum.load(), 20 * (60 + 60 * 8 + 60 * 512));
}

TEST(ParallelForAllocation, KernelUtilitiesAllocateNothingOnceWarm) {
  const int32_t M = 300, N = 70, K = 40;
  std::vector<float> A(static_cast<size_t>(M) * K, 0.5f), B(static_cast<size_t>(K) * N, 0.25f),
      C(static_cast<size_t>(M) * N), bias(N, 1.0f);
  std::vector<float> pixels(16 * 16 * 8, 1.0f), pooled(8 * 8 * 8);
  auto run = [&] {
    tflite::ops::custom::sgemmBlocked(M, N, K, A.data(), K, B.data(), N, C.data(), 0.0f, N);
    tflite::ops::custom::sgemmBlockedThenBias(M, N, K, A.data(), K, B.data(), N, C.data(), N, bias.data());
    tflite::ops::custom::maxPoolFloatParallel({{2, 2}, {2, 2}, {0, 0}, false}, {{16, 16}, {8, 8}, 8}, pixels.data(),
                                              pooled.data());
  };
  run();
  const uint64_t before = ume::testing::heapAllocations();
  for (int round = 0; round < 10; ++round) run();
  EXPECT_EQ(ume::testing::heapAllocations() - before, 0u);
  EXPECT_EQ(C[0], 0.5f * 0.25f * K + 1.0f);
  EXPECT_EQ(pooled[0], 1.0f);
}

// Poolings large enough for the workers, every kind: runs of pixels and
// their sums live on the stack.
TEST(ParallelForAllocation, PoolingsAllocateNothingOnceWarm) {
  const tflite::ops::custom::PoolingWindowParams window{{3, 3}, {2, 2}, {1, 1}, false};
  const tflite::ops::custom::PoolingShape shape{{40, 40}, {20, 20}, 64};
  std::vector<float> pixels(40 * 40 * 64, 1.0f), pooled(20 * 20 * 64);
  std::vector<uint8_t> bytes(40 * 40 * 64, 9), pooledBytes(20 * 20 * 64);
  auto run = [&] {
    tflite::ops::custom::averagePoolFloatParallel(window, shape, pixels.data(), pooled.data());
    tflite::ops::custom::maxPoolFloatParallel(window, shape, pixels.data(), pooled.data());
    tflite::ops::custom::averagePoolUint8(window, shape, 1, bytes.data(), pooledBytes.data(), {0, 255, 128});
    tflite::ops::custom::maxPoolUint8Parallel(window, shape, 1, bytes.data(), pooledBytes.data(), 0, 255);
  };
  run();
  const uint64_t before = ume::testing::heapAllocations();
  for (int round = 0; round < 10; ++round) run();
  EXPECT_EQ(ume::testing::heapAllocations() - before, 0u);
  EXPECT_EQ(pooled[0], 1.0f);
  EXPECT_EQ(pooledBytes[0], 9);
}

// The depthwise drivers plan their slices at every call: the plan is
// numbers, so a warm call allocates nothing, sliced over several workers.
TEST(ParallelForAllocation, DepthwiseSlicesAllocateNothingOnceWarm) {
  const int dims[4] = {1, 32, 32, 16};
  const int filterDims[4] = {1, 3, 3, 16};
  const int biasDims[1] = {16};
  const tflite::RuntimeShape shape(4, dims), filterShape(4, filterDims), biasShape(1, biasDims);
  tflite::DepthwiseParams params{};
  params.padding_values.width = params.padding_values.height = 1;
  params.stride_width = params.stride_height = 1;
  params.dilation_width_factor = params.dilation_height_factor = 1;
  params.depth_multiplier = 1;
  params.float_activation_min = -1e30f;
  params.float_activation_max = 1e30f;
  std::vector<float> input(32 * 32 * 16, 1.0f), filter(9 * 16, 0.5f), bias(16, 0.25f), output(input.size());
  tflite::CpuBackendContext context;
  context.SetMaxNumThreads(4);
  auto run = [&] {
    tflite::ops::custom::depthwise_conv::depthwiseConvParallel(params, shape, input.data(), filterShape, filter.data(),
                                                               biasShape, bias.data(), shape, output.data(), &context);
  };
  run();
  const uint64_t before = ume::testing::heapAllocations();
  for (int round = 0; round < 10; ++round) run();
  EXPECT_EQ(ume::testing::heapAllocations() - before, 0u);
  // An inner pixel sums nine taps of 0.5, then the bias.
  EXPECT_EQ(output[(5 * 32 + 5) * 16], 9 * 0.5f + 0.25f);
}

// The uint8 fully connected product packs its filter and sizes its widened
// rows at prepare: an invoke allocates nothing, for a filter kept packed and
// for one packed again at every invoke, split over several workers.
TEST(ParallelForAllocation, Uint8FullyConnectedInvokesAllocateNothing) {
  const int batches = 48, units = 100, depth = 201;
  for (uint8_t dynamic : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(dynamic));
    tflite::ops::custom::FullyConnectedParams params{};
    params.activation = kTfLiteActNone;
    params.filter_is_dynamic = dynamic;
    ume::test::KernelRun run(tflite::ops::custom::Register_FULLY_CONNECTED(), &params);
    run.host.context.recommended_num_threads = 4;
    std::vector<uint8_t> x(static_cast<size_t>(batches) * depth, 130), w(static_cast<size_t>(units) * depth, 129),
        out(static_cast<size_t>(batches) * units);
    std::vector<int32_t> bias(units, 1000);
    const int in = run.host.addTensor(kTfLiteUInt8, {batches, depth}, x.data());
    run.host.quantize(in, 0.5f, 128);
    const int filter = run.host.addTensor(kTfLiteUInt8, {units, depth}, w.data());
    run.host.quantize(filter, 0.5f, 128);
    const int b = run.host.addTensor(kTfLiteInt32, {units}, bias.data());
    const int o = run.host.addTensor(kTfLiteUInt8, {batches, units}, out.data());
    run.host.quantize(o, 10.0f, 0);
    run.host.setInputs({in, filter, b});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    const uint64_t before = ume::testing::heapAllocations();
    for (int round = 0; round < 10; ++round) ASSERT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_EQ(ume::testing::heapAllocations() - before, 0u);
    // (2 × 1 × 201 + 1000) × 0.25 / 10 = 35.05.
    EXPECT_EQ(out[0], 35);
    EXPECT_EQ(out.back(), 35);
  }
}

}  // namespace

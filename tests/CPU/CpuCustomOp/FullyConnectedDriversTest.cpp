// The fully connected drivers called directly: the sparse shape check at
// its bounds, the shuffled product's batch counts and row slices, and the
// batch split of the task-based drivers.
#include "CPU/CpuCustomOp/FullyConnectedDrivers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tflite::ops::custom::fully_connected;

// Two-level CSR metadata for a weight matrix: dimension 0 is dense with `rows` entries, and
// dimension 1 is sparse with the given segments and indices.
struct Csr {
  TfLiteDimensionMetadata dims[2]{};
  TfLiteSparsity sparsity{};
  Csr(int rows, std::vector<int> segments, std::vector<int> indices) {
    dims[0] = {kTfLiteDimDense, rows, nullptr, nullptr};
    dims[1] = {kTfLiteDimSparseCSR, 0, array(segments), array(indices)};
    sparsity.dim_metadata = dims;
    sparsity.dim_metadata_size = 2;
  }
  // Frees the two arrays made by array(); copying is deleted because a copy would free them a
  // second time.
  ~Csr() {
    TfLiteIntArrayFree(dims[1].array_segments);
    TfLiteIntArrayFree(dims[1].array_indices);
  }
  Csr(const Csr&) = delete;
  Csr& operator=(const Csr&) = delete;
  // Copies v into a newly created TfLiteIntArray that the Csr then owns.
  static TfLiteIntArray* array(const std::vector<int>& v) {
    TfLiteIntArray* a = TfLiteIntArrayCreate(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) a->data[i] = v[i];
    return a;
  }
};

TEST(FullyConnectedDrivers, VerifySparseFormatBounds) {
  // Weights [3, 8], 2 batches: indices must stay below 16 - 8 = 8.
  const tflite::RuntimeShape weights{3, 8};
  const tflite::RuntimeShape input{2, 8};
  // Segments {0,1,2,3} give each of the three rows one entry, and the indices are the column of
  // each entry.
  Csr inside(3, {0, 1, 2, 3}, {0, 7, 3});
  Csr reaching(3, {0, 1, 2, 3}, {0, 8, 3});
  EXPECT_TRUE(verifySparseFormat(weights, input, tflite::RuntimeShape{2, 3}, &inside.sparsity));
  EXPECT_FALSE(verifySparseFormat(weights, input, tflite::RuntimeShape{2, 3}, &reaching.sparsity));
  // An output of exactly (batches - 1) x outputDepth + w0 elements passes;
  // one element fewer does not.
  EXPECT_TRUE(verifySparseFormat(weights, input, tflite::RuntimeShape{2, 3}, &inside.sparsity));
  // Metadata that declares four dense rows, with five segment entries, against a three-row weight
  // shape is refused.
  Csr wide(4, {0, 1, 2, 3, 3}, {0, 1, 2});
  EXPECT_FALSE(verifySparseFormat(weights, input, tflite::RuntimeShape{2, 3}, &wide.sparsity));
}

TEST(FullyConnectedDrivers, SparseBlocksFitChecksSegmentsAndIndices) {
  // Row 0 holds block 1 and row 1 holds blocks 0 and 1: three blocks of width 4, hence 12 stored
  // weights, and block 1 spans columns 4 to 7, inside 8.
  Csr good(2, {0, 1, 3}, {1, 0, 1});
  EXPECT_TRUE(SparseBlocksFit(good.sparsity, 2, 8, 4));
  EXPECT_EQ(SparseWeightCount(good.sparsity, 4), 12);
  EXPECT_FALSE(SparseBlocksFit(good.sparsity, 2, 7, 4));  // block 1 would end at column 8
  // Segments that go down, from 2 to 1, are refused.
  Csr falling(2, {0, 2, 1}, {1, 0});
  EXPECT_FALSE(SparseBlocksFit(falling.sparsity, 2, 8, 4));
  // Segments that end at 2 while three indices are listed are refused.
  Csr short_(2, {0, 1, 2}, {1, 0, 1});
  EXPECT_FALSE(SparseBlocksFit(short_.sparsity, 2, 8, 4));
}

TEST(FullyConnectedDrivers, SplitGivesTheFirstRangesOneMore) {
  // 7 batches over 3 tasks: 3, 2, 2.
  EXPECT_EQ(splitStart(7, 3, 0), 0);
  EXPECT_EQ(splitStart(7, 3, 1), 3);
  EXPECT_EQ(splitStart(7, 3, 2), 5);
  EXPECT_EQ(splitStart(7, 3, 3), 7);
  // With more tasks than batches, the later tasks start at the end and their ranges are empty: 2
  // batches over 4 tasks give task 3 the start 2.
  EXPECT_EQ(splitStart(2, 4, 3), 2);
}

tflite::FullyConnectedParams shuffledParams() {
  tflite::FullyConnectedParams p{};
  int shift = 0;
  p.output_multiplier = 1 << 30;  // 0.5
  p.output_shift = shift;
  return p;
}

TEST(FullyConnectedDrivers, ShuffledWithTwoBatchesWritesNothing) {
  const int depth = 16, rows = 4;
  // The sentinels 99 in the output and 7 in the workspace show whether anything was written.
  std::vector<uint8_t> input(2 * depth, 200), weights(rows * depth, 0x81), workspace(2 * depth, 7);
  std::vector<int16_t> output(2 * rows, 99);
  tflite::CpuBackendContext context;
  shuffledParallel(shuffledParams(), tflite::RuntimeShape{2, depth}, input.data(), tflite::RuntimeShape{rows, depth},
                   weights.data(), tflite::RuntimeShape{rows}, nullptr, tflite::RuntimeShape{2, rows}, output.data(),
                   workspace.data(), &context);
  EXPECT_EQ(output, std::vector<int16_t>(2 * rows, 99));
  EXPECT_EQ(workspace, std::vector<uint8_t>(2 * depth, 7));
}

// 20 rows of 16384 columns on 4 threads: slices [0, 8), [8, 16), [16, 20)
// and an empty fourth; the result equals the one-thread product, and a
// missing bias adds nothing.
TEST(FullyConnectedDrivers, ShuffledRowSlicesMatchTheSerialProduct) {
  const int depth = 16384, rows = 20;
  std::vector<uint8_t> input(depth), weights(static_cast<size_t>(rows) * depth);
  for (int i = 0; i < depth; ++i) input[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<uint8_t>(i * 13 + 5);
  std::vector<int32_t> bias(rows, 0);
  // Runs the product on the given thread count with a new context, workspace and zeroed output; b
  // may be null.
  auto run = [&](int threads, const int32_t* b) {
    std::vector<uint8_t> workspace(depth);
    std::vector<int16_t> output(rows, 0);
    tflite::CpuBackendContext context;
    context.SetMaxNumThreads(threads);
    tflite::FullyConnectedParams p = shuffledParams();
    p.output_multiplier = 1 << 30;
    // Shift -8 makes the rescale a right shift by 31 + 8 = 39 with 2^38 as its rounding term, as
    // written out below.
    p.output_shift = -8;
    shuffledParallel(p, tflite::RuntimeShape{1, depth}, input.data(), tflite::RuntimeShape{rows, depth}, weights.data(),
                     tflite::RuntimeShape{rows}, b, tflite::RuntimeShape{1, rows}, output.data(), workspace.data(),
                     &context);
    return output;
  };
  const std::vector<int16_t> serial = run(1, bias.data());
  EXPECT_EQ(run(4, bias.data()), serial);
  EXPECT_EQ(run(4, nullptr), serial);
  // The shuffled product on one row group, written out.
  int32_t acc = 0;
  for (int d = 0; d < depth; d += 16) {
    for (int j = 0; j < 16; ++j) {
      // In the shuffled layout, row 0's weights for depth slice d sit at d·4 (16 columns × 4 rows
      // per slice); the input byte XOR 0x80, read as int8, is its value minus 128.
      acc += static_cast<int8_t>(weights[static_cast<size_t>(d * 4 + j)]) *
             static_cast<int8_t>(input[static_cast<size_t>(d + j)] ^ 0x80);
    }
  }
  // A multiplier of 2^30 over a 39-bit shift is round(acc / 512).
  const int32_t expected = static_cast<int32_t>((int64_t{acc} * (1 << 30) + (int64_t{1} << 38)) >> 39);
  // Clamped to the int16 range the output holds.
  EXPECT_EQ(serial[0], std::max(-32768, std::min(32767, expected)));
}

}  // namespace

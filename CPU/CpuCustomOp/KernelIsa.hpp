// The instruction-set variant the kernels' hot loops run: picked once per
// process from what the processor reports (cpuinfo on x86-64; on arm64
// NEON with fused multiply-adds is architectural), one table of entry
// points per variant. Every variant of a loop performs the same operations
// in the same order on every element, so a result never depends on how the
// work is cut or on the worker count; the fused variants round each
// multiply-add once instead of twice, and no other difference exists
// between variants. Code that is not in a table is built for the baseline.
#pragma once

#include <cstdint>

namespace tflite::ops::custom {

enum class KernelIsa : int32_t {
  kBaseline = 0,  // what the whole build targets (SSE2 on x86-64)
  kAvx2Fma = 1,   // x86-64: 8-lane vectors, fused multiply-add
  kAvx512 = 2,    // x86-64: 16-lane vectors, fused multiply-add
  kNeonFma = 3,   // arm64: 4-lane vectors, fused multiply-add
};

// The operation of a float element-wise loop, per element:
//   add a + b, subtract a − b, multiply a × b, divide a / b,
//   maximum a > b ? a : b, minimum a < b ? a : b (so a NaN in b wins,
//   one in a loses), squared difference (a − b) × (a − b).
enum class FloatBinaryOp : int32_t {
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kMaximum,
  kMinimum,
  kSquaredDifference,
};

// An element-wise float operation and the clamp after it: a value below
// low becomes low, then one above high becomes high (a NaN passes). Bounds
// of −∞ and +∞ clamp nothing.
struct FloatBinary {
  FloatBinaryOp op;
  float low;
  float high;
};

// Which operand of a float element-wise loop is one value repeated.
enum class FloatOperands : int32_t {
  kTwoRuns,       // a[i] with b[i]
  kFirstScalar,   // a[0] with b[i]
  kSecondScalar,  // a[i] with b[0]
};

struct HotLoops {
  KernelIsa isa;
  const char* name;
  // Multiply-adds are rounded once (fmaf), not as a product then a sum.
  bool fused;
  // Register tile of sgemmBlock: rows of C and columns (whole vectors).
  int32_t sgemmTileRows;
  int32_t sgemmTileColumns;
  // Row-major C = A * B, or C = A * B + C with accumulate, M x N x K, on
  // the calling thread, tile by tile; every element adds its products in
  // k order, then bias[j] when a bias is given. Callers block for the
  // caches.
  void (*sgemmBlock)(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb,
                     float* C, int32_t ldc, bool accumulate, const float* bias);
  // Row-major C = A × B (+ bias[j]), M x N, where row i of A is not stored
  // as one row but as `segments` runs of `segmentLength` floats, run s at
  // rows[i × segments + s]: K = segments × segmentLength, A(i, k) =
  // rows[i × segments + k / segmentLength][k % segmentLength]. Each element
  // adds its products in k order from 0, then the bias: the values
  // sgemmBlock gives for the same rows stored whole.
  void (*sgemmGathered)(int32_t M, int32_t N, int32_t segments, int32_t segmentLength, const float* const* rows,
                        const float* B, int32_t ldb, float* C, int32_t ldc, const float* bias);
  // `pixels` output pixels of a channel-multiplier-1 depthwise convolution
  // with the same taps: pixel p reads from origin + p × pixelStep and
  // writes out + p × channels; tap t reads the input at tapInput[t] and the
  // weights at filter + tapFilter[t]. Each channel sums its taps in order
  // (product, then sum), adds the bias, then clamps to [low, high].
  void (*depthwisePixels)(int32_t pixels, const float* origin, int64_t pixelStep, const int64_t* tapInput,
                          const int64_t* tapFilter, int32_t taps, const float* filter, int32_t channels,
                          const float* bias, float low, float high, float* out);
  // `pixels` pooled pixels whose clipped windows have one shape, rows ×
  // cols input pixels: pixel p's window starts at input + p × pixelStep,
  // its pixel (r, c) at + r × rowStride + c × pixelStride, and its result
  // goes to out + p × pixelStride (input and output of one depth); the
  // first `channels` channels, the window walked rows outermost, then
  // columns: the running maximum from `lowest` (a NaN never replaces it),
  // or the sum from 0 (of the squares with `squares`), or that sum divided
  // by `divisor` (the same values as the sums divided afterwards).
  void (*poolMax)(const float* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                  int32_t channels, int32_t pixels, int64_t pixelStep, float lowest, float* out);
  void (*poolSum)(const float* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                  int32_t channels, int32_t pixels, int64_t pixelStep, bool squares, float* out);
  void (*poolAverage)(const float* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                      int32_t channels, int32_t pixels, int64_t pixelStep, float divisor, float* out);
  // out[i] = the FloatBinary of the i-th elements for i < count, operands
  // as `operands` says. out may be a or b itself, no other overlap.
  void (*floatBinary)(const FloatBinary& f, FloatOperands operands, int64_t count, const float* a, const float* b,
                      float* out);
  // out[i] = the clamp to [low, high] XNNPACK's float operators compute, of
  // a[i], or of the sum a[i] + b[i] when b is not null: they run with
  // denormals flushed, so a denormal operand, bound or sum counts as the
  // zero of its sign; then v = x > low ? x : low, then v < high ? v : high
  // (a NaN gives low). out may be a or b itself, no other overlap.
  void (*floatFlushedClamp)(int64_t count, const float* a, const float* b, float low, float high, float* out);
};

// The table of the selected variant: the fastest this processor and build
// have, unless selectKernelIsa chose another.
const HotLoops& hotLoops();

// The fastest variant this processor and build have.
KernelIsa detectedKernelIsa();

bool kernelIsaSupported(KernelIsa isa);

// Makes `isa` the variant of every later call, so tests and benches can
// compare variants in one process; returns false and changes nothing when
// this processor or build lacks it. Not for use while kernels run.
bool selectKernelIsa(KernelIsa isa);

}  // namespace tflite::ops::custom

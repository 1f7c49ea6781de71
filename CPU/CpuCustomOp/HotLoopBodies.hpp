// The bodies of the hot loops, written once and built once per variant:
// each variant's source defines UME_HOT_LOOPS_NAMESPACE (its own namespace,
// so the instantiations of different variants never merge at link time),
// UME_HOT_LOOPS_FUSED (1: multiply-adds rounded once), UME_HOT_LOOPS_ISA
// (its KernelIsa), UME_HOT_LOOPS_NAME and UME_HOT_LOOPS_GETTER (the table
// function of HotLoopVariants.hpp this file defines), then includes it. The vector width follows the instruction set
// the source is compiled for. Nothing here calls a function shared with other sources: such a function, built for a
// wider instruction set, could be the copy the linker keeps for everyone.
#if !defined(UME_HOT_LOOPS_NAMESPACE) || !defined(UME_HOT_LOOPS_FUSED) || !defined(UME_HOT_LOOPS_ISA) || \
    !defined(UME_HOT_LOOPS_NAME) || !defined(UME_HOT_LOOPS_GETTER)
#error "a hot-loop variant source defines its namespace, fusion, instruction set, name and getter first"
#endif

#include <cstdint>

#include "CPU/CpuCustomOp/HotLoopLanes.hpp"
#include "CPU/CpuCustomOp/HotLoopVariants.hpp"

#if defined(__x86_64__) && UME_HOT_LOOPS_FUSED
#include <immintrin.h>
#endif
#if defined(__aarch64__) && UME_HOT_LOOPS_FUSED
#include <arm_neon.h>
#endif

namespace tflite::ops::custom::UME_HOT_LOOPS_NAMESPACE {
namespace {

// kFloatLanes independent lanes; each lane performs exactly the scalar
// operations, so the vector width never changes an element's result.
typedef float Vec __attribute__((vector_size(kFloatLanes * sizeof(float))));

inline Vec load(const float* p) {
  Vec v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void store(float* p, Vec v) { __builtin_memcpy(p, &v, sizeof v); }

inline Vec broadcast(float a) { return Vec{} + a; }

// acc + b × a, the product rounded first unless the variant fuses.
inline Vec madd(Vec acc, Vec b, float a) {
#if !UME_HOT_LOOPS_FUSED
  return acc + b * a;
#elif defined(__AVX512F__)
  return (Vec)_mm512_fmadd_ps((__m512)b, _mm512_set1_ps(a), (__m512)acc);
#elif defined(__FMA__)
  return (Vec)_mm256_fmadd_ps((__m256)b, _mm256_set1_ps(a), (__m256)acc);
#elif defined(__aarch64__)
  return (Vec)vfmaq_n_f32((float32x4_t)acc, (float32x4_t)b, a);
#else
#error "a fused variant needs a fused multiply-add instruction"
#endif
}

inline float madd(float acc, float b, float a) {
#if UME_HOT_LOOPS_FUSED
  return __builtin_fmaf(b, a, acc);
#else
  return acc + b * a;
#endif
}

// ---------------------------------------------------------------------------
// Single-precision matrix product, row-major, register-tiled.

// Rows of C per tile: as many accumulators as the register file holds
// beside the B vectors and the broadcast A value (16 registers on SSE2 and
// AVX2, 32 on AVX-512 and NEON).
#if defined(__AVX512F__) || defined(__aarch64__)
constexpr int kTileRows = 8;
#else
constexpr int kTileRows = 6;
#endif
constexpr int kTileVecs = 2;
constexpr int kTileCols = kTileVecs * kFloatLanes;

// A tile's sums, each plus bias[j] when a bias is given, into C.
template <int ROWS, int VECS>
inline void storeTile(Vec (&acc)[ROWS][VECS], float* C, int32_t ldc, const float* bias) {
  if (bias != nullptr) {
#pragma GCC unroll 2
    for (int v = 0; v < VECS; ++v) {
      const Vec b = load(bias + v * kFloatLanes);
#pragma GCC unroll 8
      for (int r = 0; r < ROWS; ++r) acc[r][v] = acc[r][v] + b;
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < ROWS; ++r) {
#pragma GCC unroll 2
    for (int v = 0; v < VECS; ++v) store(C + r * ldc + v * kFloatLanes, acc[r][v]);
  }
}

// C[0..ROWS) x [0..VECS × kFloatLanes) (+)= A[0..ROWS) x [0..K) × B[0..K) x
// [0..VECS × kFloatLanes), the accumulators held in registers over all of K.
// With a bias, bias[j] is added to each sum before it is stored.
template <int ROWS, int VECS>
inline void tile(const float* A, int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc, int32_t K,
                 bool accumulate, const float* bias) {
  Vec acc[ROWS][VECS];
#pragma GCC unroll 8
  for (int r = 0; r < ROWS; ++r) {
#pragma GCC unroll 2
    for (int v = 0; v < VECS; ++v) acc[r][v] = accumulate ? load(C + r * ldc + v * kFloatLanes) : Vec{};
  }
  for (int32_t k = 0; k < K; ++k) {
    Vec b[VECS];
#pragma GCC unroll 2
    for (int v = 0; v < VECS; ++v) b[v] = load(B + int64_t{k} * ldb + v * kFloatLanes);
#pragma GCC unroll 8
    for (int r = 0; r < ROWS; ++r) {
      const float a = A[int64_t{r} * lda + k];
#pragma GCC unroll 2
      for (int v = 0; v < VECS; ++v) acc[r][v] = madd(acc[r][v], b[v], a);
    }
  }
  storeTile<ROWS, VECS>(acc, C, ldc, bias);
}

// The last columns that fill no vector, one element at a time.
inline void tileScalar(const float* A, int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc, int32_t rows,
                       int32_t cols, int32_t K, bool accumulate, const float* bias) {
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      float acc = accumulate ? C[i * ldc + j] : 0.0f;
      for (int32_t k = 0; k < K; ++k) acc = madd(acc, B[int64_t{k} * ldb + j], A[int64_t{i} * lda + k]);
      C[i * ldc + j] = bias != nullptr ? acc + bias[j] : acc;
    }
  }
}

template <int ROWS>
inline void strip(const float* A, int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc, int32_t N, int32_t K,
                  bool accumulate, const float* bias) {
  auto biasAt = [bias](int32_t j) { return bias != nullptr ? bias + j : nullptr; };
  int32_t j = 0;
  for (; j + kTileCols <= N; j += kTileCols) {
    tile<ROWS, kTileVecs>(A, lda, B + j, ldb, C + j, ldc, K, accumulate, biasAt(j));
  }
  for (; j + kFloatLanes <= N; j += kFloatLanes)
    tile<ROWS, 1>(A, lda, B + j, ldb, C + j, ldc, K, accumulate, biasAt(j));
  if (j < N) tileScalar(A, lda, B + j, ldb, C + j, ldc, ROWS, N - j, K, accumulate, biasAt(j));
}

// A strip of `rows` (1 .. ROWS) rows.
template <int ROWS>
inline void stripOfRows(int32_t rows, const float* A, int32_t lda, const float* B, int32_t ldb, float* C, int32_t ldc,
                        int32_t N, int32_t K, bool accumulate, const float* bias) {
  if constexpr (ROWS > 1) {
    if (rows < ROWS) {
      stripOfRows<ROWS - 1>(rows, A, lda, B, ldb, C, ldc, N, K, accumulate, bias);
      return;
    }
  }
  strip<ROWS>(A, lda, B, ldb, C, ldc, N, K, accumulate, bias);
}

void sgemmBlock(int32_t M, int32_t N, int32_t K, const float* A, int32_t lda, const float* B, int32_t ldb, float* C,
                int32_t ldc, bool accumulate, const float* bias) {
  for (int32_t i = 0; i < M; i += kTileRows) {
    const int32_t rows = M - i < kTileRows ? M - i : kTileRows;
    stripOfRows<kTileRows>(rows, A + int64_t{i} * lda, lda, B, ldb, C + int64_t{i} * ldc, ldc, N, K, accumulate, bias);
  }
}

// ---------------------------------------------------------------------------
// Matrix product whose left rows are gathered: row i of A is `segments`
// runs of `segmentLength` floats, run s starting at rows[i × segments + s]
// (a convolution's pixel reads its receptive field where it lies, with no
// packed copy). Every element adds its products in k order from 0, then
// the bias: the values sgemmBlock gives on the same rows packed.

template <int ROWS, int VECS>
inline void tileGathered(const float* const* rows, int32_t segments, int32_t segmentLength, const float* B, int32_t ldb,
                         float* C, int32_t ldc, const float* bias) {
  Vec acc[ROWS][VECS];
#pragma GCC unroll 8
  for (int r = 0; r < ROWS; ++r) {
#pragma GCC unroll 2
    for (int v = 0; v < VECS; ++v) acc[r][v] = Vec{};
  }
  const float* b = B;
  for (int32_t s = 0; s < segments; ++s) {
    const float* a[ROWS];
#pragma GCC unroll 8
    for (int r = 0; r < ROWS; ++r) a[r] = rows[r * segments + s];
    for (int32_t e = 0; e < segmentLength; ++e, b += ldb) {
      Vec bv[VECS];
#pragma GCC unroll 2
      for (int v = 0; v < VECS; ++v) bv[v] = load(b + v * kFloatLanes);
#pragma GCC unroll 8
      for (int r = 0; r < ROWS; ++r) {
        const float x = a[r][e];
#pragma GCC unroll 2
        for (int v = 0; v < VECS; ++v) acc[r][v] = madd(acc[r][v], bv[v], x);
      }
    }
  }
  storeTile<ROWS, VECS>(acc, C, ldc, bias);
}

inline void tileGatheredScalar(const float* const* rows, int32_t segments, int32_t segmentLength, const float* B,
                               int32_t ldb, float* C, int32_t ldc, int32_t rowCount, int32_t cols, const float* bias) {
  for (int32_t i = 0; i < rowCount; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      float acc = 0.0f;
      const float* b = B + j;
      for (int32_t s = 0; s < segments; ++s) {
        const float* a = rows[i * segments + s];
        for (int32_t e = 0; e < segmentLength; ++e, b += ldb) acc = madd(acc, *b, a[e]);
      }
      C[i * ldc + j] = bias != nullptr ? acc + bias[j] : acc;
    }
  }
}

template <int ROWS>
inline void stripGathered(int32_t rowCount, const float* const* rows, int32_t segments, int32_t segmentLength,
                          const float* B, int32_t ldb, float* C, int32_t ldc, int32_t N, const float* bias) {
  if constexpr (ROWS > 1) {
    if (rowCount < ROWS) {
      stripGathered<ROWS - 1>(rowCount, rows, segments, segmentLength, B, ldb, C, ldc, N, bias);
      return;
    }
  }
  auto biasAt = [bias](int32_t j) { return bias != nullptr ? bias + j : nullptr; };
  int32_t j = 0;
  for (; j + kTileCols <= N; j += kTileCols) {
    tileGathered<ROWS, kTileVecs>(rows, segments, segmentLength, B + j, ldb, C + j, ldc, biasAt(j));
  }
  for (; j + kFloatLanes <= N; j += kFloatLanes) {
    tileGathered<ROWS, 1>(rows, segments, segmentLength, B + j, ldb, C + j, ldc, biasAt(j));
  }
  if (j < N) tileGatheredScalar(rows, segments, segmentLength, B + j, ldb, C + j, ldc, ROWS, N - j, biasAt(j));
}

void sgemmGathered(int32_t M, int32_t N, int32_t segments, int32_t segmentLength, const float* const* rows,
                   const float* B, int32_t ldb, float* C, int32_t ldc, const float* bias) {
  for (int32_t i = 0; i < M; i += kTileRows) {
    const int32_t rowCount = M - i < kTileRows ? M - i : kTileRows;
    stripGathered<kTileRows>(rowCount, rows + int64_t{i} * segments, segments, segmentLength, B, ldb,
                             C + int64_t{i} * ldc, ldc, N, bias);
  }
}

// ---------------------------------------------------------------------------
// Depthwise convolution, channel multiplier 1: P output pixels with the
// same taps.

// Pixels that share each weight load, and vectors of channels per pass:
// the pixels' sums, the weight vectors, an input vector and the two clamp
// bounds stay within the register file (16 vector registers on SSE2 and
// AVX2, 32 on AVX-512 and NEON). Sums of vectors wider than the machine's
// are split by the compiler and spilled at every tap: sixteen channels a
// pass made the AVX2 variant slower than the baseline. Six pixels of one
// vector ran fastest on SSE2, AVX2 and AVX-512 (of 2 to 8 pixels, one to
// four vectors); NEON's vectors hold four floats, so it takes two.
constexpr int kDepthwisePixels = 6;
// At stride 2 a group's 13 input columns need the 32 registers of AVX-512.
#if defined(__AVX512F__)
constexpr bool kRowsAtStride2 = true;
#else
constexpr bool kRowsAtStride2 = false;
#endif
#if defined(__aarch64__)
constexpr int kDepthwiseVecs = 2;
#else
constexpr int kDepthwiseVecs = 1;
#endif

// v limited to [low, high] as max-then-min does it, a NaN passing through:
// the fused activation clamp of every float kernel.
inline float clampPixel(float v, float low, float high) {
  const float atLeastLow = v < low ? low : v;
  return high < atLeastLow ? high : atLeastLow;
}

inline Vec clampPixel(Vec v, Vec low, Vec high) {
  const Vec atLeastLow = v < low ? low : v;
  return high < atLeastLow ? high : atLeastLow;
}

// Every lane x; a bound of -0.0 stays -0.0, as adding it to a vector of
// zeros would not keep it.
inline Vec splat(float x) {
  Vec v;
  for (int i = 0; i < kFloatLanes; ++i) v[i] = x;
  return v;
}

// A vector count as a type, for templates that take it from an argument.
template <int V>
struct VecCount {
  static constexpr int value = V;
};

// The P pixels' sums of V vectors of channels from `first` on, plus the
// bias, clamped, to pixel p's output at out + p × channels.
template <int P, int V>
inline void storeDepthwiseSums(const Vec (&acc)[P][V], const float* bias, Vec low, Vec high, int32_t first,
                               int32_t channels, float* out) {
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    const Vec b = bias != nullptr ? load(bias + first + v * kFloatLanes) : Vec{};
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
      // Without a bias nothing is added: x + 0 would turn -0 into +0.
      const Vec sum = bias != nullptr ? acc[p][v] + b : acc[p][v];
      store(out + int64_t{p} * channels + first + v * kFloatLanes, clampPixel(sum, low, high));
    }
  }
}

// V vectors of channels from `first` on, for P pixels: pixel p's origin
// is origin + p × pixelStep, its output out + p × channels; tap t reads
// the input at the origin + tapInput[t] and its weights at filter +
// tapFilter[t]. Per channel the sum starts at 0 and adds tap by tap in tap
// order (product, then sum), then the bias, then the clamp. The P pixels'
// sums are independent chains the processor overlaps, and each weight
// vector loaded serves all P of them.
template <int P, int V>
inline void depthwiseBlock(const float* origin, int64_t pixelStep, const int64_t* tapInput, const int64_t* tapFilter,
                           int32_t taps, const float* filter, int32_t channels, const float* bias, Vec low, Vec high,
                           int32_t first, float* out) {
  Vec acc[P][V];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) acc[p][v] = Vec{};
  }
  for (int32_t t = 0; t < taps; ++t) {
    Vec w[V];
    const float* weights = filter + tapFilter[t] + first;
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) w[v] = load(weights + v * kFloatLanes);
    const float* x = origin + tapInput[t] + first;
#pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) acc[p][v] += load(x + p * pixelStep + v * kFloatLanes) * w[v];
    }
  }
  storeDepthwiseSums<P, V>(acc, bias, low, high, first, channels, out);
}

// The same for nine taps in three rows of three adjacent columns, the
// pixels STRIDE columns apart (a 3x3 filter at width dilation 1): the P
// pixels of a row of taps read (P − 1) × STRIDE + 3 input vectors between
// them, each loaded once instead of once a tap. Each pixel still adds its
// taps in tap order.
template <int P, int V, int STRIDE>
inline void depthwiseRowsBlock(const float* origin, const int64_t* tapInput, const int64_t* tapFilter,
                               const float* filter, int32_t channels, const float* bias, Vec low, Vec high,
                               int32_t first, float* out) {
  Vec acc[P][V];
#pragma GCC unroll 16
  for (int p = 0; p < P; ++p) {
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) acc[p][v] = Vec{};
  }
#pragma GCC unroll 3
  for (int row = 0; row < 3; ++row) {
    const float* x = origin + tapInput[3 * row] + first;
    constexpr int kColumns = (P - 1) * STRIDE + 3;
    Vec column[kColumns][V];
#pragma GCC unroll 16
    for (int c = 0; c < kColumns; ++c) {
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) column[c][v] = load(x + int64_t{c} * channels + v * kFloatLanes);
    }
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const float* weights = filter + tapFilter[3 * row + k] + first;
      Vec w[V];
#pragma GCC unroll 4
      for (int v = 0; v < V; ++v) w[v] = load(weights + v * kFloatLanes);
#pragma GCC unroll 16
      for (int p = 0; p < P; ++p) {
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) acc[p][v] += column[p * STRIDE + k][v] * w[v];
      }
    }
  }
  storeDepthwiseSums<P, V>(acc, bias, low, high, first, channels, out);
}

// How many columns apart the pixels lie when the taps are three rows of
// three adjacent columns (depthwiseRowsBlock's layout), 0 when they are not.
inline int64_t columnsBetweenPixelsOfTapRows(int64_t pixelStep, const int64_t* tapInput, int32_t taps,
                                             int32_t channels) {
  if (taps != 9 || channels <= 0 || pixelStep % channels != 0) return 0;
  for (int row = 0; row < 3; ++row) {
    for (int k = 1; k < 3; ++k) {
      if (tapInput[3 * row + k] != tapInput[3 * row] + k * int64_t{channels}) return 0;
    }
  }
  return pixelStep / channels;
}

// P pixels, every channel: ROWS (a stride, 0 for none) picks
// depthwiseRowsBlock, the taps being in rows of three, over depthwiseBlock.
template <int P, int ROWS = 0>
inline void depthwisePixelsOf(const float* origin, int64_t pixelStep, const int64_t* tapInput, const int64_t* tapFilter,
                              int32_t taps, const float* filter, int32_t channels, const float* bias, float low,
                              float high, float* out) {
  const Vec lowVector = splat(low);
  const Vec highVector = splat(high);
  auto block = [&](auto vecs, int32_t first) {
    constexpr int V = decltype(vecs)::value;
    if constexpr (ROWS > 0) {
      depthwiseRowsBlock<P, V, ROWS>(origin, tapInput, tapFilter, filter, channels, bias, lowVector, highVector, first,
                                     out);
    } else {
      depthwiseBlock<P, V>(origin, pixelStep, tapInput, tapFilter, taps, filter, channels, bias, lowVector, highVector,
                           first, out);
    }
  };
  int32_t first = 0;
  for (; first + kDepthwiseVecs * kFloatLanes <= channels; first += kDepthwiseVecs * kFloatLanes) {
    block(VecCount<kDepthwiseVecs>{}, first);
  }
  if constexpr (kDepthwiseVecs > 1) {
    for (; first + kFloatLanes <= channels; first += kFloatLanes) block(VecCount<1>{}, first);
  }
  for (; first < channels; ++first) {
    for (int p = 0; p < P; ++p) {
      float acc = 0.0f;
      for (int32_t t = 0; t < taps; ++t)
        acc += origin[p * pixelStep + tapInput[t] + first] * filter[tapFilter[t] + first];
      out[int64_t{p} * channels + first] = clampPixel(bias != nullptr ? acc + bias[first] : acc, low, high);
    }
  }
}

template <int P>
inline void depthwiseRest(int32_t pixels, const float* origin, int64_t pixelStep, const int64_t* tapInput,
                          const int64_t* tapFilter, int32_t taps, const float* filter, int32_t channels,
                          const float* bias, float low, float high, float* out) {
  if constexpr (P > 0) {
    if (pixels == P) {
      depthwisePixelsOf<P>(origin, pixelStep, tapInput, tapFilter, taps, filter, channels, bias, low, high, out);
    } else {
      depthwiseRest<P - 1>(pixels, origin, pixelStep, tapInput, tapFilter, taps, filter, channels, bias, low, high,
                           out);
    }
  }
}

void depthwisePixels(int32_t pixels, const float* origin, int64_t pixelStep, const int64_t* tapInput,
                     const int64_t* tapFilter, int32_t taps, const float* filter, int32_t channels, const float* bias,
                     float low, float high, float* out) {
  int32_t p = 0;
  const int64_t columnsApart = columnsBetweenPixelsOfTapRows(pixelStep, tapInput, taps, channels);
  if (columnsApart == 1) {
    for (; p + kDepthwisePixels <= pixels; p += kDepthwisePixels) {
      depthwisePixelsOf<kDepthwisePixels, 1>(origin + p * pixelStep, pixelStep, tapInput, tapFilter, taps, filter,
                                             channels, bias, low, high, out + int64_t{p} * channels);
    }
  } else if (columnsApart == 2) {
    if constexpr (kRowsAtStride2) {
      for (; p + kDepthwisePixels <= pixels; p += kDepthwisePixels) {
        depthwisePixelsOf<kDepthwisePixels, 2>(origin + p * pixelStep, pixelStep, tapInput, tapFilter, taps, filter,
                                               channels, bias, low, high, out + int64_t{p} * channels);
      }
    }
  }
  for (; p + kDepthwisePixels <= pixels; p += kDepthwisePixels) {
    depthwisePixelsOf<kDepthwisePixels>(origin + p * pixelStep, pixelStep, tapInput, tapFilter, taps, filter, channels,
                                        bias, low, high, out + int64_t{p} * channels);
  }
  depthwiseRest<kDepthwisePixels - 1>(pixels - p, origin + p * pixelStep, pixelStep, tapInput, tapFilter, taps, filter,
                                      channels, bias, low, high, out + int64_t{p} * channels);
}

// ---------------------------------------------------------------------------
// Pooling of one output pixel over its clipped window: rows × cols input
// pixels, pixel (r, c) at input + r × rowStride + c × pixelStride, its
// first `channels` channels. Per channel the window is walked rows
// outermost, then columns.

// Vectors of channels per pass: each sum is a chain of dependent adds, and
// four chains in flight hide the add latency (a 7 x 7 global pool ran 1.5
// times faster than with two).
constexpr int kPoolVecs = 4;

inline Vec maxOf(Vec running, Vec v) { return running < v ? v : running; }  // a NaN never replaces

inline float maxOf(float running, float v) { return running < v ? v : running; }

// With DIVIDE the sums are divided by `divisor` before they are stored:
// the division overlaps the next pixel's loads instead of running alone.
template <int VECS, bool MAX, bool SQUARES, bool DIVIDE = false>
inline void poolChannels(const float* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                         float start, float divisor, float* out) {
  Vec acc[VECS];
#pragma GCC unroll 4
  for (int v = 0; v < VECS; ++v) acc[v] = broadcast(start);
  for (int32_t r = 0; r < rows; ++r) {
    const float* pixel = input + r * rowStride;
    for (int32_t c = 0; c < cols; ++c, pixel += pixelStride) {
#pragma GCC unroll 4
      for (int v = 0; v < VECS; ++v) {
        const Vec x = load(pixel + v * kFloatLanes);
        if constexpr (MAX) {
          acc[v] = maxOf(acc[v], x);
        } else if constexpr (SQUARES) {
          acc[v] = acc[v] + x * x;
        } else {
          acc[v] = acc[v] + x;
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int v = 0; v < VECS; ++v) store(out + v * kFloatLanes, DIVIDE ? acc[v] / broadcast(divisor) : acc[v]);
}

template <bool MAX, bool SQUARES, bool DIVIDE = false>
inline void poolPixel(const float* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                      int32_t channels, float start, float divisor, float* out) {
  int32_t first = 0;
  for (; first + kPoolVecs * kFloatLanes <= channels; first += kPoolVecs * kFloatLanes) {
    poolChannels<kPoolVecs, MAX, SQUARES, DIVIDE>(input + first, rowStride, rows, cols, pixelStride, start, divisor,
                                                  out + first);
  }
  for (; first + kFloatLanes <= channels; first += kFloatLanes) {
    poolChannels<1, MAX, SQUARES, DIVIDE>(input + first, rowStride, rows, cols, pixelStride, start, divisor,
                                          out + first);
  }
  for (; first < channels; ++first) {
    float acc = start;
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        const float x = input[r * rowStride + int64_t{c} * pixelStride + first];
        if constexpr (MAX) {
          acc = maxOf(acc, x);
        } else if constexpr (SQUARES) {
          acc = acc + x * x;
        } else {
          acc = acc + x;
        }
      }
    }
    out[first] = DIVIDE ? acc / divisor : acc;
  }
}

// The running maximum starts at `lowest` (the lowest finite float).
void poolMax(const float* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride, int32_t channels,
             int32_t pixels, int64_t pixelStep, float lowest, float* out) {
  for (int32_t p = 0; p < pixels; ++p) {
    poolPixel<true, false>(input + p * pixelStep, rowStride, rows, cols, pixelStride, channels, lowest, 1.0f,
                           out + int64_t{p} * pixelStride);
  }
}

// A sum over a large window streams through the channels of a few window
// pixels at a time, adding into `out`: its reads run in address order,
// where per-channel chains would jump a whole pixel between loads. Each
// channel still adds its window pixels in order from 0.
constexpr int32_t kStreamedCells = 16;
constexpr int32_t kStreamedPixels = 7;

template <bool SQUARES>
inline Vec sumTerm(Vec x) {
  if constexpr (SQUARES) return x * x;
  return x;
}

template <bool SQUARES>
inline float sumTerm(float x) {
  if constexpr (SQUARES) return x * x;
  return x;
}

template <bool SQUARES, bool DIVIDE = false>
void streamSum(const float* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride, int32_t channels,
               float divisor, float* out) {
  const int32_t cells = rows * cols;
  for (int32_t cell = 0; cell < cells; cell += kStreamedPixels) {
    const float* pixel[kStreamedPixels];
    const int32_t n = cells - cell < kStreamedPixels ? cells - cell : kStreamedPixels;
    for (int32_t j = 0; j < n; ++j) {
      pixel[j] = input + (cell + j) / cols * rowStride + int64_t{(cell + j) % cols} * pixelStride;
    }
    const bool fresh = cell == 0;
    const bool last = cell + n == cells;
    int32_t c = 0;
    for (; c + 2 * kFloatLanes <= channels; c += 2 * kFloatLanes) {
      Vec a = fresh ? broadcast(0.0f) : load(out + c);
      Vec b = fresh ? broadcast(0.0f) : load(out + c + kFloatLanes);
      for (int32_t j = 0; j < n; ++j) {
        a = a + sumTerm<SQUARES>(load(pixel[j] + c));
        b = b + sumTerm<SQUARES>(load(pixel[j] + c + kFloatLanes));
      }
      if (DIVIDE && last) {
        a = a / broadcast(divisor);
        b = b / broadcast(divisor);
      }
      store(out + c, a);
      store(out + c + kFloatLanes, b);
    }
    for (; c < channels; ++c) {
      float a = fresh ? 0.0f : out[c];
      for (int32_t j = 0; j < n; ++j) a = a + sumTerm<SQUARES>(pixel[j][c]);
      out[c] = DIVIDE && last ? a / divisor : a;
    }
  }
}

// Sums from 0, of the squares when `squares`.
void poolSum(const float* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride, int32_t channels,
             int32_t pixels, int64_t pixelStep, bool squares, float* out) {
  const bool streamed = int64_t{rows} * cols >= kStreamedCells;
  for (int32_t p = 0; p < pixels; ++p) {
    const float* window = input + p * pixelStep;
    float* sums = out + int64_t{p} * pixelStride;
    if (streamed && squares) {
      streamSum<true>(window, rowStride, rows, cols, pixelStride, channels, 1.0f, sums);
    } else if (streamed) {
      streamSum<false>(window, rowStride, rows, cols, pixelStride, channels, 1.0f, sums);
    } else if (squares) {
      poolPixel<false, true>(window, rowStride, rows, cols, pixelStride, channels, 0.0f, 1.0f, sums);
    } else {
      poolPixel<false, false>(window, rowStride, rows, cols, pixelStride, channels, 0.0f, 1.0f, sums);
    }
  }
}

// The sums from 0, each divided by `divisor`.
void poolAverage(const float* input, int64_t rowStride, int32_t rows, int32_t cols, int32_t pixelStride,
                 int32_t channels, int32_t pixels, int64_t pixelStep, float divisor, float* out) {
  const bool streamed = int64_t{rows} * cols >= kStreamedCells;
  for (int32_t p = 0; p < pixels; ++p) {
    const float* window = input + p * pixelStep;
    float* averages = out + int64_t{p} * pixelStride;
    if (streamed) {
      streamSum<false, true>(window, rowStride, rows, cols, pixelStride, channels, divisor, averages);
    } else {
      poolPixel<false, false, true>(window, rowStride, rows, cols, pixelStride, channels, 0.0f, divisor, averages);
    }
  }
}

// ---------------------------------------------------------------------------
// Element-wise float arithmetic: each element op(a, b), then the clamp.
// Vector lanes and the scalar tail perform the same operations, and none
// is fused, so every variant and every cut of a run writes the same bits.

// One element or one vector of elements; V is float or Vec.
template <FloatBinaryOp OP, typename V>
inline V binaryOp(V a, V b) {
  if constexpr (OP == FloatBinaryOp::kAdd) return a + b;
  if constexpr (OP == FloatBinaryOp::kSubtract) return a - b;
  if constexpr (OP == FloatBinaryOp::kMultiply) return a * b;
  if constexpr (OP == FloatBinaryOp::kDivide) return a / b;
  if constexpr (OP == FloatBinaryOp::kMaximum) return a > b ? a : b;
  if constexpr (OP == FloatBinaryOp::kMinimum) return a < b ? a : b;
  if constexpr (OP == FloatBinaryOp::kSquaredDifference) {
    const V d = a - b;
    return d * d;
  }
}

// vectorAt(i) over the whole vectors of [0, count), four a step (independent
// loads and stores in flight), then scalarAt(i) over the rest.
template <typename VectorAt, typename ScalarAt>
inline void runInVectors(int64_t count, const VectorAt& vectorAt, const ScalarAt& scalarAt) {
  int64_t i = 0;
  for (; i + 4 * kFloatLanes <= count; i += 4 * kFloatLanes) {
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) vectorAt(i + v * kFloatLanes);
  }
  for (; i + kFloatLanes <= count; i += kFloatLanes) vectorAt(i);
  for (; i < count; ++i) scalarAt(i);
}

template <FloatBinaryOp OP, bool CLAMP, FloatOperands OPERANDS>
void binaryRun(int64_t count, const float* a, const float* b, float low, float high, float* out) {
  constexpr bool kScalarA = OPERANDS == FloatOperands::kFirstScalar;
  constexpr bool kScalarB = OPERANDS == FloatOperands::kSecondScalar;
  if (count <= 0) return;  // an empty run has no scalar to read either
  const Vec aSplat = kScalarA ? splat(a[0]) : Vec{};
  const Vec bSplat = kScalarB ? splat(b[0]) : Vec{};
  const Vec lowVector = splat(low);
  const Vec highVector = splat(high);
  auto vectorAt = [&](int64_t i) {
    Vec v = binaryOp<OP>(kScalarA ? aSplat : load(a + i), kScalarB ? bSplat : load(b + i));
    if constexpr (CLAMP) v = clampPixel(v, lowVector, highVector);
    store(out + i, v);
  };
  runInVectors(count, vectorAt, [&](int64_t i) {
    float v = binaryOp<OP>(a[kScalarA ? 0 : i], b[kScalarB ? 0 : i]);
    if constexpr (CLAMP) v = clampPixel(v, low, high);
    out[i] = v;
  });
}

template <FloatBinaryOp OP, FloatOperands OPERANDS>
void binaryRunOf(const FloatBinary& f, int64_t count, const float* a, const float* b, float* out) {
  // Infinite bounds leave every value as it is, a NaN included.
  if (f.low == -__builtin_inff() && f.high == __builtin_inff()) {
    binaryRun<OP, false, OPERANDS>(count, a, b, f.low, f.high, out);
  } else {
    binaryRun<OP, true, OPERANDS>(count, a, b, f.low, f.high, out);
  }
}

template <FloatBinaryOp OP>
void binaryOf(const FloatBinary& f, FloatOperands operands, int64_t count, const float* a, const float* b, float* out) {
  switch (operands) {
    case FloatOperands::kTwoRuns: binaryRunOf<OP, FloatOperands::kTwoRuns>(f, count, a, b, out); break;
    case FloatOperands::kFirstScalar: binaryRunOf<OP, FloatOperands::kFirstScalar>(f, count, a, b, out); break;
    case FloatOperands::kSecondScalar: binaryRunOf<OP, FloatOperands::kSecondScalar>(f, count, a, b, out); break;
  }
}

void floatBinary(const FloatBinary& f, FloatOperands operands, int64_t count, const float* a, const float* b,
                 float* out) {
  switch (f.op) {
    case FloatBinaryOp::kAdd: binaryOf<FloatBinaryOp::kAdd>(f, operands, count, a, b, out); break;
    case FloatBinaryOp::kSubtract: binaryOf<FloatBinaryOp::kSubtract>(f, operands, count, a, b, out); break;
    case FloatBinaryOp::kMultiply: binaryOf<FloatBinaryOp::kMultiply>(f, operands, count, a, b, out); break;
    case FloatBinaryOp::kDivide: binaryOf<FloatBinaryOp::kDivide>(f, operands, count, a, b, out); break;
    case FloatBinaryOp::kMaximum: binaryOf<FloatBinaryOp::kMaximum>(f, operands, count, a, b, out); break;
    case FloatBinaryOp::kMinimum: binaryOf<FloatBinaryOp::kMinimum>(f, operands, count, a, b, out); break;
    case FloatBinaryOp::kSquaredDifference:
      binaryOf<FloatBinaryOp::kSquaredDifference>(f, operands, count, a, b, out);
      break;
  }
}

// ---------------------------------------------------------------------------
// XNNPACK's float clamp, and its float sum with bounds, with denormals
// flushed. Comparisons and one sum, none fused: every variant and every cut
// of a run writes the same bits.

typedef int32_t VecBits __attribute__((vector_size(kFloatLanes * sizeof(int32_t))));

// A denormal as the zero of its sign.
inline float flushDenormal(float x) {
  uint32_t bits;
  __builtin_memcpy(&bits, &x, sizeof bits);
  if ((bits & 0x7f800000u) == 0) bits &= 0x80000000u;
  __builtin_memcpy(&x, &bits, sizeof bits);
  return x;
}

inline Vec flushDenormal(Vec v) {
  VecBits bits;
  __builtin_memcpy(&bits, &v, sizeof v);
  const VecBits denormal = (bits & 0x7f800000) == 0;  // all ones where the exponent is 0
  bits &= ~(denormal & 0x7fffffff);
  __builtin_memcpy(&v, &bits, sizeof v);
  return v;
}

// V is float or Vec.
template <typename V>
inline V clampFlushed(V x, V low, V high) {
  const V atLeastLow = x > low ? x : low;
  return atLeastLow < high ? atLeastLow : high;
}

template <bool SUM>
void flushedClampRun(int64_t count, const float* a, const float* b, float low, float high, float* out) {
  const float lowFlushed = flushDenormal(low);
  const float highFlushed = flushDenormal(high);
  const Vec lowVector = splat(lowFlushed);
  const Vec highVector = splat(highFlushed);
  auto vectorAt = [&](int64_t i) {
    Vec x = flushDenormal(load(a + i));
    if constexpr (SUM) x = flushDenormal(x + flushDenormal(load(b + i)));
    store(out + i, clampFlushed(x, lowVector, highVector));
  };
  runInVectors(count, vectorAt, [&](int64_t i) {
    float x = flushDenormal(a[i]);
    if constexpr (SUM) x = flushDenormal(x + flushDenormal(b[i]));
    out[i] = clampFlushed(x, lowFlushed, highFlushed);
  });
}

void floatFlushedClamp(int64_t count, const float* a, const float* b, float low, float high, float* out) {
  if (b == nullptr) {
    flushedClampRun<false>(count, a, b, low, high, out);
  } else {
    flushedClampRun<true>(count, a, b, low, high, out);
  }
}

}  // namespace

// The variant's table, a constant: reading it runs none of the variant's
// instructions, so it can be looked at on any processor.
constexpr HotLoops kTable{KernelIsa::UME_HOT_LOOPS_ISA,
                          UME_HOT_LOOPS_NAME,
                          UME_HOT_LOOPS_FUSED != 0,
                          kTileRows,
                          kTileCols,
                          &sgemmBlock,
                          &sgemmGathered,
                          &depthwisePixels,
                          &poolMax,
                          &poolSum,
                          &poolAverage,
                          &floatBinary,
                          &floatFlushedClamp};

}  // namespace tflite::ops::custom::UME_HOT_LOOPS_NAMESPACE

namespace tflite::ops::custom {

const HotLoops& UME_HOT_LOOPS_GETTER() { return UME_HOT_LOOPS_NAMESPACE::kTable; }

}  // namespace tflite::ops::custom

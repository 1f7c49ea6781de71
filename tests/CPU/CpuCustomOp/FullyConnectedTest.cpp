// The fully connected kernel on the fake kernel context: the integer paths
// bit-exact to the fixed-point rescale written out here, the hybrid paths
// within the input quantization error of a float reference, sparse and
// shuffled weights equal to the dense product of the same weights, results
// the same for one worker and for several, and the forms prepare refuses.
#include "CPU/CpuCustomOp/FullyConnected.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "TfLiteCompat/QuantizationUtil.hpp"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::FullyConnectedParams;
using ume::test::KernelRun;

// weightsFormat 1 is the shuffled uint8 layout in the tests below; 0 is the default.
FullyConnectedParams block(TfLiteFusedActivation activation = kTfLiteActNone, int weightsFormat = 0) {
  FullyConnectedParams p{};
  p.activation = activation;
  p.weights_format = static_cast<TfLiteFullyConnectedWeightsFormat>(weightsFormat);
  return p;
}

// Deterministic values for the tables below.
class Values {
public:
  explicit Values(uint32_t seed) : m_state(seed) {}
  int32_t between(int32_t low, int32_t high) {
    // A linear congruential step that wraps modulo 2^32. between() uses its upper 24 bits, and its
    // range is inclusive: between(0, 1) gives 0 or 1.
    m_state = m_state * 1664525u + 1013904223u;
    return low + static_cast<int32_t>((m_state >> 8) % static_cast<uint32_t>(high - low + 1));
  }
  // Steps of 2^-20 of the span with both ends reachable, since between(0, 2^20) can return 2^20.
  float real(float low, float high) { return low + (high - low) * static_cast<float>(between(0, 1 << 20)) / (1 << 20); }

private:
  uint32_t m_state;
};

// One kernel with the tensors it reads and writes, all owned here.
class FcRun {
public:
  // m_params is declared before run, so it is constructed first and run receives the address of an
  // initialized block.
  explicit FcRun(FullyConnectedParams params, int threads = 4)
      : m_params(params), run(tflite::ops::custom::Register_FULLY_CONNECTED(), &m_params) {
    run.host.context.recommended_num_threads = threads;
  }

  template <typename T>
  int add(TfLiteType type, const std::vector<int>& dims, const std::vector<T>& values) {
    // A deque keeps earlier buffers in place as new ones are added, so the pointers handed to
    // addTensor stay valid; the extra byte keeps a zero-element tensor's buffer non-empty.
    std::vector<uint8_t>& bytes = m_buffers.emplace_back(values.size() * sizeof(T) + 1);
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size() * sizeof(T));
    const int index = run.host.addTensor(type, dims, bytes.data());
    return index;
  }
  // Zero-filled storage of count × elementBytes bytes, for outputs and for inputs whose values do
  // not matter.
  int add(TfLiteType type, const std::vector<int>& dims, size_t elementBytes) {
    size_t count = 1;
    for (int d : dims) count *= static_cast<size_t>(d);
    std::vector<uint8_t>& bytes = m_buffers.emplace_back(count * elementBytes + 1, 0);
    return run.host.addTensor(type, dims, bytes.data());
  }
  TfLiteTensor& tensor(int index) { return run.host.tensors[static_cast<size_t>(index)]; }
  template <typename T>
  std::vector<T> read(int index) {
    const TfLiteTensor& t = tensor(index);
    const T* data = reinterpret_cast<const T*>(t.data.raw);
    // Reads t.bytes / sizeof(T) elements, as many as the host recorded for the tensor; several
    // callers trim the result to batches × units.
    return std::vector<T>(data, data + t.bytes / sizeof(T));
  }

private:
  FullyConnectedParams m_params;
  std::deque<std::vector<uint8_t>> m_buffers;

public:
  KernelRun run;
};

// The Q31 rescale of an int32 accumulator: (x × M + 2^(30 − s)) >> (31 − s).
int32_t rescaleQ31(int64_t acc, int32_t multiplier, int shift) {
  // Saturates the accumulator to int32 before multiplying. With total = 31 − shift, multiplier
  // 2^30 and shift 0 give (3·2^30 + 2^30) >> 31 = 2 for acc 3, so halves round up.
  const int64_t x = std::min<int64_t>(std::max<int64_t>(acc, INT32_MIN), INT32_MAX);
  const int total = 31 - shift;
  return static_cast<int32_t>((x * multiplier + (int64_t{1} << (total - 1))) >> total);
}

// The 64-bit accumulator rescale: the multiplier rounded to 16 bits first.
int32_t rescaleWide(int64_t acc, int32_t multiplier, int shift) {
  // Rounds the Q31 multiplier to Q15 and caps it at 0x7FFF: 2^30 becomes (2^30 + 2^15) >> 16 =
  // 16384. The 64-bit accumulator is not saturated here.
  const int64_t reduced = multiplier < 0x7FFF0000 ? (multiplier + (1 << 15)) >> 16 : 0x7FFF;
  const int total = 15 - shift;
  return static_cast<int32_t>((acc * reduced + (int64_t{1} << (total - 1))) >> total);
}

// ---------------------------------------------------------------------------
// Integer paths

struct IntegerCase {
  const char* label;
  TfLiteType input, filter, output, bias;
  int32_t inputZero, filterZero, outputZero;
  TfLiteFusedActivation activation;
  bool wide;  // the 64-bit accumulator form of the 16-bit reference
};

// Any type other than uint8 and int8 gets the int16 range.
int32_t lowOf(TfLiteType t) { return t == kTfLiteUInt8 ? 0 : t == kTfLiteInt8 ? -128 : -32768; }
int32_t highOf(TfLiteType t) { return t == kTfLiteUInt8 ? 255 : t == kTfLiteInt8 ? 127 : 32767; }
size_t sizeOf(TfLiteType t) {
  // Float, int32 and any other type fall to 4 bytes.
  return t == kTfLiteUInt8 || t == kTfLiteInt8 ? 1 : t == kTfLiteInt16 ? 2 : t == kTfLiteInt64 ? 8 : 4;
}

// How a quantized product's sums reach an output of type t: the multiplier
// and shift of inScale × wScale / outScale, and the range a fused
// activation leaves.
struct Requantization {
  int32_t multiplier = 0;
  int shift = 0;
  int32_t low, high;
};

Requantization requantizationOf(float inScale, float wScale, float outScale, TfLiteFusedActivation activation,
                                TfLiteType t, int32_t zeroPoint) {
  Requantization r;
  // The real ratio is computed in double and split into a Q31 multiplier and a power-of-two shift.
  tflite::QuantizeMultiplier(double{inScale} * double{wScale} / double{outScale}, &r.multiplier, &r.shift);
  r.low = lowOf(t);
  r.high = highOf(t);
  // relu and relu6 raise the floor to the output zero point, which is the quantized 0.
  if (activation == kTfLiteActRelu || activation == kTfLiteActRelu6) r.low = std::max(r.low, zeroPoint);
  if (activation == kTfLiteActRelu6) {
    // The relu6 ceiling is the zero point plus 6 in output steps: outScale 0.05 and zero point 30
    // give 30 + 120 = 150.
    r.high = std::min(r.high, zeroPoint + static_cast<int32_t>(std::lround(6.0f / outScale)));
  }
  return r;
}

template <typename T>
std::vector<T> integers(Values& v, size_t count, int32_t low, int32_t high) {
  std::vector<T> out(count);
  for (T& x : out) x = static_cast<T>(v.between(low, high));
  return out;
}

// Stores values of any of the integer types as their type's bytes.
int addIntegers(FcRun& fc, TfLiteType type, const std::vector<int>& dims, const std::vector<int64_t>& values) {
  switch (type) {
    case kTfLiteUInt8: return fc.add(type, dims, std::vector<uint8_t>(values.begin(), values.end()));
    case kTfLiteInt8: return fc.add(type, dims, std::vector<int8_t>(values.begin(), values.end()));
    case kTfLiteInt16: return fc.add(type, dims, std::vector<int16_t>(values.begin(), values.end()));
    case kTfLiteInt32: return fc.add(type, dims, std::vector<int32_t>(values.begin(), values.end()));
    // Any other type, here the int64 bias, is stored as the int64 values themselves.
    default: return fc.add(type, dims, values);
  }
}

std::vector<int64_t> readIntegers(FcRun& fc, TfLiteType type, int index) {
  auto widen = [](const auto& v) { return std::vector<int64_t>(v.begin(), v.end()); };
  switch (type) {
    case kTfLiteUInt8: return widen(fc.read<uint8_t>(index));
    case kTfLiteInt8: return widen(fc.read<int8_t>(index));
    // Outputs other than uint8 and int8 are read as int16.
    default: return widen(fc.read<int16_t>(index));
  }
}

TEST(FullyConnected, IntegerPathsAreBitExactToTheFixedPointRescale) {
  const IntegerCase cases[] = {
      {"int8", kTfLiteInt8, kTfLiteInt8, kTfLiteInt8, kTfLiteInt32, 5, -3, -7, kTfLiteActNone, false},
      {"int8 relu", kTfLiteInt8, kTfLiteInt8, kTfLiteInt8, kTfLiteInt32, -20, 0, 10, kTfLiteActRelu, false},
      {"uint8 into int16", kTfLiteUInt8, kTfLiteUInt8, kTfLiteInt16, kTfLiteInt32, 128, 120, 0, kTfLiteActNone, false},
      {"uint8 with int8 filter", kTfLiteUInt8, kTfLiteInt8, kTfLiteUInt8, kTfLiteInt32, 100, 0, 90, kTfLiteActRelu6,
       false},
      {"int16", kTfLiteInt16, kTfLiteInt8, kTfLiteInt16, kTfLiteInt32, 0, 0, 0, kTfLiteActNone, false},
      {"int16 int64 bias", kTfLiteInt16, kTfLiteInt8, kTfLiteInt16, kTfLiteInt64, 0, 0, 0, kTfLiteActNone, true},
      {"int16 filter offset", kTfLiteInt16, kTfLiteInt8, kTfLiteInt16, kTfLiteInt32, 0, 4, 0, kTfLiteActRelu, true},
      {"int16 without bias", kTfLiteInt16, kTfLiteInt8, kTfLiteInt16, kTfLiteNoType, 0, 0, 0, kTfLiteActNone, false},
  };
  // 8 × 40 × 300 products: enough for the product to split over workers.
  const int batches = 8, units = 40, depth = 300;
  for (const IntegerCase& c : cases) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.label) + " threads " + std::to_string(threads));
      // A new generator for each thread count gives the one-worker and four-worker runs the same
      // data.
      Values v(7);
      const bool in16 = c.input == kTfLiteInt16;
      // int16 inputs are drawn from ±3000 rather than from the full int16 range.
      const std::vector<int64_t> x = integers<int64_t>(v, static_cast<size_t>(batches) * depth,
                                                       in16 ? -3000 : lowOf(c.input), in16 ? 3000 : highOf(c.input));
      const std::vector<int64_t> w =
          integers<int64_t>(v, static_cast<size_t>(units) * depth, lowOf(c.filter), highOf(c.filter));
      const std::vector<int64_t> b = integers<int64_t>(v, units, -20000, 20000);
      const float inScale = in16 ? 0.001f : 0.05f, wScale = 0.01f, outScale = in16 ? 0.02f : 1.5f;

      FcRun fc(block(c.activation), threads);
      const int in = addIntegers(fc, c.input, {batches, depth}, x);
      fc.run.host.quantize(in, inScale, c.inputZero);
      const int filter = addIntegers(fc, c.filter, {units, depth}, w);
      fc.run.host.quantize(filter, wScale, c.filterZero);
      int bias = kTfLiteOptionalTensor;
      // Without a bias, the optional-tensor index fills the bias slot.
      if (c.bias != kTfLiteNoType) bias = addIntegers(fc, c.bias, {units}, b);
      const int out = fc.add(c.output, {batches, units}, sizeOf(c.output));
      fc.run.host.quantize(out, outScale, c.outputZero);
      fc.run.host.setInputs({in, filter, bias});
      fc.run.host.setOutputs({out});
      ASSERT_EQ(fc.run.prepare(), kTfLiteOk) << fc.run.lastMessage();
      ASSERT_EQ(fc.run.invoke(), kTfLiteOk) << fc.run.lastMessage();

      const Requantization rq = requantizationOf(inScale, wScale, outScale, c.activation, c.output, c.outputZero);
      const std::vector<int64_t> got = readIntegers(fc, c.output, out);
      for (int r = 0; r < batches; ++r) {
        for (int n = 0; n < units; ++n) {
          // The reference accumulates in 64 bits, starting from the bias and adding the
          // zero-point-corrected products, then rescales with the form the case names.
          int64_t acc = c.bias != kTfLiteNoType ? b[static_cast<size_t>(n)] : 0;
          for (int k = 0; k < depth; ++k) {
            acc += (x[static_cast<size_t>(r * depth + k)] - c.inputZero) *
                   (w[static_cast<size_t>(n * depth + k)] - c.filterZero);
          }
          const int32_t scaled =
              c.wide ? rescaleWide(acc, rq.multiplier, rq.shift) : rescaleQ31(acc, rq.multiplier, rq.shift);
          // The output zero point is added after rescaling, then the activation range from
          // requantizationOf clamps the result.
          const int64_t expected =
              std::min<int64_t>(std::max<int64_t>(int64_t{scaled} + c.outputZero, rq.low), rq.high);
          ASSERT_EQ(got[static_cast<size_t>(r * units + n)], expected) << "row " << r << " unit " << n;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// uint8 into uint8

__extension__ typedef __int128 Int128;

// The uint8 product written out: 32-bit wrapping sums of (x − input zero
// point)(w − filter zero point) plus the bias, the single-rounding Q31
// rescale saturated to int32, the output zero point, the clamp.
std::vector<uint8_t> referenceUint8(const std::vector<uint8_t>& x, const std::vector<uint8_t>& w,
                                    const std::vector<int32_t>* bias, int batches, int units, int depth,
                                    int32_t inputZero, int32_t filterZero, int32_t outputZero, int32_t multiplier,
                                    int shift, int32_t low, int32_t high) {
  std::vector<uint8_t> out(static_cast<size_t>(batches) * units);
  for (int r = 0; r < batches; ++r) {
    for (int n = 0; n < units; ++n) {
      // Sums in uint32 so they wrap modulo 2^32 as a 32-bit accumulator does; the cast to int32
      // below reads the wrapped bits as signed.
      uint32_t acc = bias != nullptr ? static_cast<uint32_t>((*bias)[static_cast<size_t>(n)]) : 0u;
      for (int k = 0; k < depth; ++k) {
        acc += static_cast<uint32_t>(x[static_cast<size_t>(r) * depth + k] - inputZero) *
               static_cast<uint32_t>(w[static_cast<size_t>(n) * depth + k] - filterZero);
      }
      // An int32 times an int32 always fits in 128 bits.
      const Int128 product = static_cast<Int128>(static_cast<int32_t>(acc)) * multiplier;
      const int total = 31 - shift;
      Int128 scaled = 0;
      // For total 120 or more the rounded result is 0, since |product| < 2^62, and a shift of 128
      // or more would exceed the type's width.
      if (total > 0) {
        scaled = total >= 120 ? 0 : (product + (static_cast<Int128>(1) << (total - 1))) >> total;
      } else {
        // A left shift: a product starts at the int64 extreme of its sign, and shifts of fewer
        // than 32 bits are then computed exactly; both end in the int32 clamp below.
        scaled = product == 0 ? 0 : product > 0 ? Int128{INT64_MAX} : Int128{INT64_MIN};
        if (total > -32) scaled = product * (static_cast<Int128>(1) << -total);
      }
      // Saturates the rescaled value to int32 before the zero point and the activation clamp.
      const int64_t rescaled = static_cast<int64_t>(std::min<Int128>(std::max<Int128>(scaled, INT32_MIN), INT32_MAX));
      out[static_cast<size_t>(r) * units + n] =
          static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(rescaled + outputZero, low), high));
    }
  }
  return out;
}

struct Uint8Case {
  const char* label;
  int batches, units, depth;
  int32_t inputZero, filterZero, outputZero;
  float outScale;
  TfLiteFusedActivation activation;
  bool bias;
  int32_t xLow, xHigh, wLow, wHigh;  // the ranges the values are drawn from
};

// Every shape and zero point the packed product meets, one worker and
// several, equal byte for byte to the loop above; a filter the kernel may
// not keep is read again at each invoke.
TEST(FullyConnected, Uint8ProductMatchesThePlainLoopByteForByte) {
  // clang-format off
  const Uint8Case cases[] = {
      {"one row",                   1, 40, 64, 128, 128, 128, 0.5f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"odd depth",                 3, 33, 37, 120, 131, 128, 0.3f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"64 rows",                  64, 50, 301, 100, 140, 10, 1.5f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"64 rows, wide",            64, 300, 200, 128, 128, 128, 1.0f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"units below one block",     5, 7, 19, 3, 250, 200, 0.7f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"relu6",                    17, 35, 45, 128, 120, 30, 0.05f, kTfLiteActRelu6, true, 0, 255, 0, 255},
      {"relu",                      9, 20, 50, 128, 120, 100, 0.2f, kTfLiteActRelu, true, 0, 255, 0, 255},
      {"no bias",                  13, 18, 21, 77, 5, 64, 0.25f, kTfLiteActNone, false, 0, 255, 0, 255},
      {"zero points 0 and 255",    11, 24, 33, 0, 255, 255, 1.0f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"zero points 255 and 0",    11, 24, 33, 255, 0, 0, 1.0f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"input zero point -1000",    6, 20, 30, -1000, 128, 128, 40.0f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"filter zero point 400",     6, 20, 30, 128, 400, 128, 4.0f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"filter zero point -32512",  4, 20, 30, 128, -32512, 128, 400.0f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"filter zero point 32768",   4, 20, 30, 128, 32768, 128, 400.0f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"filter zero point 40000",   4, 20, 30, 128, 40000, 128, 400.0f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"output zero point 300",     4, 20, 30, 128, 128, 300, 0.5f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"tiny output scale",         4, 20, 30, 128, 128, 128, 1e-15f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"huge output scale",         4, 20, 30, 128, 128, 7, 1e30f, kTfLiteActNone, true, 0, 255, 0, 255},
      {"wrapping sums",             2, 17, 66001, 0, 255, 128, 1.0f, kTfLiteActNone, true, 250, 255, 0, 5},
  };
  // clang-format on
  for (const Uint8Case& c : cases) {
    // In "wrapping sums", x − 0 is 250..255 and w − 255 is −255..−250, so each of the 66001
    // products is at most −62500. The sum passes −2^31 and wraps, and the reference follows it
    // modulo 2^32.
    for (int threads : {1, 4}) {
      for (bool dynamic : {false, true}) {
        SCOPED_TRACE(std::string(c.label) + " threads " + std::to_string(threads) + (dynamic ? " dynamic" : ""));
        // Values(11) in every run, so each thread count and filter mode sees the same x, w and b.
        Values v(11);
        const std::vector<uint8_t> x = integers<uint8_t>(v, static_cast<size_t>(c.batches) * c.depth, c.xLow, c.xHigh);
        std::vector<uint8_t> w = integers<uint8_t>(v, static_cast<size_t>(c.units) * c.depth, c.wLow, c.wHigh);
        const std::vector<int32_t> b = integers<int32_t>(v, static_cast<size_t>(c.units), -30000, 30000);
        const float inScale = 0.05f, wScale = 0.01f;

        FullyConnectedParams params = block(c.activation);
        // With filter_is_dynamic set, the test rewrites the weights after the first invoke and
        // expects the next result to follow them.
        params.filter_is_dynamic = dynamic ? 1 : 0;
        FcRun fc(params, threads);
        const int in = fc.add(kTfLiteUInt8, {c.batches, c.depth}, x);
        fc.run.host.quantize(in, inScale, c.inputZero);
        const int filter = fc.add(kTfLiteUInt8, {c.units, c.depth}, w);
        fc.run.host.quantize(filter, wScale, c.filterZero);
        // Memory the kernel is told nothing about: never kept either.
        if (dynamic && c.batches % 2 == 0) fc.tensor(filter).allocation_type = kTfLiteCustom;
        const int bias = c.bias ? fc.add(kTfLiteInt32, {c.units}, b) : kTfLiteOptionalTensor;
        const int out = fc.add(kTfLiteUInt8, {c.batches, c.units}, 1);
        fc.run.host.quantize(out, c.outScale, c.outputZero);
        fc.run.host.setInputs({in, filter, bias});
        fc.run.host.setOutputs({out});
        ASSERT_EQ(fc.run.prepare(), kTfLiteOk) << fc.run.lastMessage();
        ASSERT_EQ(fc.run.invoke(), kTfLiteOk) << fc.run.lastMessage();

        const Requantization rq =
            requantizationOf(inScale, wScale, c.outScale, c.activation, kTfLiteUInt8, c.outputZero);
        // Captures w by reference, so after the weights are flipped below it describes the new
        // ones.
        auto expected = [&] {
          return referenceUint8(x, w, c.bias ? &b : nullptr, c.batches, c.units, c.depth, c.inputZero, c.filterZero,
                                c.outputZero, rq.multiplier, rq.shift, rq.low, rq.high);
        };
        ASSERT_EQ(fc.read<uint8_t>(out), expected());
        if (!dynamic) {
          // Without the dynamic flag, a second invoke on unchanged weights must repeat the same
          // bytes.
          ASSERT_EQ(fc.run.invoke(), kTfLiteOk);
          ASSERT_EQ(fc.read<uint8_t>(out), expected());
          continue;
        }
        // New weights at the same address are the ones read.
        for (uint8_t& value : w) value = static_cast<uint8_t>(255 - value);
        // Written through the tensor's own buffer, so the address the kernel saw at prepare stays
        // the same.
        std::memcpy(fc.tensor(filter).data.raw, w.data(), w.size());
        ASSERT_EQ(fc.run.invoke(), kTfLiteOk) << fc.run.lastMessage();
        ASSERT_EQ(fc.read<uint8_t>(out), expected());
      }
    }
  }
}

// Weights quantized per output unit (axis 0) with one zero point: each
// unit rescaled by its own multiplier, byte for byte the loop above with
// that unit's multiplier, on the packed product and on the plain loop (a
// filter zero point the packed values cannot hold).
TEST(FullyConnected, Uint8PerUnitScalesRescaleEachUnit) {
  const int batches = 3, units = 5, depth = 37;
  const float inScale = 0.05f, outScale = 0.4f;
  for (int32_t filterZero : {131, 40000}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE("filter zero point " + std::to_string(filterZero) + ", threads " + std::to_string(threads));
      Values v(23);
      const std::vector<uint8_t> x = integers<uint8_t>(v, static_cast<size_t>(batches) * depth, 0, 255);
      const std::vector<uint8_t> w = integers<uint8_t>(v, static_cast<size_t>(units) * depth, 0, 255);
      const std::vector<int32_t> b = integers<int32_t>(v, static_cast<size_t>(units), -30000, 30000);
      std::vector<float> scales;
      // Unit n has scale 0.002·(n + 1), so the five multipliers all differ.
      for (int n = 0; n < units; ++n) scales.push_back(0.002f * static_cast<float>(n + 1));

      FcRun fc(block(), threads);
      const int in = fc.add(kTfLiteUInt8, {batches, depth}, x);
      fc.run.host.quantize(in, inScale, 120);
      const int filter = fc.add(kTfLiteUInt8, {units, depth}, w);
      fc.run.host.quantizePerChannel(filter, scales, std::vector<int32_t>(scales.size(), filterZero), 0);
      const int bias = fc.add(kTfLiteInt32, {units}, b);
      const int out = fc.add(kTfLiteUInt8, {batches, units}, 1);
      fc.run.host.quantize(out, outScale, 128);
      fc.run.host.setInputs({in, filter, bias});
      fc.run.host.setOutputs({out});
      ASSERT_EQ(fc.run.prepare(), kTfLiteOk) << fc.run.lastMessage();
      ASSERT_EQ(fc.run.invoke(), kTfLiteOk) << fc.run.lastMessage();

      std::vector<uint8_t> expected(static_cast<size_t>(batches) * units);
      for (int n = 0; n < units; ++n) {
        const Requantization rq =
            requantizationOf(inScale, scales[static_cast<size_t>(n)], outScale, kTfLiteActNone, kTfLiteUInt8, 128);
        // The reference runs over every unit with unit n's multiplier, and only column n of its
        // result is kept.
        const std::vector<uint8_t> all = referenceUint8(x, w, &b, batches, units, depth, 120, filterZero, 128,
                                                        rq.multiplier, rq.shift, rq.low, rq.high);
        for (int r = 0; r < batches; ++r) {
          expected[static_cast<size_t>(r * units + n)] = all[static_cast<size_t>(r * units + n)];
        }
      }
      EXPECT_EQ(fc.read<uint8_t>(out), expected);
    }
  }
}

// Per-axis filters the integer products cannot rescale are refused at
// prepare: scales along the depth, zero points that differ, per-unit
// scales on another product than uint8 into uint8.
TEST(FullyConnected, PerAxisFiltersOfOtherFormsAreRefused) {
  struct Form {
    const char* label;
    TfLiteType data;
    int axis;
    std::vector<float> scales;
    std::vector<int32_t> zeroPoints;
    const char* message;
  };
  const char* const kAlongUnits =
      "affine_quantization->quantized_dimension == channel_axis && affine_quantization->scale->size == channels";
  const Form forms[] = {
      {"scales along the depth", kTfLiteUInt8, 1, {0.1f, 0.2f, 0.3f, 0.4f}, {128, 128, 128, 128}, kAlongUnits},
      {"zero points that differ",
       kTfLiteUInt8,
       0,
       {0.1f, 0.1f, 0.1f, 0.1f},
       {128, 128, 120, 128},
       "one zero point for every channel of the weights"},
      {"int8 product",
       kTfLiteInt8,
       0,
       {0.1f, 0.2f, 0.3f, 0.4f},
       {0, 0, 0, 0},
       "isUint8Product(input, filter, bias, output) was not true."},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.label);
    FcRun fc(block());
    // Element size 1 suits both uint8 and int8; the values stay zero because prepare is expected
    // to fail before any product.
    const int in = fc.add(f.data, {2, 4}, 1);
    fc.run.host.quantize(in, 0.5f, 0);
    const int filter = fc.add(f.data, {4, 4}, 1);
    // The form's axis, scales and zero points go on the filter, and axis 0 runs along the units.
    fc.run.host.quantizePerChannel(filter, f.scales, f.zeroPoints, f.axis);
    const int bias = fc.add(kTfLiteInt32, {4}, sizeof(int32_t));
    const int out = fc.add(f.data, {2, 4}, 1);
    fc.run.host.quantize(out, 0.5f, 0);
    fc.run.host.setInputs({in, filter, bias});
    fc.run.host.setOutputs({out});
    EXPECT_EQ(fc.run.prepare(), kTfLiteError);
    EXPECT_NE(fc.run.lastMessage().find(f.message), std::string::npos) << fc.run.lastMessage();
  }
}

// ---------------------------------------------------------------------------
// Sparse weights

// A CSR sparsity over blocks of `blockWidth` columns, built from a dense
// matrix: a block is stored when any of its values is non-zero.
struct SparseFilter {
  std::vector<TfLiteDimensionMetadata> dims;
  TfLiteSparsity sparsity{};
  std::vector<int> segments, indices;
  std::vector<float> floats;
  std::vector<int8_t> bytes;

  // Walks each row's blocks from left to right: a block with any non-zero value appends its index
  // and its values, and each row ends with the running block count, so segments has rows + 1
  // entries starting at 0.
  SparseFilter(const std::vector<float>& dense, int rows, int columns, int blockWidth) {
    segments.push_back(0);
    for (int r = 0; r < rows; ++r) {
      for (int blockIndex = 0; blockIndex < columns / blockWidth; ++blockIndex) {
        const float* at = &dense[static_cast<size_t>(r * columns + blockIndex * blockWidth)];
        if (std::none_of(at, at + blockWidth, [](float x) { return x != 0.0f; })) continue;
        indices.push_back(blockIndex);
        for (int c = 0; c < blockWidth; ++c) {
          floats.push_back(at[c]);
          // int8 copies of the same stored values, for the hybrid filters, whose drawn magnitudes
          // stay within 127.
          bytes.push_back(static_cast<int8_t>(at[c]));
        }
      }
      segments.push_back(static_cast<int>(indices.size()));
    }
    // Width 1 is element-wise CSR over two dimensions, and wider blocks add a dense block
    // dimension of that width.
    dims.resize(blockWidth == 1 ? 2 : 3);
    dims[0] = {kTfLiteDimDense, rows, nullptr, nullptr};
    dims[1] = {kTfLiteDimSparseCSR, 0, array(segments), array(indices)};
    if (blockWidth > 1) dims[2] = {kTfLiteDimDense, blockWidth, nullptr, nullptr};
    // Points into dims, which is not resized after this; the IntArrays are freed in the
    // destructor, and copying is deleted so they are freed once.
    sparsity.dim_metadata = dims.data();
    sparsity.dim_metadata_size = static_cast<int>(dims.size());
  }
  ~SparseFilter() {
    TfLiteIntArrayFree(dims[1].array_segments);
    TfLiteIntArrayFree(dims[1].array_indices);
  }
  SparseFilter(const SparseFilter&) = delete;
  SparseFilter& operator=(const SparseFilter&) = delete;

  static TfLiteIntArray* array(const std::vector<int>& values) {
    TfLiteIntArray* a = TfLiteIntArrayCreate(static_cast<int>(values.size()));
    std::copy(values.begin(), values.end(), a->data);
    return a;
  }
};

// A dense matrix in which about half of the 1 × blockWidth blocks are zero
// and the others hold small integers (so every float sum is exact).
std::vector<float> halfZeroBlocks(Values& v, int rows, int columns, int blockWidth, int magnitude) {
  std::vector<float> dense(static_cast<size_t>(rows) * columns, 0.0f);
  for (int r = 0; r < rows; ++r) {
    for (int b = 0; b < columns / blockWidth; ++b) {
      // A coin flip per block, where 0 leaves the block zero. A kept block can still draw all
      // zeros, and then SparseFilter does not store it.
      if (v.between(0, 1) == 0) continue;
      for (int c = 0; c < blockWidth; ++c) {
        dense[static_cast<size_t>(r * columns + b * blockWidth + c)] =
            static_cast<float>(v.between(-magnitude, magnitude));
      }
    }
  }
  return dense;
}

std::vector<float> runFloat(const std::vector<float>& x, int batches, const std::vector<float>& weights, int units,
                            int depth, const std::vector<float>& bias, TfLiteFusedActivation activation, int threads,
                            TfLiteSparsity* sparsity) {
  FcRun fc(block(activation), threads);
  const int in = fc.add(kTfLiteFloat32, {batches, depth}, x);
  const int filter = fc.add(kTfLiteFloat32, {units, depth}, weights);
  // The caller's sparsity, null for dense, is attached for prepare and invoke and detached before
  // the run is destroyed.
  fc.tensor(filter).sparsity = sparsity;
  const int b = bias.empty() ? kTfLiteOptionalTensor : fc.add(kTfLiteFloat32, {units}, bias);
  const int out = fc.add(kTfLiteFloat32, {batches, units}, sizeof(float));
  fc.run.host.setInputs({in, filter, b});
  fc.run.host.setOutputs({out});
  EXPECT_EQ(fc.run.prepare(), kTfLiteOk) << fc.run.lastMessage();
  EXPECT_EQ(fc.run.invoke(), kTfLiteOk) << fc.run.lastMessage();
  fc.tensor(filter).sparsity = nullptr;
  std::vector<float> result = fc.read<float>(out);
  // Trimmed to batches × units, since read() returns every element the output's bytes hold.
  result.resize(static_cast<size_t>(batches) * units);
  return result;
}

TEST(FullyConnected, SparseFloatWeightsGiveTheDenseResult) {
  const int units = 24, depth = 32;
  for (int blockWidth : {1, 4}) {
    for (int batches : {1, 3, 7}) {
      for (TfLiteFusedActivation activation : {kTfLiteActNone, kTfLiteActRelu6}) {
        SCOPED_TRACE("block " + std::to_string(blockWidth) + " batches " + std::to_string(batches));
        Values v(11);
        // blockWidth 1 draws single-element blocks and 4 draws 1 × 4 blocks; small integers keep
        // every float sum exact, so the comparisons below use equality.
        const std::vector<float> dense = halfZeroBlocks(v, units, depth, blockWidth == 1 ? 1 : 4, 4);
        std::vector<float> x(static_cast<size_t>(batches) * depth), bias(units);
        for (float& f : x) f = static_cast<float>(v.between(-3, 3));
        for (float& f : bias) f = static_cast<float>(v.between(-9, 9));
        SparseFilter sparse(dense, units, depth, blockWidth);
        // The reference is the dense filter run through the same kernel on four workers.
        const std::vector<float> expected = runFloat(x, batches, dense, units, depth, bias, activation, 4, nullptr);
        for (int threads : {1, 4}) {
          EXPECT_EQ(runFloat(x, batches, sparse.floats, units, depth, bias, activation, threads, &sparse.sparsity),
                    expected)
              << "threads " << threads;
        }
        // Without a bias, the sparse and dense filters must still agree.
        EXPECT_EQ(runFloat(x, batches, sparse.floats, units, depth, {}, activation, 4, &sparse.sparsity),
                  runFloat(x, batches, dense, units, depth, {}, activation, 4, nullptr));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Hybrid paths

struct HybridCase {
  const char* label;
  TfLiteType filter;
  int32_t filterZero;
  bool asymmetric, sparse, withBias;
  TfLiteFusedActivation activation;
};

struct HybridResult {
  std::vector<float> output;
  std::vector<int> temporaryTypes;
};

// Builds one hybrid kernel from a float input and the dense weights, stored as sparse int8, dense
// int8 or dense uint8 as the case says. It invokes the kernel `invokes` times and returns the
// output trimmed to batches × units with the temporaries' types.
HybridResult runHybrid(const HybridCase& c, const std::vector<float>& x, int batches, const std::vector<float>& dense,
                       int units, int depth, float scale, const std::vector<float>& bias, int threads,
                       int invokes = 1) {
  FullyConnectedParams params = block(c.activation);
  params.asymmetric_quantize_inputs = c.asymmetric;
  FcRun fc(params, threads);
  // Built for every case so its bytes and sparsity outlive the run, always in 16-wide blocks; it
  // is attached only for sparse cases.
  SparseFilter sparse(dense, units, depth, 16);
  const int in = fc.add(kTfLiteFloat32, {batches, depth}, x);
  int filter = 0;
  if (c.sparse) {
    filter = fc.add(kTfLiteInt8, {units, depth}, sparse.bytes);
    fc.tensor(filter).sparsity = &sparse.sparsity;
  } else if (c.filter == kTfLiteInt8) {
    filter = fc.add(kTfLiteInt8, {units, depth}, std::vector<int8_t>(dense.begin(), dense.end()));
  } else {
    std::vector<uint8_t> stored(dense.size());
    // Uint8 weights store dense + zero point, so the dequantized (stored − zero point)·scale is
    // dense·scale; for zero point 128 and |dense| ≤ 100 the stored bytes lie in 28..228.
    for (size_t i = 0; i < dense.size(); ++i) stored[i] = static_cast<uint8_t>(dense[i] + c.filterZero);
    filter = fc.add(kTfLiteUInt8, {units, depth}, stored);
  }
  fc.run.host.quantize(filter, scale, c.filterZero);
  const int b = c.withBias ? fc.add(kTfLiteFloat32, {units}, bias) : kTfLiteOptionalTensor;
  const int out = fc.add(kTfLiteFloat32, {batches, units}, sizeof(float));
  fc.run.host.setInputs({in, filter, b});
  fc.run.host.setOutputs({out});
  HybridResult r;
  EXPECT_EQ(fc.run.prepare(), kTfLiteOk) << fc.run.lastMessage();
  for (int i = 0; i < invokes; ++i) EXPECT_EQ(fc.run.invoke(), kTfLiteOk) << fc.run.lastMessage();
  // Records the types of the node's temporaries after invoke, and the test checks how many there
  // are.
  const TfLiteIntArray* temporaries = fc.run.host.node.temporaries;
  for (int i = 0; i < temporaries->size; ++i) r.temporaryTypes.push_back(fc.tensor(temporaries->data[i]).type);
  r.output = fc.read<float>(out);
  r.output.resize(static_cast<size_t>(batches) * units);
  fc.tensor(filter).sparsity = nullptr;
  return r;
}

// The float reference's activations; one hybrid case uses tanh.
float activate(TfLiteFusedActivation a, float v) {
  switch (a) {
    case kTfLiteActRelu: return std::max(0.0f, v);
    case kTfLiteActRelu6: return std::min(6.0f, std::max(0.0f, v));
    case kTfLiteActTanh: return std::tanh(v);
    default: return v;
  }
}

TEST(FullyConnected, HybridIsWithinTheInputQuantizationErrorOfFloat) {
  const HybridCase cases[] = {
      {"dense int8 symmetric", kTfLiteInt8, 0, false, false, true, kTfLiteActNone},
      {"dense int8 asymmetric", kTfLiteInt8, 0, true, false, true, kTfLiteActRelu},
      {"dense uint8 around 128", kTfLiteUInt8, 128, true, false, false, kTfLiteActNone},
      {"dense uint8 around 100 tanh", kTfLiteUInt8, 100, false, false, true, kTfLiteActTanh},
      {"sparse int8 symmetric", kTfLiteInt8, 0, false, true, true, kTfLiteActRelu6},
      {"sparse int8 asymmetric", kTfLiteInt8, 0, true, true, false, kTfLiteActNone},
  };
  const int units = 20, depth = 64, batches = 6;
  const float scale = 0.02f;
  for (const HybridCase& c : cases) {
    SCOPED_TRACE(c.label);
    Values v(23);
    const std::vector<float> dense = halfZeroBlocks(v, units, depth, 16, 100);
    std::vector<float> x(static_cast<size_t>(batches) * depth), bias(units);
    for (float& f : x) f = v.real(-2.0f, 3.0f);
    for (float& f : bias) f = v.real(-1.0f, 1.0f);
    // One worker and four must give identical floats.
    const HybridResult one = runHybrid(c, x, batches, dense, units, depth, scale, bias, 1);
    const HybridResult all = runHybrid(c, x, batches, dense, units, depth, scale, bias, 4);
    EXPECT_EQ(one.output, all.output);
    EXPECT_EQ(one.temporaryTypes.size(), c.sparse ? 6u : 5u);
    for (int b = 0; b < batches; ++b) {
      const float* row = &x[static_cast<size_t>(b * depth)];
      const auto range = std::minmax_element(row, row + depth);
      // Each row's range is widened to include 0 before the quantization step is derived.
      const double lo = std::min(0.0f, *range.first), hi = std::max(0.0f, *range.second);
      // Asymmetric quantization spreads the range over 255 steps, symmetric spreads the larger
      // magnitude over 127: a row spanning [−2, 3] gives 5/255 ≈ 0.0196 against 3/127 ≈ 0.0236.
      const double step = c.asymmetric ? (hi - lo) / 255.0 : std::max(-lo, hi) / 127.0;
      for (int n = 0; n < units; ++n) {
        double sum = c.withBias ? bias[static_cast<size_t>(n)] : 0.0, weightMass = 0.0;
        for (int k = 0; k < depth; ++k) {
          const double w = double{scale} * dense[static_cast<size_t>(n * depth + k)];
          sum += w * row[k];
          weightMass += std::fabs(w);
        }
        const double expected = activate(c.activation, static_cast<float>(sum));
        // Each input may be off by up to one step, so the bound is the absolute weight mass times
        // the step, plus 1e-4 for float rounding.
        EXPECT_NEAR(one.output[static_cast<size_t>(b * units + n)], expected, weightMass * step + 1e-4)
            << "batch " << b << " unit " << n;
      }
    }
  }
}

TEST(FullyConnected, HybridAllZeroInputGivesTheActivatedBias) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    const HybridCase c{"zero", kTfLiteInt8, 0, true, sparse, true, kTfLiteActRelu};
    Values v(5);
    const std::vector<float> dense = halfZeroBlocks(v, 4, 32, 16, 50);
    const std::vector<float> bias{-1.5f, 2.0f, 0.25f, -0.0f};
    // With all-zero rows every product is 0, so each output is the bias through relu, and −1.5 and
    // −0 give 0.
    const HybridResult r = runHybrid(c, std::vector<float>(3 * 32, 0.0f), 3, dense, 4, 32, 0.1f, bias, 4);
    for (int b = 0; b < 3; ++b) {
      for (int n = 0; n < 4; ++n) EXPECT_EQ(r.output[static_cast<size_t>(b * 4 + n)], std::max(0.0f, bias[n]));
    }
  }
}

// The sparse and the dense hybrid products quantize the same rows and
// accumulate the same integers: with symmetric quantization they agree to
// float rounding, invoke after invoke (the ledger is built once).
TEST(FullyConnected, SparseHybridMatchesDenseHybrid) {
  const int units = 12, depth = 48, batches = 5;
  Values v(31);
  const std::vector<float> dense = halfZeroBlocks(v, units, depth, 16, 127);
  std::vector<float> x(static_cast<size_t>(batches) * depth), bias(units);
  for (float& f : x) f = v.real(-1.0f, 1.0f);
  for (float& f : bias) f = v.real(-1.0f, 1.0f);
  for (bool asymmetric : {false, true}) {
    SCOPED_TRACE(asymmetric ? "asymmetric" : "symmetric");
    const HybridCase d{"dense", kTfLiteInt8, 0, asymmetric, false, true, kTfLiteActNone};
    const HybridCase s{"sparse", kTfLiteInt8, 0, asymmetric, true, true, kTfLiteActNone};
    const std::vector<float> a = runHybrid(d, x, batches, dense, units, depth, 0.01f, bias, 4).output;
    // The sparse run invokes three times and its last result is compared; the tolerance is 1e-5
    // plus 1e-5 of the dense magnitude.
    const std::vector<float> b = runHybrid(s, x, batches, dense, units, depth, 0.01f, bias, 4, 3).output;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-5f * (1.0f + std::fabs(a[i]))) << i;
  }
}

// ---------------------------------------------------------------------------
// Shuffled uint8 weights

// 4 × 16 blocks of the filter, the top bit of each byte flipped.
std::vector<uint8_t> shuffle(const std::vector<uint8_t>& w, int units, int depth) {
  std::vector<uint8_t> out;
  // Needs units divisible by 4 and depth by 16. Each 64-byte block holds 16 bytes from each of
  // four rows, and XOR 0x80 turns each uint8 into its int8 value minus 128.
  for (int g = 0; g < units; g += 4) {
    for (int d = 0; d < depth; d += 16) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 16; ++j) out.push_back(w[static_cast<size_t>((g + i) * depth + d + j)] ^ 0x80);
      }
    }
  }
  return out;
}

TEST(FullyConnected, ShuffledWeightsGiveTheDenseResult) {
  const int units = 64, depth = 1024;
  for (int batches : {1, 4}) {
    Values v(3);
    const std::vector<uint8_t> x = integers<uint8_t>(v, static_cast<size_t>(batches) * depth, 0, 255);
    const std::vector<uint8_t> w = integers<uint8_t>(v, static_cast<size_t>(units) * depth, 0, 255);
    const std::vector<int32_t> bias = integers<int32_t>(v, units, -5000, 5000);
    auto run = [&](int format, int threads) {
      FcRun fc(block(kTfLiteActNone, format), threads);
      const int in = fc.add(kTfLiteUInt8, {batches, depth}, x);
      fc.run.host.quantize(in, 0.5f, 128);
      // Format 1 takes the shuffled bytes plus a uint8 workspace as a second output, and format 0
      // takes the plain matrix.
      const int filter = fc.add(kTfLiteUInt8, {units, depth}, format == 1 ? shuffle(w, units, depth) : w);
      fc.run.host.quantize(filter, 0.01f, 128);
      const int b = fc.add(kTfLiteInt32, {units}, bias);
      const int out = fc.add(kTfLiteInt16, {batches, units}, sizeof(int16_t));
      fc.run.host.quantize(out, 0.25f, 0);
      const int workspace = fc.add(kTfLiteUInt8, {batches, depth}, 1);
      fc.run.host.setInputs({in, filter, b});
      if (format == 1) {
        fc.run.host.setOutputs({out, workspace});
      } else {
        fc.run.host.setOutputs({out});
      }
      EXPECT_EQ(fc.run.prepare(), kTfLiteOk) << fc.run.lastMessage();
      EXPECT_EQ(fc.run.invoke(), kTfLiteOk) << fc.run.lastMessage();
      std::vector<int16_t> result = fc.read<int16_t>(out);
      result.resize(static_cast<size_t>(batches) * units);
      return result;
    };
    const std::vector<int16_t> expected = run(0, 4);
    int32_t saturated = 0;
    for (int16_t value : expected) saturated += value == 32767 || value == -32768;
    // Fewer than a quarter of the int16 results may sit at the limits, so the equality below
    // compares real sums rather than saturated ends.
    EXPECT_LT(saturated, static_cast<int32_t>(expected.size()) / 4);
    // The shuffled product on one worker and on four must both equal the dense result.
    EXPECT_EQ(run(1, 1), expected) << "batches " << batches;
    EXPECT_EQ(run(1, 4), expected) << "batches " << batches;
  }
}

// ---------------------------------------------------------------------------
// Weights rewritten between invokes

// Every graph tensor looks constant to a kernel, so the float paths keep
// nothing derived from the weights from one invoke to the next: the second
// result follows the new weights at the same address.
TEST(FullyConnected, WeightsRewrittenInPlaceAreReadAgain) {
  for (int rows : {1, 6}) {  // the dot-product and the matrix-product paths
    SCOPED_TRACE(rows);
    FullyConnectedParams params = block();
    KernelRun run(tflite::ops::custom::Register_FULLY_CONNECTED(), &params);
    std::vector<float> x(static_cast<size_t>(rows) * 3, 1.0f), w{1, 2, 3, 4, 5, 6}, out(static_cast<size_t>(rows) * 2);
    const int in = run.host.addFloatTensor({rows, 3}, x.data());
    const int weights = run.host.addFloatTensor({2, 3}, w.data());
    const int o = run.host.addFloatTensor({rows, 2}, out.data());
    run.host.setInputs({in, weights, kTfLiteOptionalTensor});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    // x is all ones, so each output is a weight row's sum: 1+2+3 = 6 and 4+5+6 = 15.
    EXPECT_EQ(out[0], 6.0f);
    EXPECT_EQ(out[1], 15.0f);
    // The rows become {0,0,1} and {1,0,0}, so both sums are 1; the last element is unit 1 of the
    // last row.
    w = {0, 0, 1, 1, 0, 0};
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[out.size() - 1], 1.0f);
  }
}

// The asymmetric hybrid product keeps row sums of the weights: they are
// taken again when the weights change.
TEST(FullyConnected, HybridRowSumsFollowRewrittenWeights) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse" : "dense");
    FullyConnectedParams params = block();
    params.asymmetric_quantize_inputs = true;
    KernelRun run(tflite::ops::custom::Register_FULLY_CONNECTED(), &params);
    std::vector<float> x(16, 0.5f), out(1);
    // An input of 2 plus fifteen 0.5s sums to 9.5, so weights of 1 at scale 1 give 9.5 and weights
    // of 2 give 19.
    x[0] = 2.0f;
    std::vector<int8_t> w(16, 1);
    const int in = run.host.addFloatTensor({1, 16}, x.data());
    const int weights = run.host.addTensor(kTfLiteInt8, {1, 16}, w.data());
    run.host.quantize(weights, 1.0f, 0);
    // One row holding a single 16-wide block, attached only in the sparse pass.
    SparseFilter layout(std::vector<float>(16, 1.0f), 1, 16, 16);
    if (sparse) run.host.tensors[static_cast<size_t>(weights)].sparsity = &layout.sparsity;
    const int o = run.host.addFloatTensor({1, 1}, out.data());
    run.host.setInputs({in, weights, kTfLiteOptionalTensor});
    run.host.setOutputs({o});
    ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_NEAR(out[0], 9.5f, 0.05f);
    // Rewrites the int8 weights in place; the expected 19 holds only if the row sums are taken
    // from the new weights.
    std::fill(w.begin(), w.end(), int8_t{2});
    ASSERT_EQ(run.invoke(), kTfLiteOk);
    EXPECT_NEAR(out[0], 19.0f, 0.1f);
    run.host.tensors[static_cast<size_t>(weights)].sparsity = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Prepare checks

TEST(FullyConnected, PrepareRefusesWhatNoPathComputes) {
  struct Form {
    const char* label;
    TfLiteType input, filter, output, bias;
    int weightsFormat;
    int32_t inputZero;
    int sparseBlock;  // 0 dense; else the block width of the filter's metadata
    std::vector<int> filterDims;
    const char* message;
  };
  const Form forms[] = {
      {"shuffled into uint8",
       kTfLiteUInt8,
       kTfLiteUInt8,
       kTfLiteUInt8,
       kTfLiteInt32,
       1,
       128,
       0,
       {4, 16},
       "output->type != kTfLiteInt16 (UINT8 != INT16)"},
      {"shuffled, ragged depth",
       kTfLiteUInt8,
       kTfLiteUInt8,
       kTfLiteInt16,
       kTfLiteInt32,
       1,
       128,
       0,
       {4, 8},
       "input_size % 16 == 0 was not true."},
      {"shuffled, zero point 0",
       kTfLiteUInt8,
       kTfLiteUInt8,
       kTfLiteInt16,
       kTfLiteInt32,
       1,
       0,
       0,
       {4, 16},
       "input->params.zero_point != 128 (0 != 128)"},
      {"hybrid with int32 bias",
       kTfLiteFloat32,
       kTfLiteInt8,
       kTfLiteFloat32,
       kTfLiteInt32,
       0,
       0,
       0,
       {4, 16},
       "is_optional_bias_float != true"},
      {"int8 into float",
       kTfLiteInt8,
       kTfLiteInt8,
       kTfLiteFloat32,
       kTfLiteInt32,
       0,
       0,
       0,
       {4, 16},
       "output->type == kTfLiteUInt8 || output->type == kTfLiteInt8 || output->type == kTfLiteInt16 was not true."},
      {"int16 input offset",
       kTfLiteInt16,
       kTfLiteInt8,
       kTfLiteInt16,
       kTfLiteInt64,
       0,
       3,
       0,
       {4, 16},
       "input->params.zero_point != 0 (3 != 0)"},
      {"int64 bias on int8",
       kTfLiteInt8,
       kTfLiteInt8,
       kTfLiteInt8,
       kTfLiteInt64,
       0,
       0,
       0,
       {4, 16},
       "bias->type != kTfLiteInt32 (INT64 != INT32)"},
      {"sparse int8 product",
       kTfLiteInt8,
       kTfLiteInt8,
       kTfLiteInt8,
       kTfLiteInt32,
       0,
       0,
       16,
       {4, 16},
       "Unsupported sparse fully-connected weight format."},
      {"sparse float in 1 x 16",
       kTfLiteFloat32,
       kTfLiteFloat32,
       kTfLiteFloat32,
       kTfLiteFloat32,
       0,
       0,
       16,
       {4, 16},
       "Unsupported sparse fully-connected weight format."},
      {"sparse hybrid in 1 x 4",
       kTfLiteFloat32,
       kTfLiteInt8,
       kTfLiteFloat32,
       kTfLiteFloat32,
       0,
       0,
       4,
       {4, 16},
       "Unsupported sparse fully-connected weight format."},
      // 300 blocks of 16 in one row: the ledger's bytes cannot list them.
      {"sparse hybrid row of 300 blocks",
       kTfLiteFloat32,
       kTfLiteInt8,
       kTfLiteFloat32,
       kTfLiteFloat32,
       0,
       0,
       16,
       {1, 4800},
       "Invalid sparse fully-connected format."},
      {"filter without columns",
       kTfLiteFloat32,
       kTfLiteFloat32,
       kTfLiteFloat32,
       kTfLiteFloat32,
       0,
       0,
       0,
       {4, 0},
       "filter->dims->data[1] != 0 was not true."},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.label);
    FcRun fc(block(kTfLiteActNone, f.weightsFormat));
    const int rows = f.filterDims[0], columns = f.filterDims[1];
    // At least one column, so the zero-column filter case still gets a non-empty input.
    const int in = fc.add(f.input, {1, std::max(columns, 1)}, sizeOf(f.input));
    fc.run.host.quantize(in, 0.5f, f.inputZero);
    const int filter = fc.add(f.filter, f.filterDims, sizeOf(f.filter));
    // Shuffled forms get filter zero point 128, the others 0.
    fc.run.host.quantize(filter, 0.5f, f.weightsFormat == 1 ? 128 : 0);
    std::vector<float> dense(static_cast<size_t>(rows) * columns, 1.0f);
    // Built for every form, with width 1 for the dense ones, and attached only when sparseBlock is
    // set.
    SparseFilter sparse(dense, rows, columns, f.sparseBlock == 0 ? 1 : f.sparseBlock);
    if (f.sparseBlock != 0) fc.tensor(filter).sparsity = &sparse.sparsity;
    const int bias = fc.add(f.bias, {rows}, sizeOf(f.bias));
    const int out = fc.add(f.output, {1, rows}, sizeOf(f.output));
    fc.run.host.quantize(out, 0.5f, 0);
    const int workspace = fc.add(kTfLiteUInt8, {1, std::max(columns, 1)}, 1);
    fc.run.host.setInputs({in, filter, bias});
    // Shuffled forms also get the workspace as a second output.
    if (f.weightsFormat != 0) {
      fc.run.host.setOutputs({out, workspace});
    } else {
      fc.run.host.setOutputs({out});
    }
    EXPECT_EQ(fc.run.prepare(), kTfLiteError);
    EXPECT_NE(fc.run.lastMessage().find(f.message), std::string::npos) << fc.run.lastMessage();
    // Detached so the tensor stops pointing at this iteration's SparseFilter.
    fc.tensor(filter).sparsity = nullptr;
  }
}

// Sparse metadata whose block indices leave the filter is refused before
// any value is read.
TEST(FullyConnected, SparseIndicesOutsideTheFilterFailPrepare) {
  std::vector<float> dense(2 * 8, 1.0f);
  SparseFilter sparse(dense, 2, 8, 4);
  // Row 1's second block index becomes 2, which at width 4 covers columns 8 to 11 of an 8-column
  // filter.
  sparse.dims[1].array_indices->data[3] = 2;  // block columns 0 and 1 only
  FcRun fc(block());
  const int in = fc.add(kTfLiteFloat32, {1, 8}, sizeof(float));
  const int filter = fc.add(kTfLiteFloat32, {2, 8}, sparse.floats);
  fc.tensor(filter).sparsity = &sparse.sparsity;
  const int out = fc.add(kTfLiteFloat32, {1, 2}, sizeof(float));
  fc.run.host.setInputs({in, filter, kTfLiteOptionalTensor});
  fc.run.host.setOutputs({out});
  EXPECT_EQ(fc.run.prepare(), kTfLiteError);
  // An exact message here, not a substring.
  EXPECT_EQ(fc.run.lastMessage(), "Invalid sparse fully-connected format.");
  fc.tensor(filter).sparsity = nullptr;
}

}  // namespace

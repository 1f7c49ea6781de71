// Every hot-loop variant this processor has writes the bits of the plain
// element loops for the float element-wise operations: the loop itself
// over every operation, operand form and clamp, counts with and without
// vector tails, NaNs, infinities and signed zeros; and the kernels that run
// on it, flat and broadcast, against plain broadcast references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/ElementWiseBinary.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"
#include "CPU/CpuCustomOp/support/KernelIsaVariants.hpp"
#include "TfLiteCompat/ArithmeticOps.hpp"
#include "TfLiteCompat/BuiltinOpData.h"
#include "TfLiteCompat/support/FakeKernelContext.hpp"

namespace {

using tflite::ops::custom::FloatBinary;
using tflite::ops::custom::FloatBinaryOp;
using tflite::ops::custom::FloatOperands;
using tflite::ops::custom::hotLoops;
using tflite::ops::custom::KernelIsa;
using ume::test::supportedKernelIsas;

// Infinite bounds mark the unclamped form in kBounds and in the kernel references below, and the
// finite ends stand for the kernels' no-activation clamp.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kLowest = std::numeric_limits<float>::lowest();

// The element formulas of the kernels, one element at a time.
float plain(FloatBinaryOp op, float a, float b) {
  // The select forms fix the NaN and signed-zero results that the loops must match bit for bit:
  // maximum(NaN, 1) gives 1 while maximum(1, NaN) gives NaN, and maximum(0, -0) gives -0 because 0
  // > -0 is false.
  switch (op) {
    case FloatBinaryOp::kAdd: return a + b;
    case FloatBinaryOp::kSubtract: return a - b;
    case FloatBinaryOp::kMultiply: return a * b;
    case FloatBinaryOp::kDivide: return a / b;
    case FloatBinaryOp::kMaximum: return a > b ? a : b;
    case FloatBinaryOp::kMinimum: return a < b ? a : b;
    case FloatBinaryOp::kSquaredDifference: {
      const float d = a - b;
      return d * d;
    }
  }
  // Reached only for a value outside the seven enumerators, and kOps never yields one.
  return 0.0f;
}

float plain(const FloatBinary& f, float a, float b) {
  // Applies the bounds of f after the element formula, using the same activation clamp the kernels
  // use.
  return tflite::ClampToActivation(plain(f.op, a, b), f.low, f.high);
}

const char* nameOf(FloatBinaryOp op) {
  static const char* const kNames[] = {"add",     "subtract", "multiply",          "divide",
                                       "maximum", "minimum",  "squared difference"};
  // Indexes by the enumerator's integer value, so the names must stay in enumerator order starting
  // from 0.
  return kNames[static_cast<int>(op)];
}

const FloatBinaryOp kOps[] = {
    FloatBinaryOp::kAdd,     FloatBinaryOp::kSubtract, FloatBinaryOp::kMultiply,         FloatBinaryOp::kDivide,
    FloatBinaryOp::kMaximum, FloatBinaryOp::kMinimum,  FloatBinaryOp::kSquaredDifference};

::testing::AssertionResult sameBits(const std::vector<float>& actual, const std::vector<float>& expected) {
  // Compares bit patterns rather than values: == would pass +0 against -0 and fail every NaN
  // against itself, and the inputs contain both cases.
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "size " << actual.size() << " != " << expected.size();
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    uint32_t x = 0, y = 0;
    std::memcpy(&x, &actual[i], sizeof x);
    std::memcpy(&y, &expected[i], sizeof y);
    if (x != y) {
      char bits[40];
      std::snprintf(bits, sizeof bits, "0x%08x != 0x%08x", x, y);
      return ::testing::AssertionFailure()
             << "element " << i << ": " << actual[i] << " != " << expected[i] << " (" << bits << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// Values in [-8, 8] with every fourth one taken from the special values.
std::vector<float> valuesWithSpecials(size_t n, uint32_t seed) {
  static const float kSpecials[] = {std::numeric_limits<float>::quiet_NaN(),  kInf, -kInf, -0.0f, 0.0f, kMax, kLowest,
                                    std::numeric_limits<float>::denorm_min(), 6.0f, -1.0f};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-8.0f, 8.0f);
  std::uniform_int_distribution<size_t> special(0, std::size(kSpecials) - 1);
  std::vector<float> v(n);
  // The special pick uses the generator only at indices 3, 7, 11 and so on, so a given (n, seed)
  // always yields the same vector.
  for (size_t i = 0; i < n; ++i) v[i] = i % 4 == 3 ? kSpecials[special(rng)] : value(rng);
  return v;
}

struct Bounds {
  const char* label;
  float low, high;
};

// None (infinite bounds: the loop skips the clamp), the kernels' "no
// activation" (the finite ends), relu, relu6 and relu -1..1.
const Bounds kBounds[] = {{"unclamped", -kInf, kInf},
                          {"finite ends", kLowest, kMax},
                          {"relu", 0.0f, kMax},
                          {"relu6", 0.0f, 6.0f},
                          {"relu -1..1", -1.0f, 1.0f}};

struct OperandForm {
  const char* label;
  FloatOperands operands;
  // In place, the output buffer starts as a copy of a and is also passed as the first operand, so
  // each element is read and written through the same pointer.
  bool inPlace;  // out is a itself
};

const OperandForm kForms[] = {{"two runs", FloatOperands::kTwoRuns, false},
                              {"two runs in place", FloatOperands::kTwoRuns, true},
                              {"first a scalar", FloatOperands::kFirstScalar, false},
                              {"second a scalar", FloatOperands::kSecondScalar, false}};

// Counts around the vector widths (4, 8, 16) and their four-vector steps.
const int64_t kCounts[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64, 65, 127, 130};

TEST(FloatBinaryLoops, EveryVariantWritesThePlainLoopsBits) {
  ume::test::DetectedKernelIsaAfterwards restore;
  // Each vector takes its own seed, so a and b differ and no two cases share inputs.
  uint32_t seed = 1;
  for (FloatBinaryOp op : kOps) {
    for (const Bounds& bounds : kBounds) {
      for (const OperandForm& form : kForms) {
        for (int64_t count : kCounts) {
          SCOPED_TRACE(std::string(nameOf(op)) + ", " + bounds.label + ", " + form.label + ", count " +
                       std::to_string(count));
          const FloatBinary f{op, bounds.low, bounds.high};
          const std::vector<float> a = valuesWithSpecials(static_cast<size_t>(count), seed++);
          const std::vector<float> b = valuesWithSpecials(static_cast<size_t>(count), seed++);
          std::vector<float> expected(static_cast<size_t>(count));
          for (int64_t i = 0; i < count; ++i) {
            // The scalar forms read only element 0 of the scalar operand, while the loop gets the
            // full vector's pointer and must look at its first element alone.
            const float x = form.operands == FloatOperands::kFirstScalar ? a[0] : a[i];
            const float y = form.operands == FloatOperands::kSecondScalar ? b[0] : b[i];
            expected[i] = plain(f, x, y);
          }
          for (KernelIsa isa : supportedKernelIsas()) {
            // Switching the ISA changes what hotLoops() returns, and every ISA reported as
            // supported must be selectable.
            ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
            SCOPED_TRACE(hotLoops().name);
            std::vector<float> out = form.inPlace ? a : std::vector<float>(static_cast<size_t>(count), 0.0f);
            const float* first = form.inPlace ? out.data() : a.data();
            // b is passed whole even in the first-scalar form, and out receives all count
            // elements.
            hotLoops().floatBinary(f, form.operands, count, first, b.data(), out.data());
            ASSERT_TRUE(sameBits(out, expected));
          }
        }
      }
    }
  }
}

// XNNPACK's float clamp, one element at a time: a denormal counts as the
// zero of its sign; then v = x > low ? x : low, then v < high ? v : high.
float flushed(float x) { return std::fpclassify(x) == FP_SUBNORMAL ? std::copysign(0.0f, x) : x; }

float plainFlushedClamp(float x, float low, float high) {
  x = flushed(x);
  low = flushed(low);
  high = flushed(high);
  const float v = x > low ? x : low;
  return v < high ? v : high;
}

TEST(FloatBinaryLoops, EveryVariantClampsAsXnnPackWithDenormalsFlushed) {
  ume::test::DetectedKernelIsaAfterwards restore;
  // tiny is the smallest normal float, so tiny / 8, tiny / 4 and 0.75 · tiny below are denormals.
  const float tiny = std::numeric_limits<float>::min();
  // A denormal bound is flushed like an operand, so the low end tiny / 8 acts as +0, and the -0
  // low bound checks which zero the clamp keeps.
  const Bounds bounds[] = {{"relu", 0.0f, kInf},
                           {"relu6", 0.0f, 6.0f},
                           {"-1..1", -1.0f, 1.0f},
                           {"-0..2.5", -0.0f, 2.5f},
                           {"a denormal..6", tiny / 8, 6.0f},
                           {"finite ends", kLowest, kMax}};
  const struct {
    const char* label;
    bool sum;
    bool inPlace;
  } forms[] = {
      {"clamp", false, false}, {"clamp in place", false, true}, {"sum", true, false}, {"sum in place", true, true}};
  uint32_t seed = 1;
  for (const Bounds& bound : bounds) {
    for (const auto& form : forms) {
      for (int64_t count : kCounts) {
        SCOPED_TRACE(std::string(bound.label) + ", " + form.label + ", count " + std::to_string(count));
        std::vector<float> a = valuesWithSpecials(static_cast<size_t>(count), seed++);
        std::vector<float> b = valuesWithSpecials(static_cast<size_t>(count), seed++);
        // Denormal operands, and normal operands whose sum is denormal.
        for (size_t i = 1; i < a.size(); i += 5) {
          // Worked through the reference's flush: at even i, b = -0.75·tiny flushes to -0 and a +
          // b is tiny; at odd i, a = -tiny/4 flushes to -0 and a + b is 1.
          a[i] = i % 2 == 0 ? tiny : -tiny / 4;
          b[i] = i % 2 == 0 ? -0.75f * tiny : 1.0f;
        }
        std::vector<float> expected(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
          // The sum form flushes both operands, adds them, and flushes the sum before clamping;
          // the clamp form clamps a alone.
          const float x = form.sum ? flushed(flushed(a[i]) + flushed(b[i])) : a[i];
          expected[i] = plainFlushedClamp(x, bound.low, bound.high);
        }
        for (KernelIsa isa : supportedKernelIsas()) {
          ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
          SCOPED_TRACE(hotLoops().name);
          std::vector<float> out = form.inPlace ? a : std::vector<float>(a.size(), 0.0f);
          const float* first = form.inPlace ? out.data() : a.data();
          // A null second operand selects the clamp-only form, and the sum forms pass b.
          hotLoops().floatFlushedClamp(count, first, form.sum ? b.data() : nullptr, bound.low, bound.high, out.data());
          ASSERT_TRUE(sameBits(out, expected));
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The kernels on the loop.

using Dims = std::vector<int>;

// numpy's broadcast of two shapes (they are compatible).
Dims broadcastOf(const Dims& a, const Dims& b) {
  // Right-aligns the shapes, padding the shorter one with leading 1s, and takes whichever extent
  // is not 1: [3,1,21] with [1,4,1] gives [3,4,21].
  const size_t rank = std::max(a.size(), b.size());
  Dims out(rank, 1);
  for (size_t i = 0; i < rank; ++i) {
    const int ea = i < rank - a.size() ? 1 : a[i - (rank - a.size())];
    const int eb = i < rank - b.size() ? 1 : b[i - (rank - b.size())];
    out[i] = ea == 1 ? eb : ea;
  }
  return out;
}

size_t countOf(const Dims& dims) {
  size_t n = 1;
  for (int d : dims) n *= static_cast<size_t>(d);
  return n;
}

// The element of `dims` (right-aligned to `out`) that output element o reads.
size_t sourceOf(size_t o, const Dims& out, const Dims& dims) {
  const size_t leading = out.size() - dims.size();
  size_t index = 0, stride = 1;
  // Peels the digits of o from the last output dimension. A dimension of extent 1 adds nothing to
  // the index and multiplies stride by 1. For out [6,37] and a column [6,1], o = 40 has positions
  // (1, 3) and reads element 1.
  for (size_t i = out.size(); i-- > 0;) {
    const size_t position = o % static_cast<size_t>(out[i]);
    o /= static_cast<size_t>(out[i]);
    // Leading output dimensions that dims lacks are broadcast, so they add no offset.
    if (i < leading) continue;
    const auto extent = static_cast<size_t>(dims[i - leading]);
    if (extent != 1) index += position * stride;
    stride *= extent;
  }
  return index;
}

struct KernelCase {
  const char* label;
  FloatBinaryOp op;
  TfLiteFusedActivation activation;  // none for the kernels without one
  // A shape pair whose broadcast rank exceeds this is skipped below.
  size_t walkLimit;                  // the most dimensions a broadcast may have
};

// One record per operation, with the activation block it reads.
struct KernelUnderTest {
  explicit KernelUnderTest(const KernelCase& c) {
    // Every block gets the case's activation, including blocks the case's operation never reads;
    // sub has a different params type, so it is assigned on its own.
    add.activation = mul.activation = div.activation = c.activation;
    sub.activation = c.activation;
  }
  const TfLiteRegistration* record(FloatBinaryOp op) const {
    using namespace tflite::ops::custom;
    switch (op) {
      case FloatBinaryOp::kAdd: return Register_ADD();
      case FloatBinaryOp::kSubtract: return tflite::ops::builtin::Register_SUB();
      case FloatBinaryOp::kMultiply: return Register_MUL();
      case FloatBinaryOp::kDivide: return Register_DIV();
      case FloatBinaryOp::kMaximum: return Register_MAXIMUM();
      case FloatBinaryOp::kMinimum: return Register_MINIMUM();
      case FloatBinaryOp::kSquaredDifference: return tflite::ops::builtin::Register_SQUARED_DIFFERENCE();
    }
    return nullptr;
  }
  void* block(FloatBinaryOp op) {
    switch (op) {
      case FloatBinaryOp::kAdd: return &add;
      case FloatBinaryOp::kSubtract: return &sub;
      case FloatBinaryOp::kMultiply: return &mul;
      case FloatBinaryOp::kDivide: return &div;
      // Maximum, minimum and squared difference run with no op data.
      default: return nullptr;
    }
  }
  tflite::ops::custom::AddParams add{};
  TfLiteSubParams sub{};
  tflite::ops::custom::MulParams mul{};
  tflite::ops::custom::DivParams div{};
};

TEST(FloatBinaryLoops, KernelsGiveThePlainBroadcastBitsInEveryVariant) {
  const KernelCase cases[] = {
      {"add, relu6", FloatBinaryOp::kAdd, kTfLiteActRelu6, 5},
      {"add, no activation", FloatBinaryOp::kAdd, kTfLiteActNone, 5},
      {"subtract, relu", FloatBinaryOp::kSubtract, kTfLiteActRelu, 5},
      {"multiply, relu -1..1", FloatBinaryOp::kMultiply, kTfLiteActReluN1To1, 6},
      {"divide, no activation", FloatBinaryOp::kDivide, kTfLiteActNone, 5},
      {"maximum", FloatBinaryOp::kMaximum, kTfLiteActNone, 5},
      {"minimum", FloatBinaryOp::kMinimum, kTfLiteActNone, 5},
      {"squared difference", FloatBinaryOp::kSquaredDifference, kTfLiteActNone, 4},
  };
  struct Shapes {
    const char* label;
    Dims a, b;
  };
  // Every walk the kernels take, with rows of vector tails: flat, equal
  // once extended, a row repeated, a column repeated (the second operand
  // one value per row), a scalar, both sides broadcast, and five
  // dimensions with size-1 extents between.
  const Shapes shapes[] = {
      {"flat [5,37]", {5, 37}, {5, 37}},
      {"[37] with [1,37]", {37}, {1, 37}},
      {"[6,37] with a row [37]", {6, 37}, {37}},
      {"[6,37] with a column [6,1]", {6, 37}, {6, 1}},
      {"a scalar [1] with [3,19]", {1}, {3, 19}},
      {"[3,1,21] with [1,4,1]", {3, 1, 21}, {1, 4, 1}},
      {"[2,1,3,1,17] with [1,2,1,4,17]", {2, 1, 3, 1, 17}, {1, 2, 1, 4, 17}},
      {"[2,3,1,5] with [2,1,4,1]", {2, 3, 1, 5}, {2, 1, 4, 1}},
  };
  ume::test::DetectedKernelIsaAfterwards restore;
  uint32_t seed = 100;
  for (const KernelCase& c : cases) {
    for (const Shapes& s : shapes) {
      SCOPED_TRACE(std::string(c.label) + ": " + s.label);
      std::vector<float> a = valuesWithSpecials(countOf(s.a), seed++);
      std::vector<float> b = valuesWithSpecials(countOf(s.b), seed++);
      const Dims outDims = broadcastOf(s.a, s.b);
      if (outDims.size() > c.walkLimit) continue;  // refused, on the node tests
      const tflite::ActivationBounds<float> bounds(c.activation);
      // Relies on enumerator order: add, subtract, multiply and divide come first and carry an
      // activation, while the others get infinite bounds, so plain() leaves them unclamped.
      const bool clamps = c.op <= FloatBinaryOp::kDivide;
      const FloatBinary f{c.op, clamps ? bounds.low : -kInf, clamps ? bounds.high : kInf};
      std::vector<float> expected(countOf(outDims));
      for (size_t o = 0; o < expected.size(); ++o) {
        // Each output element reads its broadcast source in both operands, as numpy broadcasting
        // would.
        expected[o] = plain(f, a[sourceOf(o, outDims, s.a)], b[sourceOf(o, outDims, s.b)]);
      }
      for (KernelIsa isa : supportedKernelIsas()) {
        ASSERT_TRUE(tflite::ops::custom::selectKernelIsa(isa));
        SCOPED_TRACE(hotLoops().name);
        // Each ISA gets a new params block and a new kernel run.
        KernelUnderTest kernel(c);
        std::vector<float> out(expected.size(), 0.0f);
        ume::test::KernelRun run(kernel.record(c.op), kernel.block(c.op));
        const int i0 = run.host.addTensor(kTfLiteFloat32, s.a, a.data());
        const int i1 = run.host.addTensor(kTfLiteFloat32, s.b, b.data());
        const int i2 = run.host.addTensor(kTfLiteFloat32, outDims, out.data());
        run.host.setInputs({i0, i1});
        run.host.setOutputs({i2});
        ASSERT_EQ(run.prepare(), kTfLiteOk) << run.lastMessage();
        ASSERT_EQ(run.invoke(), kTfLiteOk) << run.lastMessage();
        EXPECT_TRUE(sameBits(out, expected));
      }
    }
  }
}

}  // namespace

// The kernel-interface FullyConnected and MatMul nodes through the API,
// against plain loops: float sums with a tolerance, uint8 exactly (int32
// accumulation, one single-rounding rescale, clamp). FullyConnected runs
// with weights the application writes, which the XNNPACK chooser leaves to
// the kernel class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "TfLiteCompat/QuantizationUtil.hpp"
#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

struct Q {
  float scale;
  int32_t offset;
  int32_t zero() const { return -offset; }
  double real(uint8_t q) const { return static_cast<double>(scale) * (static_cast<int32_t>(q) - zero()); }
};

std::vector<float> wave(size_t n, float phase) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<float>(i) * 0.37f + phase);
  return v;
}

std::vector<uint8_t> bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t s = seed;
  for (auto& b : v) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return v;
}

size_t count(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

uint8_t requantize(int32_t acc, double realMultiplier, int32_t zero) {
  int32_t m = 0;
  int shift = 0;
  tflite::QuantizeMultiplier(realMultiplier, &m, &shift);
  const int64_t scaled = (static_cast<int64_t>(acc) * m + (int64_t{1} << (30 - shift))) >> (31 - shift);
  return static_cast<uint8_t>(std::min<int64_t>(255, std::max<int64_t>(0, zero + scaled)));
}

// ---- FullyConnected ----

struct FcShape {
  const char* label;
  std::vector<uint32_t> input, output;
  uint32_t units, depth;
  bool keepDims;
  bool bias;
};

const FcShape kFcShapes[] = {
    {"one row", {1, 24}, {1, 10}, 10, 24, false, true},
    {"rank-1 output", {24}, {10}, 10, 24, false, true},
    {"five rows, no bias", {5, 24}, {5, 10}, 10, 24, false, false},
    {"keep_dims", {2, 3, 8}, {2, 3, 5}, 5, 8, true, true},
    {"rows from a 4-D input", {2, 2, 3, 4}, {6, 7}, 7, 8, false, true},
    {"64 rows, deep", {64, 300}, {64, 33}, 33, 300, false, true},
    {"three rows, odd depth", {3, 37}, {3, 17}, 17, 37, false, true},
    {"64 rows, odd depth, no bias", {64, 129}, {64, 70}, 70, 129, false, false},
};

std::vector<ParamSpec> fcParams(const FcShape& s) {
  return s.keepDims ? std::vector<ParamSpec>{scalarBool("keep_dims", true)} : std::vector<ParamSpec>{};
}

TEST(DenseNodesApi, FloatFullyConnectedMatchesTheProduct) {
  for (const FcShape& s : kFcShapes) {
    SCOPED_TRACE(s.label);
    const std::vector<float> x = wave(count(s.input), 0.0f);
    const std::vector<float> w = wave(size_t{s.units} * s.depth, 1.0f);
    const std::vector<float> b = wave(s.units, 2.0f);
    const size_t rows = x.size() / s.depth;
    std::vector<float> expected(rows * s.units);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t n = 0; n < s.units; ++n) {
        double sum = s.bias ? b[n] : 0.0;
        for (size_t k = 0; k < s.depth; ++k) sum += static_cast<double>(x[r * s.depth + k]) * w[n * s.depth + k];
        expected[r * s.units + n] = static_cast<float>(sum);
      }
    }
    std::vector<TensorSpec> inputs{tensorF32("in", s.input, x), tensorF32("weights", {s.units, s.depth}, w)};
    if (s.bias) inputs.push_back(tensorF32("bias", {s.units}, b));
    RunResult r = runOp({"FullyConnected", fcParams(s), inputs, {outputF32("out", s.output)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {1e-5f, 1e-5f}));
    EXPECT_TRUE(r.executionsAgree());
  }
}

TEST(DenseNodesApi, Uint8FullyConnectedIsExact) {
  const Q qx{0.05f, -120}, qw{0.02f, -131}, qo{0.3f, -128};
  for (const FcShape& s : kFcShapes) {
    SCOPED_TRACE(s.label);
    const std::vector<uint8_t> x = bytes(count(s.input), 1);
    const std::vector<uint8_t> w = bytes(size_t{s.units} * s.depth, 2);
    std::vector<int32_t> b(s.units);
    for (uint32_t n = 0; n < s.units; ++n) b[n] = static_cast<int32_t>(n * 97) - 300;
    const size_t rows = x.size() / s.depth;
    const double real = static_cast<double>(qx.scale) * qw.scale / qo.scale;
    std::vector<uint8_t> expected(rows * s.units);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t n = 0; n < s.units; ++n) {
        int32_t acc = s.bias ? b[n] : 0;
        for (size_t k = 0; k < s.depth; ++k) {
          acc += (x[r * s.depth + k] - qx.zero()) * (w[n * s.depth + k] - qw.zero());
        }
        expected[r * s.units + n] = requantize(acc, real, qo.zero());
      }
    }
    std::vector<TensorSpec> inputs{tensorU8("in", s.input, x, qx.scale, qx.offset),
                                   tensorU8("weights", {s.units, s.depth}, w, qw.scale, qw.offset)};
    if (s.bias) {
      TensorSpec bias = tensorI32("bias", {s.units}, b);
      bias.quantized(qx.scale * qw.scale, 0);
      inputs.push_back(bias);
    }
    RunResult r = runOp({"FullyConnected", fcParams(s), inputs, {outputU8("out", s.output, qo.scale, qo.offset)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 0));
  }
}

// A uint8 bias is turned into int32 accumulator values on input scale ×
// weight scale: with scale 0.5 = 0.25 × 2.0 and offset -128 each byte b
// becomes b - 128.
TEST(DenseNodesApi, Uint8BiasIsRequantized) {
  const Q qx{0.25f, -128}, qw{2.0f, -128}, qo{4.0f, -128};
  const std::vector<uint8_t> x{130, 126, 128, 140};
  const std::vector<uint8_t> w{129, 127, 128, 130, 128, 128, 128, 128};
  const std::vector<uint8_t> bias{0, 255};
  std::vector<uint8_t> expected;
  for (int n = 0; n < 2; ++n) {
    int32_t acc = static_cast<int32_t>(bias[static_cast<size_t>(n)]) - 128;
    for (int k = 0; k < 4; ++k) acc += (x[static_cast<size_t>(k)] - 128) * (w[static_cast<size_t>(n * 4 + k)] - 128);
    expected.push_back(requantize(acc, 0.125, 128));
  }
  RunResult r =
      runOp({"FullyConnected",
             {},
             {tensorU8("in", {1, 4}, x, qx.scale, qx.offset), tensorU8("weights", {2, 4}, w, qw.scale, qw.offset),
              tensorU8("bias", {2}, bias, 0.5f, -128).as(UME_TENSOR_TYPE_STATIC)},
             {outputU8("out", {1, 2}, qo.scale, qo.offset)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 0));
}

// A bias given at execute reads as the same bias given STATIC: a uint8 or
// scaled sfixed32 one through the node's int32 copy on input scale × weight
// scale, converted from the data each execute delivers; one without a scale
// as the accumulators' own values. The weights are the application's, so
// every row runs on the kernel. Within one step of the float product of the
// real values (the bias's conversion truncates, the rescale rounds once).
TEST(DenseNodesApi, Uint8FullyConnectedBiasGivenAtExecuteReadsAsTheStaticOne) {
  const Q qx{0.05f, -120}, qw{0.02f, -131}, qo{0.25f, -128};
  const float accumulatorScale = qx.scale * qw.scale;
  struct BiasKind {
    const char* label;
    Ume_DataType_t dataType;
    bool scaled;  // a scale and offset of its own
    float scale;
    int32_t offset;
  };
  const BiasKind kinds[] = {
      {"uint8", UME_DATATYPE_UFIXED_POINT_8, true, 0.05f, -140},
      {"sfixed32 with a scale", UME_DATATYPE_SFIXED_POINT_32, true, 0.0007f, -3},
      {"sfixed32 without a scale", UME_DATATYPE_SFIXED_POINT_32, false, accumulatorScale, 0},
  };
  const uint32_t rows = 3, depth = 9, units = 5;
  const std::vector<uint8_t> x = bytes(size_t{rows} * depth, 7);
  const std::vector<uint8_t> w = bytes(size_t{units} * depth, 8);
  for (const BiasKind& kind : kinds) {
    // The bias's bytes for a seed, and their real values.
    auto biasOf = [&](uint32_t seed, std::vector<double>& reals) {
      const std::vector<uint8_t> raw = bytes(units, seed);
      reals.assign(units, 0.0);
      if (kind.dataType == UME_DATATYPE_UFIXED_POINT_8) {
        for (uint32_t n = 0; n < units; ++n) reals[n] = Q{kind.scale, kind.offset}.real(raw[n]);
        return raw;
      }
      std::vector<int32_t> values(units);
      for (uint32_t n = 0; n < units; ++n) {
        values[n] = (static_cast<int32_t>(raw[n]) - 128) * 37;
        reals[n] = static_cast<double>(kind.scale) * (values[n] + kind.offset);
      }
      return toBytes(values);
    };
    auto reference = [&](const std::vector<double>& bias) {
      std::vector<float> real(size_t{rows} * units);
      for (size_t r = 0; r < rows; ++r) {
        for (size_t n = 0; n < units; ++n) {
          double sum = bias[n];
          for (size_t k = 0; k < depth; ++k) sum += qx.real(x[r * depth + k]) * qw.real(w[n * depth + k]);
          real[r * units + n] = static_cast<float>(sum);
        }
      }
      return quantizeU8(real, qo.scale, qo.offset);
    };
    std::vector<double> firstReals, secondReals;
    const std::vector<uint8_t> first = biasOf(9, firstReals);
    const std::vector<uint8_t> second = biasOf(10, secondReals);

    std::vector<uint8_t> staticResult;
    for (const Ume_TensorType_t type : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      const bool given = type == UME_TENSOR_TYPE_APP_WRITE;
      SCOPED_TRACE(std::string(kind.label) + (given ? ", bias given at execute" : ", STATIC bias"));
      TensorSpec bias;
      bias.name = "bias";
      bias.type = type;
      bias.dataType = kind.dataType;
      bias.dims = {units};
      bias.data = first;
      if (kind.scaled) bias.quantized(kind.scale, kind.offset);
      RunOptions options;
      // The second execute delivers other bias data where the bias is given.
      if (given) options.runInputs = {{}, {{"bias", second}}};
      const RunResult r = runOp({"FullyConnected",
                                 {},
                                 {tensorU8("in", {rows, depth}, x, qx.scale, qx.offset),
                                  tensorU8("weights", {units, depth}, w, qw.scale, qw.offset), bias},
                                 {outputU8("out", {rows, units}, qo.scale, qo.offset)}},
                                options);
      // Every row reports, whichever fails.
      EXPECT_TRUE(r.ok()) << r.describe();
      if (!r.ok() || r.outputs.size() != 2) continue;
      const std::vector<uint8_t>& result = r.outputs[0][0];
      EXPECT_TRUE(withinSteps(result, reference(firstReals), 1));
      if (!given) {
        staticResult = result;
        EXPECT_TRUE(r.executionsAgree());
        continue;
      }
      EXPECT_EQ(result, staticResult);
      // The bias is read again: the new data gives the new answer.
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), reference(secondReals), 1));
      EXPECT_FALSE(withinSteps(r.output<uint8_t>(0), reference(firstReals), 1));
    }
  }
}

// A quantized bias is requantized with one scale per unit only where the
// weights carry their scales along the units (axis 0 of [units, depth]);
// weights per tensor, or per axis with one value throughout along either
// axis, give it the one scale. STATIC and given at execute, within one step
// of the float product of the real values.
TEST(DenseNodesApi, Uint8FullyConnectedBiasTakesPerUnitScalesOnlyAlongTheUnits) {
  const Q qx{0.05f, -120}, qo{0.25f, -128}, qb{0.3f, -128};
  const int32_t weightOffset = -131;
  const uint32_t rows = 3, units = 4, depth = 7;
  enum class Record { PerTensor, PerAxis, BitWidthPerAxis };
  struct WeightsCase {
    const char* label;
    Record record;
    int32_t axis;
    bool oneScale;  // else 0.02, 0.025, 0.03, ... along the axis
  };
  const WeightsCase cases[] = {
      {"weights per tensor", Record::PerTensor, 0, true},
      {"weights per axis along the units, one scale each", Record::PerAxis, 0, false},
      {"weights per axis along the units, one value throughout", Record::PerAxis, 0, true},
      {"weights per axis along the depth, one value throughout", Record::PerAxis, 1, true},
      {"weights in the bit-width axis encoding along the depth, one value throughout", Record::BitWidthPerAxis, 1,
       true},
  };
  const std::vector<uint8_t> x = bytes(size_t{rows} * depth, 21);
  const std::vector<uint8_t> w = bytes(size_t{units} * depth, 22);
  const std::vector<uint8_t> b = bytes(units, 23);
  for (const WeightsCase& c : cases) {
    const uint32_t extent = c.axis == 0 ? units : depth;
    std::vector<float> scales(extent);
    for (uint32_t i = 0; i < extent; ++i) scales[i] = 0.02f + (c.oneScale ? 0.0f : 0.005f * static_cast<float>(i));
    TensorSpec weights = tensorU8("weights", {units, depth}, w, scales[0], weightOffset);
    const std::vector<int32_t> offsets(extent, weightOffset);
    if (c.record == Record::PerAxis) weights.quantizedPerAxis(c.axis, scales, offsets);
    if (c.record == Record::BitWidthPerAxis) weights.quantizedPerAxisBitWidth(8, c.axis, scales, offsets);
    std::vector<float> real(size_t{rows} * units);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t n = 0; n < units; ++n) {
        double sum = qb.real(b[n]);
        for (size_t k = 0; k < depth; ++k) {
          const double scale = scales[c.axis == 0 ? n : k];
          sum += qx.real(x[r * depth + k]) * scale * (w[n * depth + k] + weightOffset);
        }
        real[r * units + n] = static_cast<float>(sum);
      }
    }
    const std::vector<uint8_t> expected = quantizeU8(real, qo.scale, qo.offset);
    for (const Ume_TensorType_t biasType : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      SCOPED_TRACE(std::string(c.label) +
                   (biasType == UME_TENSOR_TYPE_STATIC ? ", STATIC bias" : ", bias given at execute"));
      const RunResult r = runOp({"FullyConnected",
                                 {},
                                 {tensorU8("in", {rows, depth}, x, qx.scale, qx.offset), weights.as(biasType),
                                  tensorU8("bias", {units}, b, qb.scale, qb.offset).as(biasType)},
                                 {outputU8("out", {rows, units}, qo.scale, qo.offset)}});
      EXPECT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 1));
      EXPECT_TRUE(r.executionsAgree());
    }
  }
}

// ---- MatMul ----

struct MatMulShape {
  const char* label;
  std::vector<uint32_t> a, b;
  bool transposeA, transposeB;
  std::vector<uint32_t> out;
};

const MatMulShape kMatMulShapes[] = {
    {"[2,3,4] x [4,5]", {2, 3, 4}, {4, 5}, false, false, {2, 3, 5}},
    {"[1,3,4] x [2,4,5]", {1, 3, 4}, {2, 4, 5}, false, false, {2, 3, 5}},
    {"transposed a", {4, 3}, {4, 5}, true, false, {3, 5}},
    {"transposed b", {2, 3, 4}, {2, 5, 4}, false, true, {2, 3, 5}},
    {"both transposed, batches broadcast both ways", {2, 1, 4, 3}, {3, 5, 4}, true, true, {2, 3, 3, 5}},
    {"deep enough to run in parallel", {2, 64, 300}, {300, 40}, false, false, {2, 64, 40}},
    {"odd depth", {3, 5}, {5, 7}, false, false, {3, 7}},
    {"odd depth, in parallel, transposed b", {2, 64, 301}, {37, 301}, false, true, {2, 64, 37}},
};

// Element (i, j) of op(X) for batch b of the output, the batch dims of X
// aligned at the right and extents of 1 repeated.
struct Operand {
  std::vector<uint32_t> dims;
  bool transposed;
  size_t rows() const { return dims[dims.size() - 2]; }
  size_t cols() const { return dims[dims.size() - 1]; }
  size_t offset(const std::vector<uint32_t>& outBatch, size_t batch) const {
    const size_t rank = dims.size() - 2;
    size_t offset = 0, stride = rows() * cols(), rest = batch;
    std::vector<size_t> coords(outBatch.size());
    for (size_t d = outBatch.size(); d-- > 0;) {
      coords[d] = rest % outBatch[d];
      rest /= outBatch[d];
    }
    for (size_t d = rank; d-- > 0;) {
      const size_t od = d + outBatch.size() - rank;
      if (dims[d] != 1) offset += coords[od] * stride;
      stride *= dims[d];
    }
    return offset;
  }
  size_t at(size_t base, size_t i, size_t j) const { return base + (transposed ? j * cols() + i : i * cols() + j); }
};

template <typename T, typename Store>
void matmulReference(const MatMulShape& s, const std::vector<T>& a, const std::vector<T>& b, Store store) {
  const Operand A{s.a, s.transposeA}, B{s.b, s.transposeB};
  const std::vector<uint32_t> outBatch(s.out.begin(), s.out.end() - 2);
  const size_t M = s.out[s.out.size() - 2], N = s.out.back(), K = s.transposeA ? A.rows() : A.cols();
  size_t batches = 1;
  for (uint32_t d : outBatch) batches *= d;
  for (size_t batch = 0; batch < batches; ++batch) {
    const size_t oa = A.offset(outBatch, batch), ob = B.offset(outBatch, batch);
    for (size_t i = 0; i < M; ++i) {
      for (size_t j = 0; j < N; ++j) {
        store(batch * M * N + i * N + j, K,
              [&](size_t k) { return std::make_pair(a[A.at(oa, i, k)], b[B.at(ob, k, j)]); });
      }
    }
  }
}

std::vector<ParamSpec> transposeParams(const MatMulShape& s) {
  return {scalarBool("transpose_in0", s.transposeA), scalarBool("transpose_in1", s.transposeB)};
}

TEST(DenseNodesApi, FloatMatMulWithTransposesAndBroadcastBatches) {
  for (const MatMulShape& s : kMatMulShapes) {
    for (bool withBias : {false, true}) {
      SCOPED_TRACE(std::string(s.label) + (withBias ? ", bias" : ""));
      const std::vector<float> a = wave(count(s.a), 0.0f), b = wave(count(s.b), 0.5f);
      const uint32_t N = s.out.back();
      const std::vector<float> bias = wave(N, 3.0f);
      std::vector<float> expected(count(s.out));
      matmulReference(s, a, b, [&](size_t index, size_t K, auto pair) {
        double sum = withBias ? bias[index % N] : 0.0;
        for (size_t k = 0; k < K; ++k) sum += static_cast<double>(pair(k).first) * pair(k).second;
        expected[index] = static_cast<float>(sum);
      });
      std::vector<TensorSpec> inputs{tensorF32("a", s.a, a), tensorF32("b", s.b, b)};
      if (withBias) inputs.push_back(tensorF32("bias", {N}, bias));
      RunResult r = runOp({"MatMul", transposeParams(s), inputs, {outputF32("out", s.out)}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {1e-5f, 1e-5f}));
    }
  }
}

TEST(DenseNodesApi, Uint8MatMulIsExact) {
  const Q qa{0.04f, -100}, qb{0.03f, -140}, qo{0.2f, -90};
  for (const MatMulShape& s : kMatMulShapes) {
    SCOPED_TRACE(s.label);
    const std::vector<uint8_t> a = bytes(count(s.a), 3), b = bytes(count(s.b), 4);
    const double real = static_cast<double>(qb.scale) * qa.scale / qo.scale;
    std::vector<uint8_t> expected(count(s.out));
    matmulReference(s, a, b, [&](size_t index, size_t K, auto pair) {
      int32_t acc = 0;
      for (size_t k = 0; k < K; ++k) acc += (pair(k).first - qa.zero()) * (pair(k).second - qb.zero());
      expected[index] = requantize(acc, real, qo.zero());
    });
    RunResult r = runOp({"MatMul",
                         transposeParams(s),
                         {tensorU8("a", s.a, a, qa.scale, qa.offset), tensorU8("b", s.b, b, qb.scale, qb.offset)},
                         {outputU8("out", s.out, qo.scale, qo.offset)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, 0));
  }
}

// The uint8 bias, on its own quantization, adds its real value to every row:
// within one step of the float product of the real values.
TEST(DenseNodesApi, Uint8MatMulWithABias) {
  const Q qa{0.04f, -100}, qb{0.03f, -140}, qo{0.2f, -90};
  const struct {
    const char* label;
    Q bias;
  } biases[] = {{"bias on the accumulator's scale", {0.04f * 0.03f * 16, -128}},
                {"bias of another scale", {0.05f, -60}}};
  for (const MatMulShape& s : kMatMulShapes) {
    for (const auto& q : biases) {
      SCOPED_TRACE(std::string(s.label) + ", " + q.label);
      const std::vector<uint8_t> a = bytes(count(s.a), 3), b = bytes(count(s.b), 4);
      const uint32_t N = s.out.back();
      const std::vector<uint8_t> bias = bytes(N, 5);
      std::vector<float> real(count(s.out));
      matmulReference(s, a, b, [&](size_t index, size_t K, auto pair) {
        double sum = q.bias.real(bias[index % N]);
        for (size_t k = 0; k < K; ++k) sum += double(qa.real(pair(k).first)) * qb.real(pair(k).second);
        real[index] = static_cast<float>(sum);
      });
      RunResult r = runOp({"MatMul",
                           transposeParams(s),
                           {tensorU8("a", s.a, a, qa.scale, qa.offset), tensorU8("b", s.b, b, qb.scale, qb.offset),
                            tensorU8("bias", {N}, bias, q.bias.scale, q.bias.offset)},
                           {outputU8("out", s.out, qo.scale, qo.offset)}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(real, qo.scale, qo.offset), 1));
    }
  }
}

TEST(DenseNodesApi, MatMulRefusesShapesAndOperandsItCannotServe) {
  struct Refusal {
    const char* label;
    OpCase op;
  };
  const Refusal cases[] = {
      {"depths disagree",
       {"MatMul",
        {},
        {tensorF32("a", {2, 3}, wave(6, 0)), tensorF32("b", {4, 2}, wave(8, 0))},
        {outputF32("out", {2, 2})}}},
      {"batches neither equal nor 1",
       {"MatMul",
        {},
        {tensorF32("a", {2, 1, 3}, wave(6, 0)), tensorF32("b", {3, 3, 2}, wave(18, 0))},
        {outputF32("out", {3, 1, 2})}}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NE(runOp(c.op).firstFailure(), UME_SUCCESS);
  }
}

// The right operand of a uint8 MatMul, [3, 2], in one of the four
// encodings: column scales {0.02, scale} and offsets {-128, offset} for the
// per-axis forms (along the columns), `scale` and `offset` for the
// per-tensor ones.
TensorSpec rightOperand(Ume_QuantizationEncoding_t encoding, float scale, int32_t offset) {
  TensorSpec b = tensorU8("b", {3, 2}, {130, 120, 140, 100, 125, 160}, scale, offset);
  switch (encoding) {
    case UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET: b.quantizedPerAxis(1, {0.02f, scale}, {-128, offset}); break;
    case UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET:
      b.quant.quantizationEncoding = encoding;
      b.quant.bwScaleOffsetEncoding = {8, scale, offset};
      break;
    case UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET:
      b.quantizedPerAxisBitWidth(8, 1, {0.02f, scale}, {-128, offset});
      break;
    default: break;  // scale-offset, as made
  }
  return b;
}

// Every encoding's scales are finite and positive and its zero points
// within the data type, checked alike when the node is added: the
// bit-width forms too, whose column scale of 0, -0.01 or NaN once computed
// that column as the zero point (and NaN reached a float-to-int conversion
// of the rescale). A valid bit-width right operand computes. uint8 [2, 3]
// × [3, 2] plus a bias of 200 (scale 0.1, zero point 128).
TEST(DenseNodesApi, Uint8MatMulChecksEveryEncodingsScalesWhenAdded) {
  const Q qa{0.05f, -128}, qbias{0.1f, -128}, qo{0.1f, -128};
  const std::vector<uint8_t> a{140, 120, 133, 128, 150, 101};
  const std::vector<uint8_t> bias{200, 200};
  const auto matMul = [&](const TensorSpec& b) {
    return OpCase{
        "MatMul",
        {},
        {tensorU8("a", {2, 3}, a, qa.scale, qa.offset), b, tensorU8("bias", {2}, bias, qbias.scale, qbias.offset)},
        {outputU8("out", {2, 2}, qo.scale, qo.offset)}};
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* label;
    Ume_QuantizationEncoding_t encoding;
  } encodings[] = {{"scale-offset", UME_QUANTIZATION_ENCODING_SCALE_OFFSET},
                   {"axis-scale-offset", UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET},
                   {"bit-width scale-offset", UME_QUANTIZATION_ENCODING_BW_SCALE_OFFSET},
                   {"bit-width axis-scale-offset", UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET}};
  const struct {
    const char* label;
    float scale;
    int32_t offset;
  } badValues[] = {{"scale 0", 0.0f, -128},   {"scale -0.01", -0.01f, -128},   {"scale NaN", nan, -128},
                   {"scale +inf", inf, -128}, {"zero point 256", 0.03f, -256}, {"offset INT32_MIN", 0.03f, INT32_MIN}};
  for (const auto& e : encodings) {
    for (const auto& v : badValues) {
      SCOPED_TRACE(std::string(e.label) + ", " + v.label);
      const RunResult r = runOp(matMul(rightOperand(e.encoding, v.scale, v.offset)));
      EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
      EXPECT_TRUE(r.outputs.empty()) << "no execute may run";
    }
    SCOPED_TRACE(std::string(e.label) + ", scale 0.03");
    const TensorSpec b = rightOperand(e.encoding, 0.03f, -128);
    const bool perAxis = e.encoding == UME_QUANTIZATION_ENCODING_AXIS_SCALE_OFFSET ||
                         e.encoding == UME_QUANTIZATION_ENCODING_BW_AXIS_SCALE_OFFSET;
    const Q columns[] = {{perAxis ? 0.02f : 0.03f, -128}, {0.03f, -128}};
    std::vector<float> real(4);
    for (size_t m = 0; m < 2; ++m) {
      for (size_t n = 0; n < 2; ++n) {
        double sum = qbias.real(bias[n]);
        for (size_t k = 0; k < 3; ++k) sum += qa.real(a[m * 3 + k]) * columns[n].real(b.data[k * 2 + n]);
        real[m * 2 + n] = static_cast<float>(sum);
      }
    }
    const RunResult r = runOp(matMul(b));
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(real, qo.scale, qo.offset), 1));
  }
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// A dense layer of no units is refused by the validation (the empty bias it
// would make was a memcpy destination).
TEST(DenseNodesApi, FullyConnectedWithoutUnitsIsRefused) {
  for (const Ume_TensorType_t type : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
    SCOPED_TRACE(type == UME_TENSOR_TYPE_STATIC ? "STATIC" : "APP_WRITE");
    const RunResult r = runOp({"FullyConnected",
                               {},
                               {tensorF32("in", {1, 2}, {1, 2}), tensorF32("w", {0, 2}, {}).as(type)},
                               {outputF32("out", {1, 0})}});
    EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
  }
}

// An output scale of 1e30 takes a requantization XNNPACK cannot represent
// (its creation asserted): the STATIC weights take the kernel, which rounds
// every sum to the zero point.
TEST(DenseNodesApi, Uint8HugeOutputScaleGivesTheZeroPoint) {
  for (const Ume_TensorType_t type : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
    SCOPED_TRACE(type == UME_TENSOR_TYPE_STATIC ? "STATIC" : "APP_WRITE");
    const RunResult r =
        runOp({"FullyConnected",
               {},
               {tensorU8("in", {1, 2}, {1, 2}, 0.5f, 0), tensorU8("w", {2, 2}, {3, 4, 5, 6}, 0.5f, 0).as(type)},
               {outputU8("out", {1, 2}, 1e30f, -7)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{7, 7}));
  }
}

// ---- Biases at the ends of int32 ----

enum class FcBias { Int32, ScaledInt32 };

struct ExtremeBiasFc {
  const char* label;
  Q qw;
  Ume_TensorType_t weightType;  // the bias takes the same
  FcBias bias;
  int32_t extreme;  // the bias of every even unit
  int steps;        // 1 where XNNPACK requantizes in float
};

// A bias at an end of int32 meets the sum in a saturating add: on the
// packed uint8 product (whose folded start cannot hold it), and with STATIC uint8 weights, where such a
// bias takes the kernel and XNNPACK keeps one no sum takes out of int32.
// Odd units keep an ordinary bias. The reference: the sum in 64 bits, the
// bias added and saturated to int32, one rescale, the clamp.
TEST(DenseNodesApi, Uint8BiasAtTheInt32EndsSaturatesOnEveryPath) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const Q qx{0.05f, -128};
  const Q centred{0.02f, -128};
  const auto kApp = UME_TENSOR_TYPE_APP_WRITE;
  const auto kStatic = UME_TENSOR_TYPE_STATIC;
  // 37 products of 128 x 128 at most: within 606208 of an end no sum leaves
  // int32.
  const ExtremeBiasFc cases[] = {
      {"packed product, MIN", centred, kApp, FcBias::Int32, kMin, 0},
      {"packed product, MAX", centred, kApp, FcBias::Int32, kMax, 0},
      {"STATIC, MIN", centred, kStatic, FcBias::Int32, kMin, 1},
      {"STATIC, MAX", centred, kStatic, FcBias::Int32, kMax, 1},
      {"STATIC, scaled bias, MIN", centred, kStatic, FcBias::ScaledInt32, kMin, 1},
      {"STATIC, scaled bias, MAX", centred, kStatic, FcBias::ScaledInt32, kMax, 1},
      {"XNNPACK, MIN at the bound", centred, kStatic, FcBias::Int32, kMin + 606208, 1},
      {"XNNPACK, MAX at the bound", centred, kStatic, FcBias::Int32, kMax - 606208, 1},
  };
  const uint32_t rows = 3, depth = 37, units = 20;
  for (const ExtremeBiasFc& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> x = bytes(size_t{rows} * depth, 5);
    const std::vector<uint8_t> w = bytes(size_t{units} * depth, 6);
    std::vector<int32_t> b(units);
    for (uint32_t n = 0; n < units; ++n) b[n] = n % 2 == 0 ? c.extreme : static_cast<int32_t>(n * 53) - 400;
    // About 1/400 of an accumulator step an output step.
    const Q qo{qx.scale * c.qw.scale * 400.0f, -128};
    const double real = static_cast<double>(qx.scale) * c.qw.scale / qo.scale;
    std::vector<uint8_t> expected(size_t{rows} * units);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t n = 0; n < units; ++n) {
        int64_t acc = b[n];
        for (size_t k = 0; k < depth; ++k)
          acc += (int64_t{x[r * depth + k]} - qx.zero()) * (int64_t{w[n * depth + k]} - c.qw.zero());
        expected[r * units + n] =
            requantize(static_cast<int32_t>(std::clamp<int64_t>(acc, kMin, kMax)), real, qo.zero());
      }
    }
    std::vector<TensorSpec> inputs{tensorU8("in", {rows, depth}, x, qx.scale, qx.offset),
                                   tensorU8("weights", {units, depth}, w, c.qw.scale, c.qw.offset).as(c.weightType)};
    TensorSpec bias = tensorI32("bias", {units}, b).as(c.weightType);
    if (c.bias == FcBias::ScaledInt32) {
      // On the accumulator's own scale: requantized to the same values.
      bias.dataType = UME_DATATYPE_SFIXED_POINT_32;
      bias.quantized(qx.scale * c.qw.scale, 0);
    }
    inputs.push_back(bias);
    RunResult r = runOp({"FullyConnected", {}, inputs, {outputU8("out", {rows, units}, qo.scale, qo.offset)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expected, c.steps));
    EXPECT_TRUE(r.executionsAgree());
  }
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// The XNNPACK node (STATIC weights) and the kernel node (weights the
// application writes) accept the same shapes and compute them alike: rows
// folded from any input rank, a rank-1 input, "keep_dims". A rank-1 output
// holds one row; an input that folds into more rows has no place for them
// and is refused when the node is added, on both paths alike.
TEST(DenseNodesApi, FullyConnectedPathsAgreeOnShapes) {
  struct Case {
    const char* label;
    std::vector<uint32_t> input;
    uint32_t units, depth;
    std::vector<uint32_t> output;
    bool keepDims;
    bool computed;
  };
  const Case cases[] = {
      {"rank-1 input, rank-1 output", {15}, 10, 15, {10}, false, true},
      {"rank-1 input, one row of rank 2", {15}, 10, 15, {1, 10}, false, true},
      {"one row of rank 3 into a rank-1 output", {1, 1, 15}, 10, 15, {10}, false, true},
      {"rows folded across dimensions", {4, 3, 15}, 10, 15, {12, 10}, false, true},
      {"rows folded across the last dimension", {2, 3, 4}, 5, 12, {2, 5}, false, true},
      {"rows split from the last dimension", {4, 6}, 5, 3, {8, 5}, false, true},
      {"keep_dims", {4, 3, 15}, 10, 15, {4, 3, 10}, true, true},
      {"keep_dims, rank-1 input", {15}, 10, 15, {10}, true, true},
      {"twelve rows into a rank-1 output", {4, 3, 15}, 10, 15, {10}, false, false},
      {"three rows into a rank-1 output", {1, 3, 15}, 10, 15, {10}, false, false},
  };
  for (const Case& c : cases) {
    for (const Ume_TensorType_t type : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      SCOPED_TRACE(std::string(c.label) + (type == UME_TENSOR_TYPE_STATIC ? ", STATIC weights" : ", APP weights"));
      const std::vector<float> x = wave(count(c.input), 0.0f);
      const std::vector<float> w = wave(size_t{c.units} * c.depth, 1.0f);
      const std::vector<ParamSpec> params =
          c.keepDims ? std::vector<ParamSpec>{scalarBool("keep_dims", true)} : std::vector<ParamSpec>{};
      const RunResult r = runOp({"FullyConnected",
                                 params,
                                 {tensorF32("in", c.input, x), tensorF32("weights", {c.units, c.depth}, w).as(type)},
                                 {outputF32("out", c.output)}});
      if (!c.computed) {
        EXPECT_EQ(r.status("graphAddNode op"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
        EXPECT_NE(r.describe().find("rank-1 output"), std::string::npos) << r.describe();
        continue;
      }
      ASSERT_TRUE(r.ok()) << r.describe();
      const size_t rows = x.size() / c.depth;
      std::vector<float> expected(rows * c.units);
      for (size_t row = 0; row < rows; ++row) {
        for (size_t n = 0; n < c.units; ++n) {
          double sum = 0.0;
          for (size_t k = 0; k < c.depth; ++k) sum += static_cast<double>(x[row * c.depth + k]) * w[n * c.depth + k];
          expected[row * c.units + n] = static_cast<float>(sum);
        }
      }
      EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {1e-5f, 1e-5f}));
    }
  }
}

// XNNPACK refuses subnormal scales; the kernel rescales them like any other,
// so STATIC weights compute them too (input x weights / output = 0.5 here).
TEST(DenseNodesApi, Uint8SubnormalScalesComputeOnBothPaths) {
  const struct {
    const char* label;
    float input, weights, output;
  } cases[] = {{"subnormal input and output", 1e-39f, 0.5f, 1e-39f}, {"subnormal weights", 0.5f, 1e-39f, 1e-39f}};
  for (const auto& c : cases) {
    for (const Ume_TensorType_t type : {UME_TENSOR_TYPE_STATIC, UME_TENSOR_TYPE_APP_WRITE}) {
      SCOPED_TRACE(std::string(c.label) + (type == UME_TENSOR_TYPE_STATIC ? ", STATIC weights" : ", APP weights"));
      const RunResult r = runOp(
          {"FullyConnected",
           {},
           {tensorU8("in", {1, 2}, {1, 2}, c.input, 0), tensorU8("w", {2, 2}, {3, 4, 5, 6}, c.weights, 0).as(type)},
           {outputU8("out", {1, 2}, c.output, 0)}});
      ASSERT_TRUE(r.ok()) << r.describe();
      // Sums 11 and 17, halved: 5.5 and 8.5 round away from zero.
      EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{6, 9}));
    }
  }
}

}  // namespace
}  // namespace ume::test

/*
 * Builds tables of single-op quantized cases and checks them against a backend. Each case either
 * carries the output codes it should produce or, when built without expected bytes, stands for a
 * config the backend must refuse. A Quant's scale and zero point turn integer codes into real
 * values and back. The builders use that conversion to compute references in double from each
 * code's real value. expectQuantizationRuleCases runs every case once with validation on, then
 * checks the validation answer, the add or finalize status, and output 0.
 */
#include "support/QuantizationRuleCases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace ume::test {
namespace {

constexpr Ume_DataType_t kU8 = UME_DATATYPE_UFIXED_POINT_8;
constexpr Ume_DataType_t kS8 = UME_DATATYPE_SFIXED_POINT_8;

// The signed 8-bit type ranges over [-128, 127]. Any other type is treated as unsigned, [0, 255].
int32_t lowestOf(Ume_DataType_t type) { return type == kS8 ? -128 : 0; }
int32_t highestOf(Ume_DataType_t type) { return type == kS8 ? 127 : 255; }

}  // namespace

// Each code keeps only its low byte, so -1 is stored as 0xFF, the two's-complement byte of a
// signed code. The spec is built as unsigned 8-bit, retyped afterwards, and given offset =
// -zeroPoint.
TensorSpec codesTensor(std::string name, Ume_DataType_t type, std::vector<uint32_t> dims,
                       const std::vector<int32_t>& codes, Quant q) {
  std::vector<uint8_t> bytes;
  for (int32_t c : codes) bytes.push_back(static_cast<uint8_t>(c));
  TensorSpec t = tensorU8(std::move(name), std::move(dims), bytes, q.scale, -q.zeroPoint);
  t.dataType = type;
  return t;
}

TensorSpec outputOfType(std::string name, Ume_DataType_t type, std::vector<uint32_t> dims, Quant q) {
  TensorSpec t = outputU8(std::move(name), std::move(dims), q.scale, -q.zeroPoint);
  t.dataType = type;
  return t;
}

// Rounds real / scale half away from zero, adds the zero point and saturates. Real 1.3 with scale
// 0.5 and zero point 128 gives round(2.6) = 3, so code 131.
uint8_t onRecord(double real, Quant q, Ume_DataType_t type) {
  const double code = std::round(real / q.scale) + q.zeroPoint;
  return static_cast<uint8_t>(static_cast<int32_t>(
      std::clamp(code, static_cast<double>(lowestOf(type)), static_cast<double>(highestOf(type)))));
}

// The inverse, with no rounding: code 131, scale 0.5, zero point 128 gives 1.5.
double realOf(int32_t code, Quant q) { return static_cast<double>(q.scale) * (code - q.zeroPoint); }

namespace {

// ---- Quantize ----

void addQuantizeCase(std::vector<QuantizationRuleCase>& cases, const std::string& label, Ume_DataType_t type,
                     std::vector<uint32_t> dims, int32_t axis, Quant q) {
  // Twelve fixed inputs, including ±100, which saturate. The dims' element count must not exceed
  // 12, since only the first n values are taken.
  const std::vector<float> in{-1, 3, 0.25f, 0.5f, 1, 2, -0.35f, 100, -100, 0.05f, 7, -2.25f};
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  const std::vector<float> values(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
  TensorSpec out = outputOfType("y", type, dims, q);
  // Every index along the axis gets the same scale and zero point, so the per-axis result must
  // equal per-tensor quantization.
  const uint32_t extent = dims[static_cast<size_t>(axis)];
  out.quantizedPerAxis(axis, std::vector<float>(extent, q.scale), std::vector<int32_t>(extent, -q.zeroPoint));
  // The kernel's formula: the quotient in single precision, rounded half
  // away from zero, plus the zero point, saturated.
  std::vector<uint8_t> expected;
  for (float x : values) {
    // The quotient is taken in float before widening. For int8 with scale 0.1, 3 gives code 30,
    // and -100 gives -1000, which saturates to -128.
    const double code = std::round(static_cast<double>(x / q.scale)) + q.zeroPoint;
    expected.push_back(static_cast<uint8_t>(static_cast<int32_t>(
        std::clamp(code, static_cast<double>(lowestOf(type)), static_cast<double>(highestOf(type))))));
  }
  cases.push_back({label, {"Quantize", {}, {tensorF32("x", dims, values)}, {out}}, expected});
}

// ---- comparisons ----

struct Comparison {
  const char* opType;
  std::function<bool(double, double)> holds;
};

// Each predicate compares real values, each side dequantized under its own record.
const Comparison kComparisons[] = {
    {"ElementWiseEqual", [](double a, double b) { return a == b; }},
    {"ElementWiseNotEqual", [](double a, double b) { return a != b; }},
    {"ElementWiseGreater", [](double a, double b) { return a > b; }},
    {"ElementWiseGreaterEqual", [](double a, double b) { return a >= b; }},
    {"ElementWiseLess", [](double a, double b) { return a < b; }},
    {"ElementWiseLessEqual", [](double a, double b) { return a <= b; }},
};

struct ComparedRecords {
  const char* label;
  Ume_DataType_t type;
  Quant qa, qb;
  int32_t firstA, stepA, firstB, stepB;  // 16 codes of each side
};

std::vector<int32_t> sixteenCodes(Ume_DataType_t type, int32_t first, int32_t step) {
  std::vector<int32_t> codes;
  // Codes past the type's range are clamped. For uint8, first 0 with step 17 runs 0, 17, …, 255,
  // the sixteenth being exactly 255.
  for (int32_t i = 0; i < 16; ++i) codes.push_back(std::clamp(first + i * step, lowestOf(type), highestOf(type)));
  return codes;
}

// ---- scale ratios ----

constexpr float kTiny = 1e-40f;  // subnormal
// The largest finite float.
constexpr float kHuge = std::numeric_limits<float>::max();
// The input scale is twice the output scale, so the plain ratio is 2.
constexpr Quant kIn{0.5f, 128};
constexpr Quant kOut{0.25f, 128};

// Window sums divisible by 4, so that the average pool's mean is exact.
const std::vector<int32_t> kCodesA{100, 120, 128, 130, 140, 160, 200, 254};
const std::vector<int32_t> kCodesB{130, 128, 140, 100, 129, 200, 64, 128};

// How an op combines its operands' real values, with its params.
struct RatioOp {
  const char* opType;
  int inputs;  // 1 or 2 operands of kCodesA (and kCodesB)
  bool pools;  // a 2 x 2 window over [1, 2, 2, 2]
  // Null for the pools: ratioReference computes their windows itself.
  std::function<double(double, double)> real;
  std::vector<ParamSpec> params;
  const char* operation = nullptr;  // ElementWiseNeuron's, for the label

  // For example, "ElementWiseNeuron RELU".
  std::string label() const { return operation == nullptr ? opType : std::string(opType) + " " + operation; }
};

double relu(double a, double) { return std::max(a, 0.0); }
double clampedToMinus4And10(double a, double) { return std::clamp(a, -4.0, 10.0); }
double hardSwish(double a, double) { return a * std::clamp(a + 3.0, 0.0, 6.0) / 6.0; }

// ElementWiseNeuron running `operation` (its code) with further params.
RatioOp neuron(uint32_t code, const char* operation, std::function<double(double, double)> real,
               std::vector<ParamSpec> params = {}) {
  // The operation code goes first, ahead of any params the caller gives.
  params.insert(params.begin(), scalarU32("operation", code));
  return {"ElementWiseNeuron", 1, false, std::move(real), std::move(params), operation};
}

const std::vector<ParamSpec> kMinus4And10{scalarF32("min_value", -4.0f), scalarF32("max_value", 10.0f)};

std::vector<RatioOp> ratioOps() {
  // A 2 x 2 filter with stride 2 and no padding covers the whole 2 x 2 spatial extent of [1, 2, 2,
  // 2] in one window, giving [1, 1, 1, 2].
  const std::vector<ParamSpec> window{tensorParamU32("filter_size", {2}, {2, 2}), tensorParamU32("stride", {2}, {2, 2}),
                                      tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})};
  return {
      {"Relu", 1, false, relu, {}},
      {"Relu6", 1, false, [](double a, double) { return std::clamp(a, 0.0, 6.0); }, {}},
      {"ReluMinMax", 1, false, clampedToMinus4And10, kMinus4And10},
      {"ElementWiseMaximum", 2, false, [](double a, double b) { return std::max(a, b); }, {}},
      {"ElementWiseMinimum", 2, false, [](double a, double b) { return std::min(a, b); }, {}},
      {"ElementWiseMultiply", 2, false, [](double a, double b) { return a * b; }, {}},
      {"PoolAvg2d", 1, true, nullptr, window},
      {"PoolMax2d", 1, true, nullptr, window},
      {"HardSwish", 1, false, hardSwish, {}},
  };
}

// ElementWiseNeuron's operations that run the 8-bit kernels of the ops
// above. No backend computes 8-bit ElementWiseNeuron (the CPU backend takes
// none, and the simulated processor runs on it), so only its refusals are
// shared: the same as the kernel's op type's.
std::vector<RatioOp> neuronRatioOps() {
  return {
      neuron(3, "HARD_SWISH", hardSwish),
      neuron(4, "RELU", relu),
      neuron(5, "RELU_MIN_MAX", clampedToMinus4And10, kMinus4And10),
  };
}

// The output of `op` on records in0, in1 and out: the real result of each
// element (or window) on the output's record.
std::vector<uint8_t> ratioReference(const RatioOp& op, Quant in0, Quant in1, Quant out) {
  std::vector<uint8_t> expected;
  if (op.pools) {
    const bool average = std::string(op.opType) == "PoolAvg2d";
    // Channel c is the last axis, so its window holds kCodesA[c], [c + 2], [c + 4] and [c + 6].
    // Under kIn, channel 0 gives reals -14, 0, 6 and 36. Their mean is 7, code 156 under kOut;
    // their maximum is 36, code 272, which saturates to 255.
    for (size_t c = 0; c < 2; ++c) {
      double sum = 0;
      double most = -std::numeric_limits<double>::infinity();
      for (size_t k = 0; k < 4; ++k) {
        const double real = realOf(kCodesA[c + 2 * k], in0);
        sum += real;
        most = std::max(most, real);
      }
      expected.push_back(onRecord(average ? sum / 4 : most, out, kU8));
    }
    return expected;
  }
  for (size_t i = 0; i < kCodesA.size(); ++i) {
    // Each pair of codes is dequantized under its own record, combined, then requantized to uint8
    // under out.
    expected.push_back(onRecord(op.real(realOf(kCodesA[i], in0), realOf(kCodesB[i], in1)), out, kU8));
  }
  return expected;
}

OpCase ratioCase(const RatioOp& op, Quant in0, Quant in1, Quant out) {
  const std::vector<uint32_t> dims{1, 2, 2, 2};
  // "b" is added only for two-operand ops; single-operand ops ignore in1.
  OpCase c{op.opType, op.params, {codesTensor("a", kU8, dims, kCodesA, in0)}, {}};
  if (op.inputs == 2) c.inputs.push_back(codesTensor("b", kU8, dims, kCodesB, in1));
  c.outputs.push_back(outputOfType("y", kU8, op.pools ? std::vector<uint32_t>{1, 1, 1, 2} : dims, out));
  return c;
}

}  // namespace

std::vector<QuantizationRuleCase> oneValueAxisQuantizeCases() {
  std::vector<QuantizationRuleCase> cases;
  addQuantizeCase(cases, "int8 along axis 3, scales 0.1 throughout", kS8, {1, 2, 2, 3}, 3, {0.1f, 0});
  addQuantizeCase(cases, "uint8 along axis 3, scales 0.1, zero points 100", kU8, {1, 2, 2, 3}, 3, {0.1f, 100});
  addQuantizeCase(cases, "int8 along axis 0, zero points -5", kS8, {4, 3}, 0, {0.05f, -5});
  addQuantizeCase(cases, "uint8 along an axis of extent 1", kU8, {2, 1, 3}, 1, {0.1f, 100});
  addQuantizeCase(cases, "int8 along an axis of extent 1", kS8, {1, 6}, 0, {0.25f, 3});
  return cases;
}

std::vector<QuantizationRuleCase> anyScaleComparisonCases() {
  const ComparedRecords records[] = {
      {"uint8 {1, 128} with {0.5, 100}", kU8, {1.0f, 128}, {0.5f, 100}, 120, 1, 84, 2},
      {"uint8 {0.5, 100} with {1, 128}", kU8, {0.5f, 100}, {1.0f, 128}, 84, 2, 120, 1},
      {"uint8 both {3, 0}", kU8, {3.0f, 0}, {3.0f, 0}, 0, 17, 5, 16},
      {"uint8 {3, 0} with {1, 0}", kU8, {3.0f, 0}, {1.0f, 0}, 0, 1, 0, 3},
      {"uint8 {1, 0} with {0.999, 0}", kU8, {1.0f, 0}, {0.999f, 0}, 100, 1, 100, 1},
      {"uint8 {1e30, 7} with {2e30, 9}", kU8, {1e30f, 7}, {2e30f, 9}, 0, 2, 5, 1},
      {"uint8 largest scale with 1", kU8, {kHuge, 0}, {1.0f, 0}, 0, 1, 0, 16},
      {"uint8 {0.25, 10} with {0.5, 7}", kU8, {0.25f, 10}, {0.5f, 7}, 2, 2, 3, 1},
      {"uint8 {1.5, 10} with {0.75, 6}", kU8, {1.5f, 10}, {0.75f, 6}, 2, 1, 0, 2},
      {"uint8 both {2, 3}", kU8, {2.0f, 3}, {2.0f, 3}, 0, 1, 3, 1},
  };
  std::vector<QuantizationRuleCase> cases;
  // "a" is [16, 1] and "b" is [1, 16], so the output broadcasts to [16, 16]. The expected bytes
  // are row-major, with a's index outer.
  for (const ComparedRecords& r : records) {
    const std::vector<int32_t> a = sixteenCodes(r.type, r.firstA, r.stepA);
    const std::vector<int32_t> b = sixteenCodes(r.type, r.firstB, r.stepB);
    for (const Comparison& op : kComparisons) {
      std::vector<uint8_t> expected;
      for (int32_t x : a) {
        // With records {3, 0} and {1, 0}, a's code 1 and b's code 3 both mean 3.0, so Equal holds
        // for that pair.
        for (int32_t y : b) expected.push_back(op.holds(realOf(x, r.qa), realOf(y, r.qb)) ? 1 : 0);
      }
      TensorSpec out;
      out.name = "y";
      out.type = UME_TENSOR_TYPE_APP_READ;
      // One byte per element, 1 for true and 0 for false.
      out.dataType = UME_DATATYPE_BOOL_8;
      out.dims = {16, 16};
      cases.push_back({std::string(op.opType) + ", " + r.label,
                       {op.opType,
                        {},
                        {codesTensor("a", r.type, {16, 1}, a, r.qa), codesTensor("b", r.type, {1, 16}, b, r.qb)},
                        {out}},
                       expected});
    }
  }
  return cases;
}

std::vector<QuantizationRuleCase> scaleRatioCases() {
  struct Records {
    const char* label;
    Quant in0, in1, out;
    bool refused;
  };
  // Refused rows are those whose in[0] scale over the out scale overflows a float. FLT_MAX / 0.25
  // overflows, and so does 0.5 / 1e-40, about 5e39. 1e-40 / 0.25 and 0.5 / FLT_MAX stay finite.
  const Records records[] = {
      {"scales 0.5 into 0.25", kIn, kIn, kOut, false},        {"in[0] scale 1e-40", {kTiny, 128}, kIn, kOut, false},
      {"in[0] scale FLT_MAX", {kHuge, 128}, kIn, kOut, true}, {"out scale 1e-40", kIn, kIn, {kTiny, 128}, true},
      {"out scale FLT_MAX", kIn, kIn, {kHuge, 128}, false},
  };
  std::vector<QuantizationRuleCase> cases;
  for (const RatioOp& op : ratioOps()) {
    for (const Records& r : records) {
      QuantizationRuleCase c{op.label() + ", " + r.label, ratioCase(op, r.in0, r.in1, r.out), {}};
      // Refused cases keep their expected bytes empty.
      if (!r.refused) c.expected = ratioReference(op, r.in0, r.in1, r.out);
      cases.push_back(std::move(c));
    }
  }
  for (const RatioOp& op : neuronRatioOps()) {
    for (const Records& r : records) {
      // Only the refused rows are added for ElementWiseNeuron, since its accepted results are not
      // computed here.
      if (r.refused) cases.push_back({op.label() + ", " + r.label, ratioCase(op, r.in0, r.in1, r.out), {}});
    }
  }
  // The product of two input scales past the largest float, though each
  // over the output's is finite.
  const RatioOp multiply = ratioOps()[5];
  cases.push_back({"ElementWiseMultiply, in[0] and in[1] scales 1e30",
                   ratioCase(multiply, {1e30f, 128}, {1e30f, 128}, {1e30f, 128}),
                   {}});
  // In[0] over out[0] past the largest float, though the product over
  // out[0], the one ratio the kernel forms, is 12 (and 60).
  const Quant huge0{3e38f, 128}, tiny1{2e-38f, 128}, half{0.5f, 128};
  cases.push_back({"ElementWiseMultiply, scales 3e38 and 2e-38 into 0.5", ratioCase(multiply, huge0, tiny1, half),
                   ratioReference(multiply, huge0, tiny1, half)});
  const Quant huge0b{2e38f, 128}, tiny1b{3e-38f, 128}, tenth{0.1f, 128};
  cases.push_back({"ElementWiseMultiply, scales 2e38 and 3e-38 into 0.1", ratioCase(multiply, huge0b, tiny1b, tenth),
                   ratioReference(multiply, huge0b, tiny1b, tenth)});
  // Hard swish forms its ratios from in[0] / 128: over out[0] it must be
  // below 1, and over the relu-ish factor's 3 / 32768 within a float.
  // ElementWiseNeuron's HARD_SWISH runs the same kernel.
  const Quant in127{127.0f, 128}, in128{128.0f, 128}, in1e37{1e37f, 128}, one{1.0f, 128}, out1e36{1e36f, 128};
  // Index 8 is HardSwish in ratioOps' order.
  const RatioOp hardSwishOp = ratioOps()[8];
  cases.push_back({"HardSwish, scales 127 into 1", ratioCase(hardSwishOp, in127, {}, one),
                   ratioReference(hardSwishOp, in127, {}, one)});
  // The two refusals are checked for HardSwish and for ElementWiseNeuron's HARD_SWISH alike.
  for (const RatioOp& op : {hardSwishOp, neuronRatioOps()[0]}) {
    cases.push_back({op.label() + ", scales 128 into 1", ratioCase(op, in128, {}, one), {}});
    cases.push_back({op.label() + ", scales 1e37 into 1e36", ratioCase(op, in1e37, {}, out1e36), {}});
  }
  return cases;
}

void expectQuantizationRuleCases(const UME_INTERFACE_VER_TYPE* api, const std::vector<QuantizationRuleCase>& cases,
                                 bool finalizeMayRefuse) {
  RunOptions options;
  // One execute is enough, and validation records the backend's answer before the add.
  options.executions = 1;
  options.validateNodes = true;
  for (const QuantizationRuleCase& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runGraphOn(api, c.op.toGraph(), options);
    Ume_ErrorHandle_t validation = UME_SUCCESS;
    // With no validation recorded, the add was never reached, and the answer stays UME_SUCCESS.
    if (!r.validations.empty()) validation = r.validations[0].second;
    if (c.refused()) {
      EXPECT_EQ(validation, UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
      // When the finalize may refuse and the add went through, the refusal must come at finalize;
      // otherwise the add itself must fail with the validation code.
      if (finalizeMayRefuse && r.status("graphAddNode op") == UME_SUCCESS) {
        EXPECT_NE(r.status("graphFinalize"), UME_SUCCESS) << r.describe();
      } else {
        EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
      }
      // A refused case must produce no outputs.
      EXPECT_TRUE(r.outputs.empty()) << "computed: " << r.describe();
      continue;
    }
    EXPECT_EQ(validation, UME_SUCCESS) << r.describe();
    // A failed run is reported once with the full description, and the output check is skipped.
    if (!r.ok()) {
      ADD_FAILURE() << r.describe();
      continue;
    }
    // These are output 0's bytes from the single execute.
    EXPECT_EQ(r.output<uint8_t>(0), c.expected);
  }
}

}  // namespace ume::test

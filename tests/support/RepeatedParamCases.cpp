#include "support/RepeatedParamCases.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ume::test {
namespace {

// ---- Relu6 ----

// 0..255 in steps of 17 on scale 0.05, zero point 100: -5 to 7.75.
constexpr float kReluScale = 0.05f;
constexpr int32_t kReluZeroPoint = 100;

std::vector<uint8_t> reluBytes() {
  std::vector<uint8_t> v;
  for (int q = 0; q <= 255; q += 17) v.push_back(static_cast<uint8_t>(q));
  return v;
}

// The input rescaled onto the output's scale, clamped to the bytes nearest
// the real bounds.
std::vector<uint8_t> clampedBytes(float outScale, float lo, float hi) {
  auto onOutput = [outScale](double real) {
    return std::clamp(kReluZeroPoint + std::round(real / outScale), 0.0, 255.0);
  };
  std::vector<uint8_t> out;
  for (uint8_t v : reluBytes()) {
    const double real = static_cast<double>(kReluScale) * (v - kReluZeroPoint);
    out.push_back(static_cast<uint8_t>(std::clamp(onOutput(real), onOutput(lo), onOutput(hi))));
  }
  return out;
}

struct ReluClass {
  const char* label;
  float outScale;
};

// The output on the input's quantization takes XNNPACK's clamp; one float
// step larger, the clamp kernel.
const ReluClass kReluClasses[] = {
    {"uint8 Relu6 (XNNPACK)", kReluScale},
    {"uint8 Relu6 (kernel)", std::nextafter(kReluScale, 1.0f)},
};

OpCase reluCase(const char* opType, float outScale, std::vector<ParamSpec> params) {
  return {opType,
          std::move(params),
          {tensorU8("in", {2, 8}, reluBytes(), kReluScale, -kReluZeroPoint)},
          {outputU8("out", {2, 8}, outScale, -kReluZeroPoint)}};
}

void addReluCases(std::vector<RepeatedParamCase>& cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const ReluClass& c : kReluClasses) {
    const std::string prefix = std::string(c.label) + ": ";
    cases.push_back(
        {prefix + "min_value 0, then NaN",
         reluCase("Relu6", c.outScale,
                  {scalarF32("min_value", 0.0f), scalarF32("min_value", nan), scalarF32("max_value", 6.0f)}),
         {}});
    cases.push_back({prefix + "max_value 6, then -3",
                     reluCase("Relu6", c.outScale, {scalarF32("max_value", 6.0f), scalarF32("max_value", -3.0f)}),
                     {}});
    cases.push_back({prefix + "min_value 7, then 1",
                     reluCase("Relu6", c.outScale, {scalarF32("min_value", 7.0f), scalarF32("min_value", 1.0f)}),
                     clampedBytes(c.outScale, 1.0f, 6.0f)});
    // The nodes refuse a parameter of the other kind wherever it stands.
    cases.push_back({prefix + "min_value 0, then a tensor min_value",
                     reluCase("Relu6", c.outScale, {scalarF32("min_value", 0.0f), tensorParamF32("min_value", {1.0f})}),
                     {}});
    cases.push_back({prefix + "a tensor min_value, then min_value 0",
                     reluCase("Relu6", c.outScale, {tensorParamF32("min_value", {1.0f}), scalarF32("min_value", 0.0f)}),
                     {}});
  }
  // Validators that count their params refuse any name given twice.
  cases.push_back({"uint8 ReluMinMax: min_value 0, then NaN",
                   reluCase("ReluMinMax", kReluScale,
                            {scalarF32("min_value", 0.0f), scalarF32("max_value", 6.0f), scalarF32("min_value", nan)}),
                   {}});
  cases.push_back({"float Softmax: beta 1, then 1",
                   {"Softmax",
                    {scalarF32("beta", 1.0f), scalarF32("beta", 1.0f)},
                    {tensorF32("in", {1, 4}, {1, 2, 3, 4})},
                    {outputF32("out", {1, 4})}},
                   {}});
}

// ---- 2-D pools ----

// Input [1, 8, 8, C] whose 2 x 2 windows hold b, b + 2, b + 4 and b + 6: the
// average b + 3 and the maximum b + 6 are exact in float and in bytes.
constexpr uint32_t kPoolSize = 8;
constexpr float kPoolScale = 0.25f;
constexpr int32_t kPoolOffset = -16;

uint32_t poolCell(uint32_t h, uint32_t w, uint32_t c) {
  return 8 * ((h / 2) * 4 + w / 2) + c + 2 * (2 * (h % 2) + w % 2);
}

struct PoolClass {
  const char* label;
  const char* opType;
  bool u8;
  uint32_t channels;
  std::vector<ParamSpec> extra;  // after the window params
};

// Four channels take XNNPACK's max pool, three the kernel; the average's
// class follows "count_pad_for_edges" (false for XNNPACK in float, true in
// uint8). The class named is the one built for the window given once: a
// filter of no cells met anywhere sends a pool to the kernel.
std::vector<PoolClass> poolClasses() {
  const ParamSpec countPad = scalarBool("count_pad_for_edges", true);
  const ParamSpec noCountPad = scalarBool("count_pad_for_edges", false);
  return {
      {"float PoolMax2d (XNNPACK)", "PoolMax2d", false, 4, {}},
      {"float PoolMax2d (kernel)", "PoolMax2d", false, 3, {}},
      {"uint8 PoolMax2d (XNNPACK)", "PoolMax2d", true, 4, {}},
      {"uint8 PoolMax2d (kernel)", "PoolMax2d", true, 3, {}},
      {"float PoolAvg2d (XNNPACK)", "PoolAvg2d", false, 4, {noCountPad}},
      {"float PoolAvg2d (kernel)", "PoolAvg2d", false, 4, {countPad}},
      {"uint8 PoolAvg2d (XNNPACK)", "PoolAvg2d", true, 4, {countPad}},
      {"uint8 PoolAvg2d (kernel)", "PoolAvg2d", true, 4, {noCountPad}},
  };
}

ParamSpec window(const char* name, uint32_t size) { return tensorParamU32(name, {2}, {size, size}); }

OpCase poolCase(const PoolClass& c, uint32_t filter, std::vector<ParamSpec> repeated) {
  std::vector<uint32_t> cells;
  for (uint32_t h = 0; h < kPoolSize; ++h)
    for (uint32_t w = 0; w < kPoolSize; ++w)
      for (uint32_t ch = 0; ch < c.channels; ++ch) cells.push_back(poolCell(h, w, ch));
  const std::vector<uint32_t> inDims{1, kPoolSize, kPoolSize, c.channels};
  const std::vector<uint32_t> outDims{1, kPoolSize / 2, kPoolSize / 2, c.channels};
  OpCase op;
  op.opType = c.opType;
  op.params = {window("filter_size", filter), window("stride", 2), tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0})};
  op.params.insert(op.params.end(), c.extra.begin(), c.extra.end());
  op.params.insert(op.params.end(), repeated.begin(), repeated.end());
  if (c.u8) {
    op.inputs = {tensorU8("in", inDims, std::vector<uint8_t>(cells.begin(), cells.end()), kPoolScale, kPoolOffset)};
    op.outputs = {outputU8("out", outDims, kPoolScale, kPoolOffset)};
  } else {
    op.inputs = {tensorF32("in", inDims, std::vector<float>(cells.begin(), cells.end()))};
    op.outputs = {outputF32("out", outDims)};
  }
  return op;
}

// The 2 x 2 pool with stride 2 of poolCell, in the class's data type.
std::vector<uint8_t> pooled2x2(const PoolClass& c) {
  const uint32_t toLast = std::string(c.opType) == "PoolMax2d" ? 6 : 3;
  std::vector<uint32_t> cells;
  for (uint32_t h = 0; h < kPoolSize; h += 2)
    for (uint32_t w = 0; w < kPoolSize; w += 2)
      for (uint32_t ch = 0; ch < c.channels; ++ch) cells.push_back(poolCell(h, w, ch) + toLast);
  if (c.u8) return std::vector<uint8_t>(cells.begin(), cells.end());
  return toBytes(std::vector<float>(cells.begin(), cells.end()));
}

void addPoolCases(std::vector<RepeatedParamCase>& cases) {
  const std::vector<PoolClass> classes = poolClasses();
  for (const PoolClass& c : classes) {
    const std::string prefix = std::string(c.label) + ": ";
    // An empty window sizes a 5 x 5 output; a huge one leaves no window.
    cases.push_back({prefix + "filter_size [2, 2], then [0, 0]", poolCase(c, 2, {window("filter_size", 0)}), {}});
    cases.push_back(
        {prefix + "filter_size [2, 2], then [100000, 100000]", poolCase(c, 2, {window("filter_size", 100000)}), {}});
    // [3, 3] alone sizes a 3 x 3 output.
    cases.push_back(
        {prefix + "filter_size [3, 3], then [2, 2]", poolCase(c, 3, {window("filter_size", 2)}), pooled2x2(c)});
  }
  const PoolClass& maxPool = classes.front();
  cases.push_back({"float PoolMax2d: filter_size [2, 2], then a scalar filter_size",
                   poolCase(maxPool, 2, {scalarU32("filter_size", 2)}),
                   {}});
  OpCase scalarFirst = poolCase(maxPool, 2, {});
  scalarFirst.params.insert(scalarFirst.params.begin(), scalarU32("filter_size", 2));
  cases.push_back({"float PoolMax2d: a scalar filter_size, then [2, 2]", scalarFirst, {}});
}

}  // namespace

std::vector<RepeatedParamCase> repeatedParamCases() {
  std::vector<RepeatedParamCase> cases;
  addReluCases(cases);
  addPoolCases(cases);
  return cases;
}

}  // namespace ume::test

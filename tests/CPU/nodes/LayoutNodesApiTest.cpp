// The shape and layout nodes through the API, against plain loops written
// from the operations' definitions (numpy's pad modes, concatenate, slicing,
// split, transpose, tile, stack and unstack).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

using Dims = std::vector<uint32_t>;

// Product of the extents: 1 for rank 0 (an empty list), 0 whenever any extent is 0.
size_t countOf(const Dims& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// Row-major multi-index of flat index i.
std::vector<uint32_t> unflatten(size_t i, const Dims& dims) {
  // Peels the last dimension first: i = 5 in [2, 3] gives 5 % 3 = 2, then 1 % 2 = 1, so {1, 2}.
  std::vector<uint32_t> index(dims.size());
  for (size_t k = dims.size(); k-- > 0;) {
    index[k] = static_cast<uint32_t>(i % dims[k]);
    i /= dims[k];
  }
  return index;
}

// Inverse of unflatten, built up dimension by dimension: {1, 2} in [2, 3] gives (0 x 2 + 1) x 3 +
// 2 = 5.
size_t flatten(const std::vector<uint32_t>& index, const Dims& dims) {
  size_t i = 0;
  for (size_t k = 0; k < dims.size(); ++k) i = i * dims[k] + index[k];
  return i;
}

// Starting at 1 keeps every input value non-zero and distinct, so a zero fill or a value read from
// the wrong place shows up in the comparison.
std::vector<float> iota(size_t n, float first = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Raw memory whose bytes are given as they are; the default kind is APP_WRITE, and the parameter
// helpers pass STATIC.
TensorSpec typed(std::string name, Ume_DataType_t type, Dims dims, std::vector<uint8_t> bytes,
                 Ume_TensorType_t kind = UME_TENSOR_TYPE_APP_WRITE) {
  TensorSpec t;
  t.name = std::move(name);
  t.type = kind;
  t.dataType = type;
  t.dims = std::move(dims);
  t.memType = UME_TENSORMEMTYPE_RAW;
  t.data = std::move(bytes);
  return t;
}

TensorSpec output(std::string name, Ume_DataType_t type, Dims dims) {
  // Declared APP_READ with no bytes; its contents come from the run.
  return typed(std::move(name), type, std::move(dims), {}, UME_TENSOR_TYPE_APP_READ);
}

ParamSpec tensorParamI32(std::string name, Dims dims, const std::vector<int32_t>& values) {
  ParamSpec p;
  // The name is copied into the parameter before it is moved into the tensor, so both carry it;
  // swapping these two steps would leave the parameter with a moved-from name.
  p.name = name;
  p.isTensor = true;
  p.tensor = typed(std::move(name), UME_DATATYPE_INT_32, std::move(dims), toBytes(values), UME_TENSOR_TYPE_STATIC);
  return p;
}

// ---------------------------------------------------------------- Pad

enum class PadMode { Constant, Symmetric, Reflect, Edge };

// numpy's pad: the input index of output index o along one dimension.
int64_t padSource(int64_t o, int64_t before, int64_t n, PadMode mode) {
  // Maps o back to a source index, -1 meaning a constant fill. With n = 3: Symmetric repeats the
  // border (i = -1 gives 0, i = 3 gives 2), Reflect skips it (i = -1 gives 1, i = 3 gives 1), Edge
  // clamps (i = -2 gives 0). Each mirror is applied once, so Symmetric stays inside [0, n) for
  // amounts up to n and Reflect only up to n - 1.
  const int64_t i = o - before;
  if (i >= 0 && i < n) return i;
  switch (mode) {
    case PadMode::Constant: return -1;
    case PadMode::Edge: return std::clamp<int64_t>(i, 0, n - 1);
    case PadMode::Symmetric: return i < 0 ? -i - 1 : 2 * n - 1 - i;
    case PadMode::Reflect: return i < 0 ? -i : 2 * n - 2 - i;
  }
  return -1;
}

// pads holds a before and an after amount per dimension; each output extent is before + extent +
// after, and each output element reads the source index of every dimension, or takes `value` when
// any dimension has none.
std::vector<float> padReference(const std::vector<float>& in, const Dims& dims, const std::vector<uint32_t>& pads,
                                PadMode mode, float value, Dims* outDims) {
  outDims->clear();
  for (size_t k = 0; k < dims.size(); ++k) outDims->push_back(pads[2 * k] + dims[k] + pads[2 * k + 1]);
  std::vector<float> out(countOf(*outDims));
  for (size_t o = 0; o < out.size(); ++o) {
    const std::vector<uint32_t> oi = unflatten(o, *outDims);
    std::vector<uint32_t> ii(dims.size());
    bool inside = true;
    for (size_t k = 0; k < dims.size(); ++k) {
      const int64_t s = padSource(oi[k], pads[2 * k], dims[k], mode);
      // One dimension outside is enough for the fill; the clamp to 0 keeps ii a valid index even
      // then, though it goes unread.
      inside = inside && s >= 0;
      ii[k] = static_cast<uint32_t>(std::max<int64_t>(s, 0));
    }
    out[o] = inside ? in[flatten(ii, dims)] : value;
  }
  return out;
}

struct PadCase {
  const char* label;
  PadMode mode;
  Dims dims;
  std::vector<uint32_t> pads;  // before, after per dimension
  // When false no pad_constant_value is sent, and the reference fills with `constant`, which those
  // cases keep at 0.
  bool withConstant;
  float constant;
};

TEST(LayoutNodesApi, PadMatchesNumpyInEveryMode) {
  const PadCase cases[] = {
      {"constant, no value: zeros", PadMode::Constant, {2, 3}, {1, 0, 2, 1}, false, 0.0f},
      {"constant 2.5, rank 5", PadMode::Constant, {1, 2, 2, 1, 3}, {0, 1, 1, 0, 0, 0, 2, 0, 1, 1}, true, 2.5f},
      {"constant, image style with a zero value",
       PadMode::Constant,
       {2, 3, 4, 5},
       {0, 0, 1, 1, 2, 2, 0, 0},
       true,
       0.0f},
      {"constant, image style with a non-zero value",
       PadMode::Constant,
       {1, 2, 3, 2},
       {0, 0, 2, 1, 1, 3, 0, 0},
       true,
       -1.5f},
      {"reflect 2-D", PadMode::Reflect, {2, 3}, {1, 1, 2, 2}, false, 0.0f},
      {"reflect 4-D, amounts up to extent - 1", PadMode::Reflect, {2, 3, 4, 3}, {0, 0, 2, 1, 3, 0, 0, 0}, false, 0.0f},
      {"reflect 5-D", PadMode::Reflect, {1, 3, 3, 2, 2}, {0, 0, 1, 2, 2, 0, 1, 1, 0, 0}, false, 0.0f},
      {"symmetric 3-D", PadMode::Symmetric, {1, 2, 3}, {0, 0, 1, 1, 2, 2}, false, 0.0f},
      {"symmetric 4-D, the whole extent", PadMode::Symmetric, {2, 2, 3, 2}, {0, 0, 2, 2, 3, 1, 0, 0}, false, 0.0f},
      {"reflect of the batch dimension", PadMode::Reflect, {2, 3, 3, 2}, {1, 0, 1, 1, 1, 1, 0, 0}, false, 0.0f},
      {"symmetric of the channel dimension", PadMode::Symmetric, {1, 3, 3, 2}, {0, 0, 1, 1, 1, 1, 0, 1}, false, 0.0f},
      {"symmetric of batch and channels, 3-D", PadMode::Symmetric, {2, 2, 3}, {2, 1, 0, 0, 1, 3}, false, 0.0f},
      {"reflect of every dimension, 5-D",
       PadMode::Reflect,
       {2, 2, 3, 2, 3},
       {1, 0, 0, 1, 2, 1, 1, 0, 1, 2},
       false,
       0.0f},
      {"edge 1-D", PadMode::Edge, {3}, {2, 1}, false, 0.0f},
      {"edge 5-D on every dimension", PadMode::Edge, {2, 1, 2, 3, 2}, {1, 0, 2, 1, 0, 1, 1, 1, 2, 0}, false, 0.0f},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<float> in = iota(countOf(c.dims));
    Dims outDims;
    // The reference also fixes the output dims the op is declared with.
    const std::vector<float> expected = padReference(in, c.dims, c.pads, c.mode, c.constant, &outDims);
    // The enumerator's value is sent as "scheme", so PadMode's order must follow the op's
    // numbering of modes.
    const uint32_t scheme = static_cast<uint32_t>(c.mode);
    std::vector<ParamSpec> params{scalarU32("scheme", scheme),
                                  tensorParamU32("pad_amount", {static_cast<uint32_t>(c.dims.size()), 2}, c.pads)};
    if (c.withConstant) params.push_back(scalarF32("pad_constant_value", c.constant));
    const RunResult r = runOp({"Pad", params, {tensorF32("in", c.dims, in)}, {outputF32("out", outDims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    // Zero tolerance: padding only moves or fills values, so the result must be exact.
    EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {0.0f, 0.0f}));
  }
}

// The constant comes first in this parameter list; the output must match the one the usual order
// gives.
TEST(LayoutNodesApi, PadBindsTheAmountsBeforeTheConstantWhateverTheParameterOrder) {
  const std::vector<float> in = iota(6);
  Dims outDims;
  const std::vector<float> expected = padReference(in, {2, 3}, {1, 1, 0, 2}, PadMode::Constant, 4.0f, &outDims);
  const RunResult r = runOp({"Pad",
                             {scalarF32("pad_constant_value", 4.0f), scalarU32("scheme", 0),
                              tensorParamU32("pad_amount", {2, 2}, {1, 1, 0, 2})},
                             {tensorF32("in", {2, 3}, in)},
                             {outputF32("out", outDims)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {0.0f, 0.0f}));
}

TEST(LayoutNodesApi, PadOfUint8UsesTheZeroPointOrTheQuantizedConstant) {
  struct Case {
    const char* label;
    bool withConstant;
    float constant;
    float scale;
    int32_t offset;
    uint8_t expectedFill;
  };
  // Output [3, 3] from [2, 2] padded by 0/1 rows and 1/0 columns: rows f 10 20, f 30 40, f f f. An
  // offset of -128 is a zero point of 128, so no constant gives 128 and 1.0 / 0.5 = 2 above it
  // gives 130; 0.8 / 0.5 = 1.6 with zero point 0 gives 1, not 2; 1000 / 0.5 and -1000 / 0.5 leave
  // [0, 255] and clamp.
  const Case cases[] = {
      {"no constant: the zero point", false, 0.0f, 0.5f, -128, 128},
      {"1.0 at scale 0.5, zero point 128", true, 1.0f, 0.5f, -128, 130},
      {"0.8 at scale 0.5 truncates", true, 0.8f, 0.5f, 0, 1},
      {"far above the range saturates", true, 1000.0f, 0.5f, -128, 255},
      {"far below the range saturates", true, -1000.0f, 0.5f, -128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> in{10, 20, 30, 40};
    std::vector<ParamSpec> params{scalarU32("scheme", 0), tensorParamU32("pad_amount", {2, 2}, {0, 1, 1, 0})};
    if (c.withConstant) params.push_back(scalarF32("pad_constant_value", c.constant));
    const RunResult r = runOp(
        {"Pad", params, {tensorU8("in", {2, 2}, in, c.scale, c.offset)}, {outputU8("out", {3, 3}, c.scale, c.offset)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    const uint8_t f = c.expectedFill;
    EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{f, 10, 20, f, 30, 40, f, f, f}));
  }
}

TEST(LayoutNodesApi, PadRefusals) {
  struct Case {
    const char* label;
    PadMode mode;
    Dims dims;
    std::vector<uint32_t> pads;
  };
  // Each passes validation; the kernel cannot mirror it, which the node
  // knows from the STATIC amounts when it is added.
  const Case cases[] = {
      {"reflect by the whole extent", PadMode::Reflect, {2, 3}, {0, 0, 3, 0}},
      {"reflect of the batch by its whole extent", PadMode::Reflect, {2, 3, 3, 2}, {0, 2, 1, 1, 1, 1, 0, 0}},
      {"symmetric beyond the extent", PadMode::Symmetric, {1, 2, 3}, {0, 0, 3, 0, 0, 0}},
      {"symmetric beyond the channels", PadMode::Symmetric, {1, 3, 3, 2}, {0, 0, 1, 1, 1, 1, 3, 0}},
      {"symmetric of a 2-D input", PadMode::Symmetric, {2, 3}, {1, 1, 1, 1}},
      {"reflect of a 1-D input", PadMode::Reflect, {3}, {1, 1}},
  };
  // By padSource, reflecting an axis of 3 by 3 before reaches i = -3, which maps to 3, and
  // mirroring an axis of 2 symmetrically by 3 reaches i = -3, which maps to 2, both outside the
  // input; the last two cases stay inside that bound and must be refused all the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Dims outDims;
    // padReference cannot trace these amounts, so the output dims are worked out directly; only
    // the add step's status is checked.
    for (size_t k = 0; k < c.dims.size(); ++k) outDims.push_back(c.pads[2 * k] + c.dims[k] + c.pads[2 * k + 1]);
    const RunResult r = runOp({"Pad",
                               {scalarU32("scheme", static_cast<uint32_t>(c.mode)),
                                tensorParamU32("pad_amount", {static_cast<uint32_t>(c.dims.size()), 2}, c.pads)},
                               {tensorF32("in", c.dims, iota(countOf(c.dims)))},
                               {outputF32("out", outDims)}});
    EXPECT_EQ(r.status("graphAddNode op"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
  }
}

// Edge padding repeats border elements; an empty dimension has none, so
// padding one is refused when the node is added (it was refused only when
// the graph ran). Not padding it leaves an empty output, which runs.
TEST(LayoutNodesApi, EdgePaddingOfAnEmptyDimensionIsRefusedWhenAdded) {
  // The input [0, 3] has no elements and no bytes; each call builds an edge pad of it with the
  // given amounts and declared output.
  const auto edge = [](std::vector<uint32_t> pads, Dims outDims) {
    return OpCase{
        "Pad",
        {scalarU32("scheme", static_cast<uint32_t>(PadMode::Edge)), tensorParamU32("pad_amount", {2, 2}, pads)},
        {tensorF32("in", {0, 3}, {})},
        {outputF32("out", outDims)}};
  };
  for (const auto& [pads, outDims] :
       std::vector<std::pair<std::vector<uint32_t>, Dims>>{{{1, 0, 0, 0}, {1, 3}}, {{0, 2, 1, 1}, {2, 5}}}) {
    const RunResult r = runOp(edge(pads, outDims));
    EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
  }
  // Amounts 0/0 on the empty dimension and 1/1 on the other give [0, 5]: still empty, and
  // accepted.
  const RunResult unpadded = runOp(edge({0, 0, 1, 1}, {0, 5}));
  EXPECT_TRUE(unpadded.ok()) << unpadded.describe();
}

// Pad amounts, tile multiples and the extents Concat joins or Split cuts
// whose result leaves the largest dimension are refused when the node is
// added (the validators' tests hold the messages): in 32 bits they wrapped
// to the extents declared here and were accepted.
TEST(LayoutNodesApi, ExtentsPastADimensionAreRefusedWhenAdded) {
  // Each declared output is the wrapped 32-bit result: Pad's first extent 4294967295 + 2 + 1 wraps
  // to 2, Tile's 2 x 0x80000000 wraps to 0, Concat's three 0x7FFFFFFF wrap to 0x7FFFFFFD, and
  // Split's three 0x7FFFFFFF outputs wrap to the extent of its input. A leading extent of 0 keeps
  // the large tensors empty, so they need no data.
  const OpCase cases[] = {
      {"Pad",
       {scalarU32("scheme", static_cast<uint32_t>(PadMode::Constant)),
        tensorParamU32("pad_amount", {2, 2}, {4294967295u, 1, 0, 2})},
       {tensorF32("in", {2, 3}, iota(6))},
       {outputF32("out", {2, 5})}},
      {"Tile",
       {tensorParamU32("multiples", {2}, {0x80000000u, 1})},
       {tensorF32("in", {2, 3}, iota(6))},
       {outputF32("out", {0, 3})}},
      {"Concat",
       {scalarU32("axis", 1)},
       {tensorF32("a", {0, 0x7FFFFFFFu}, {}), tensorF32("b", {0, 0x7FFFFFFFu}, {}),
        tensorF32("c", {0, 0x7FFFFFFFu}, {})},
       {outputF32("out", {0, 0x7FFFFFFDu})}},
      {"Split",
       {scalarU32("axis", 1), tensorParamU32("split_index", {3}, {0, 1, 2})},
       {tensorF32("in", {0, 0x7FFFFFFDu}, {})},
       {outputF32("a", {0, 0x7FFFFFFFu}), outputF32("b", {0, 0x7FFFFFFFu}), outputF32("c", {0, 0x7FFFFFFFu})}},
  };
  for (const OpCase& c : cases) {
    SCOPED_TRACE(c.opType);
    const RunResult r = runOp(c);
    EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
  }
}

// ---------------------------------------------------------------- Reshape, squeeze, expand dims

TEST(LayoutNodesApi, ReshapeSqueezeAndExpandDimsKeepTheBytes) {
  // Reshape and ExpandDims only change the dims and Squeeze drops the extents of 1, so the output
  // must equal the input element for element.
  struct Case {
    const char* label;
    const char* op;
    std::vector<ParamSpec> params;
    Dims in, out;
  };
  const Case cases[] = {
      {"reshape [2,3,4] to [6,4]", "Reshape", {}, {2, 3, 4}, {6, 4}},
      {"reshape to eight dimensions", "Reshape", {}, {4, 6}, {1, 2, 1, 2, 1, 3, 2, 1}},
      {"squeeze every extent of 1", "Squeeze", {}, {1, 3, 1, 2}, {3, 2}},
      {"expand dims at 0", "ExpandDims", {scalarU32("axis", 0)}, {3, 2}, {1, 3, 2}},
      {"expand dims at the end", "ExpandDims", {scalarU32("axis", 2)}, {3, 2}, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<float> in = iota(countOf(c.in));
    const RunResult r = runOp({c.op, c.params, {tensorF32("in", c.in, in)}, {outputF32("out", c.out)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<float>(0), in);
  }
}

TEST(LayoutNodesApi, ReshapeOfUint8CopiesTheBytes) {
  const std::vector<uint8_t> in{1, 2, 3, 4, 5, 6};
  // With the same scale and offset on both sides, the bytes must pass through unchanged.
  const RunResult r = runOp({"Reshape", {}, {tensorU8("in", {2, 3}, in, 0.5f, 0)}, {outputU8("out", {3, 2}, 0.5f, 0)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), in);
}

// Nine dimensions, one past the eight the earlier case reaches, must be refused when the node is
// added.
TEST(LayoutNodesApi, ReshapeOfMoreThanEightDimensionsIsRefused) {
  const RunResult r =
      runOp({"Reshape", {}, {tensorF32("in", {2}, {1, 2})}, {outputF32("out", {1, 1, 1, 1, 1, 1, 1, 1, 2})}});
  EXPECT_EQ(r.status("graphAddNode op"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
}

// ---------------------------------------------------------------- Concat

std::vector<float> concatReference(const std::vector<std::vector<float>>& ins, const std::vector<Dims>& dims,
                                   uint32_t axis) {
  // outer is the product of the extents before the axis, taken from the first input, so all inputs
  // must agree there. Each input then gives ins[i].size() / outer elements per outer slice, in
  // input order. For axis 1 with [2, 1, 2] and [2, 3, 2]: outer 2, blocks of 2 and 6, laid out 2,
  // 6, 2, 6.
  size_t outer = 1;
  for (uint32_t k = 0; k < axis; ++k) outer *= dims[0][k];
  std::vector<float> out;
  for (size_t o = 0; o < outer; ++o) {
    for (size_t i = 0; i < ins.size(); ++i) {
      const size_t block = ins[i].size() / outer;
      out.insert(out.end(), ins[i].begin() + o * block, ins[i].begin() + (o + 1) * block);
    }
  }
  return out;
}

TEST(LayoutNodesApi, ConcatJoinsAlongTheAxis) {
  struct Case {
    const char* label;
    bool axisGiven;
    uint32_t axis;
    std::vector<Dims> ins;
    Dims out;
  };
  const Case cases[] = {
      {"no axis, rank 4: the last", false, 3, {{1, 2, 2, 1}, {1, 2, 2, 3}}, {1, 2, 2, 4}},
      {"no axis, rank 3: the last", false, 2, {{2, 3, 1}, {2, 3, 2}}, {2, 3, 3}},
      {"no axis, rank 1", false, 0, {{2}, {3}}, {5}},
      {"no axis, rank 5: the last", false, 4, {{1, 2, 1, 2, 2}, {1, 2, 1, 2, 1}}, {1, 2, 1, 2, 3}},
      {"axis 0", true, 0, {{1, 3}, {2, 3}, {1, 3}}, {4, 3}},
      {"axis 1 of three", true, 1, {{2, 1, 2}, {2, 3, 2}}, {2, 4, 2}},
  };
  // When axisGiven is false no axis is sent, and c.axis only tells the reference which axis the op
  // should pick: the last one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OpCase op{"Concat", {}, {}, {outputF32("out", c.out)}};
    if (c.axisGiven) op.params.push_back(scalarU32("axis", c.axis));
    std::vector<std::vector<float>> values;
    float first = 1.0f;
    for (size_t i = 0; i < c.ins.size(); ++i) {
      values.push_back(iota(countOf(c.ins[i]), first));
      // Each input starts 100 above the one before, so values from different inputs never
      // coincide.
      first += 100.0f;
      op.inputs.push_back(tensorF32("in" + std::to_string(i), c.ins[i], values.back()));
    }
    const RunResult r = runOp(op);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<float>(0), concatReference(values, c.ins, c.axis));
  }
}

// Rank-0 inputs have no axis to join along, with or without an axis parameter.
TEST(LayoutNodesApi, ConcatOfScalarsIsRefusedWhenAdded) {
  for (bool axisGiven : {false, true}) {
    SCOPED_TRACE(axisGiven ? "axis 0" : "no axis");
    OpCase op{"Concat", {}, {tensorF32("a", {}, {1}), tensorF32("b", {}, {2})}, {outputF32("out", {})}};
    if (axisGiven) op.params.push_back(scalarU32("axis", 0));
    const RunResult r = runOp(op);
    EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
  }
}

TEST(LayoutNodesApi, ConcatOfUint8RequantizesInputsWithOtherParameters) {
  const float outScale = 0.5f;
  const int32_t outOffset = -100;  // zero point 100
  const std::vector<uint8_t> same{0, 100, 255, 7};
  const std::vector<uint8_t> other{0, 10, 200, 255};
  const float otherScale = 0.25f;
  const int32_t otherOffset = -20;
  const RunResult r =
      runOp({"Concat",
             {scalarU32("axis", 1)},
             {tensorU8("a", {2, 2}, same, outScale, outOffset), tensorU8("b", {2, 2}, other, otherScale, otherOffset)},
             {outputU8("out", {2, 4}, outScale, outOffset)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  // q' = round(q x s + b) + 100 with s = 0.25 / 0.5 and b = -20 x s, clamped.
  auto requantize = [&](uint8_t q) {
    // For example q = 10: 10 x 0.5 - 10 = -5, plus 100 gives 95; q = 255 gives 117.5, rounded to
    // 118, so 218.
    const float s = otherScale * (1.0f / outScale);
    const int32_t v = static_cast<int32_t>(std::round(q * s + -20.0f * s)) + 100;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
  };
  // Input a has the output's own scale and offset and passes through unchanged; input b is mapped
  // onto them. Joining [2, 2] and [2, 2] along axis 1 gives the rows a0 a1 b0 b1 and a2 a3 b2 b3.
  const std::vector<uint8_t> expected{same[0], same[1], requantize(other[0]), requantize(other[1]),
                                      same[2], same[3], requantize(other[2]), requantize(other[3])};
  EXPECT_EQ(r.output<uint8_t>(0), expected);
  EXPECT_EQ(expected[2], 90);  // 0 -> round(-5) + 100
}

// A scale ratio past float's range (1e30 / 1e-30) saturates by the side of
// the input's zero point each byte lies on; it used to convert an infinite
// or NaN sum to int.
TEST(LayoutNodesApi, ConcatOfUint8SaturatesAScaleRatioPastFloat) {
  // Input a matches the output and keeps 7. For b, byte 0 lies below its zero point 20 and gives
  // 0, byte 20 lies on it and gives the output zero point 100, and 200 and 255 lie above it and
  // give 255.
  const RunResult r =
      runOp({"Concat",
             {scalarU32("axis", 1)},
             {tensorU8("a", {1, 1}, {7}, 1e-30f, -100), tensorU8("b", {1, 4}, {0, 20, 200, 255}, 1e30f, -20)},
             {outputU8("out", {1, 5}, 1e-30f, -100)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{7, 0, 100, 255, 255}));
}

// ---------------------------------------------------------------- Strided slice

// numpy slicing with the operation's rules: a negative begin counts from the
// end, a negative end is clamped (not counted), masks take the whole axis.
struct SliceRow {
  int32_t begin, end, stride;
};

// Collects the picked indices per axis, then gathers them row-major. Axes past the given rows are
// taken whole. A masked begin is 0 (n - 1 for a negative stride); otherwise a negative begin gets
// n added and is clamped. A shrink axis takes the single index at start and is left out of
// outDims, yet keeps its one pick in pickDims.
std::vector<float> sliceReference(const std::vector<float>& in, const Dims& dims, const std::vector<SliceRow>& rows,
                                  uint32_t beginMask, uint32_t endMask, uint32_t shrink, Dims* outDims) {
  std::vector<std::vector<uint32_t>> picks(dims.size());
  outDims->clear();
  for (size_t k = 0; k < dims.size(); ++k) {
    const int64_t n = dims[k];
    const SliceRow row = k < rows.size() ? rows[k] : SliceRow{0, 0, 1};
    const bool full = k >= rows.size();
    const int64_t s = row.stride;
    int64_t start = row.begin;
    if ((beginMask >> k) & 1 || full) {
      start = s > 0 ? 0 : n - 1;
    } else {
      if (start < 0) start += n;
      // Clamping to [-1, n - 1] for a negative stride lets a begin below the axis pick nothing.
      start = s > 0 ? std::clamp<int64_t>(start, 0, n) : std::clamp<int64_t>(start, -1, n - 1);
    }
    int64_t stop = row.end;
    if ((shrink >> k) & 1) {
      stop = start + 1;
    } else if ((endMask >> k) & 1 || full) {
      stop = s > 0 ? n : -1;
    } else {
      stop = s > 0 ? std::clamp<int64_t>(stop, 0, n) : std::clamp<int64_t>(stop, -1, n - 1);
    }
    const int64_t step = (shrink >> k) & 1 ? 1 : s;
    // i is 64-bit, so a stride of INT32_MAX or INT32_MIN steps past the axis without overflowing:
    // start 2, stop 3, stride INT32_MAX picks 2 and stops; {4, 0, -2} on an axis of 6 picks 4 and
    // 2.
    for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) picks[k].push_back(static_cast<uint32_t>(i));
    if (!((shrink >> k) & 1)) outDims->push_back(static_cast<uint32_t>(picks[k].size()));
  }
  Dims pickDims;
  for (const auto& p : picks) pickDims.push_back(static_cast<uint32_t>(p.size()));
  std::vector<float> out(countOf(pickDims));
  for (size_t o = 0; o < out.size(); ++o) {
    const std::vector<uint32_t> oi = unflatten(o, pickDims);
    std::vector<uint32_t> ii(dims.size());
    for (size_t k = 0; k < dims.size(); ++k) ii[k] = picks[k][oi[k]];
    out[o] = in[flatten(ii, dims)];
  }
  return out;
}

// Lays the rows out as an INT_32 tensor of [rows, 3], each row being begin, end, stride.
ParamSpec rangesParam(const std::vector<SliceRow>& rows) {
  std::vector<int32_t> words;
  for (const SliceRow& r : rows) words.insert(words.end(), {r.begin, r.end, r.stride});
  return tensorParamI32("ranges", {static_cast<uint32_t>(rows.size()), 3}, words);
}

TEST(LayoutNodesApi, StridedSliceMaskTable) {
  struct Case {
    const char* label;
    Dims dims;
    std::vector<SliceRow> rows;
    uint32_t beginMask, endMask, shrink;
  };
  const Case cases[] = {
      {"begin 1, end 3", {5}, {{1, 3, 1}}, 0, 0, 0},
      {"stride 2", {7}, {{0, 7, 2}}, 0, 0, 0},
      {"reversed by the masks", {5}, {{0, 0, -1}}, 1, 1, 0},
      {"negative stride with bounds", {6}, {{4, 0, -2}}, 0, 0, 0},
      {"end at the axis' extent", {4}, {{1, 4, 1}}, 0, 0, 0},
      {"2-D, begin mask on axis 0, end mask on axis 1", {3, 4}, {{2, 2, 1}, {1, 0, 1}}, 1, 2, 0},
      {"shrink axis 0", {3, 4}, {{1, 2, 1}, {0, 4, 2}}, 0, 0, 1},
      {"shrink axis 1 at its last index", {3, 4}, {{0, 3, 1}, {3, 4, 1}}, 0, 0, 2},
      {"4-D, every axis strided", {2, 3, 4, 5}, {{0, 2, 1}, {2, 0, -1}, {1, 4, 2}, {0, 5, 3}}, 0, 0, 0},
      {"5-D", {2, 2, 3, 2, 3}, {{1, 2, 1}, {0, 2, 1}, {0, 3, 2}, {1, 0, -1}, {0, 3, 1}}, 0, 0, 0},
      // The step after the one element took an int position past INT32_MAX.
      {"stride INT32_MAX takes one element", {3}, {{2, 3, INT32_MAX}}, 0, 0, 0},
      {"inner stride INT32_MAX", {2, 3}, {{0, 2, 1}, {2, 3, INT32_MAX}}, 0, 0, 0},
      {"stride INT32_MIN", {3}, {{1, -1, INT32_MIN}}, 0, 0, 0},
  };
  // Masks are sent only when non-zero, so the cases without them expect an absent mask to act as
  // zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<float> in = iota(countOf(c.dims));
    // For example [3, 4] with rows {2, 2, 1} and {1, 0, 1}, begin mask 1 and end mask 2: axis 0
    // runs from 0 to 2 and axis 1 from 1 to 4, giving [2, 3].
    Dims outDims;
    const std::vector<float> expected = sliceReference(in, c.dims, c.rows, c.beginMask, c.endMask, c.shrink, &outDims);
    std::vector<ParamSpec> params{rangesParam(c.rows)};
    if (c.beginMask != 0) params.push_back(scalarU32("begin_mask", c.beginMask));
    if (c.endMask != 0) params.push_back(scalarU32("end_mask", c.endMask));
    if (c.shrink != 0) params.push_back(scalarU32("shrink_axes", c.shrink));
    const RunResult r = runOp({"StridedSlice", params, {tensorF32("in", c.dims, in)}, {outputF32("out", outDims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<float>(0), expected);
  }
}

TEST(LayoutNodesApi, StridedSliceNewAxisInsertsAnExtentOfOne) {
  // sliceReference has no new-axis mask, so the result is written by hand: with bit 0 set, the
  // output [1, 2, 2] holds rows 0 to 1 and columns 1 to 2 of [[1, 2, 3], [4, 5, 6]], that is 2, 3,
  // 5, 6, the first range standing for the new extent of 1.
  const std::vector<float> in = iota(6);
  const RunResult r = runOp({"StridedSlice",
                             {rangesParam({{0, 1, 1}, {0, 2, 1}, {1, 3, 1}}), scalarU32("new_axes_mask", 1)},
                             {tensorF32("in", {2, 3}, in)},
                             {outputF32("out", {1, 2, 2})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<float>(0), (std::vector<float>{2, 3, 5, 6}));
}

// ---------------------------------------------------------------- Split

TEST(LayoutNodesApi, SplitCutsAtTheStartPositions) {
  // split_index lists start positions along the axis; a start of 0 adds no piece, so {0, 2, 5} on
  // an axis of 8 cuts pieces of 2, 3 and 3, which sizes lists as the expected extents.
  struct Case {
    const char* label;
    Dims dims;
    uint32_t axis;
    std::vector<uint32_t> splitIndex;
    std::vector<uint32_t> sizes;
  };
  const Case cases[] = {
      {"zero is dropped", {2, 8}, 1, {0, 2, 5}, {2, 3, 3}},
      {"only zero: one piece", {8}, 0, {0}, {8}},
      {"axis 0 of three", {4, 2, 3}, 0, {1, 3}, {1, 2, 1}},
      {"middle axis", {2, 5, 2}, 1, {2}, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<float> in = iota(countOf(c.dims));
    OpCase op{"Split",
              {scalarU32("axis", c.axis),
               tensorParamU32("split_index", {static_cast<uint32_t>(c.splitIndex.size())}, c.splitIndex)},
              {tensorF32("in", c.dims, in)},
              {}};
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      Dims d = c.dims;
      d[c.axis] = c.sizes[i];
      op.outputs.push_back(outputF32("out" + std::to_string(i), d));
    }
    const RunResult r = runOp(op);
    ASSERT_TRUE(r.ok()) << r.describe();
    // startAt is where the current piece begins along the axis; each expected element is read from
    // the input at its own index shifted by it.
    uint32_t startAt = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      Dims d = c.dims;
      d[c.axis] = c.sizes[i];
      std::vector<float> expected(countOf(d));
      for (size_t o = 0; o < expected.size(); ++o) {
        std::vector<uint32_t> index = unflatten(o, d);
        index[c.axis] += startAt;
        expected[o] = in[flatten(index, c.dims)];
      }
      EXPECT_EQ(r.output<float>(i), expected) << "piece " << i;
      startAt += c.sizes[i];
    }
  }
}

// ---------------------------------------------------------------- Transpose

std::vector<float> transposeReference(const std::vector<float>& in, const Dims& dims, const std::vector<uint32_t>& perm,
                                      Dims* outDims) {
  // Output extent k is dims[perm[k]], and output index component k is input component perm[k]: for
  // [3, 4] with perm {1, 0} the output is [4, 3] and out(j, i) = in(i, j).
  outDims->clear();
  for (uint32_t p : perm) outDims->push_back(dims[p]);
  std::vector<float> out(in.size());
  for (size_t o = 0; o < out.size(); ++o) {
    const std::vector<uint32_t> oi = unflatten(o, *outDims);
    std::vector<uint32_t> ii(dims.size());
    for (size_t k = 0; k < perm.size(); ++k) ii[perm[k]] = oi[k];
    out[o] = in[flatten(ii, dims)];
  }
  return out;
}

TEST(LayoutNodesApi, TransposePermutationsOfRanksOneToFive) {
  struct Case {
    Dims dims;
    std::vector<uint32_t> perm;
  };
  const Case cases[] = {
      {{5}, {0}},
      {{3, 4}, {1, 0}},
      {{2, 3, 4}, {2, 0, 1}},
      {{2, 3, 4, 5}, {0, 2, 3, 1}},
      {{2, 3, 4, 5}, {3, 2, 1, 0}},
      {{2, 3, 2, 4, 3}, {4, 3, 2, 1, 0}},
      {{2, 3, 2, 4, 3}, {0, 1, 2, 3, 4}},
      {{3, 1, 2, 2, 2}, {1, 3, 0, 4, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.perm));
    const std::vector<float> in = iota(countOf(c.dims));
    Dims outDims;
    const std::vector<float> expected = transposeReference(in, c.dims, c.perm, &outDims);
    const RunResult r = runOp({"Transpose",
                               {tensorParamU32("perm", {static_cast<uint32_t>(c.perm.size())}, c.perm)},
                               {tensorF32("in", c.dims, in)},
                               {outputF32("out", outDims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<float>(0), expected);
  }
}

// A six-dimensional permutation gets past the add and must be refused at graphFinalize.
TEST(LayoutNodesApi, TransposeOfSixDimensionsIsRefusedAtFinalize) {
  const Dims dims{1, 2, 1, 2, 1, 2};
  const RunResult r = runOp({"Transpose",
                             {tensorParamU32("perm", {6}, {5, 4, 3, 2, 1, 0})},
                             {tensorF32("in", dims, iota(8))},
                             {outputF32("out", {2, 1, 2, 1, 2, 1})}});
  EXPECT_EQ(r.status("graphFinalize"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
}

TEST(LayoutNodesApi, TransposeMovesInt32AndBoolValues) {
  const std::vector<int32_t> values{1, -2, 3, -4, 5, -6};
  RunResult r = runOp({"Transpose",
                       {tensorParamU32("perm", {2}, {1, 0})},
                       {tensorI32("in", {2, 3}, values)},
                       {output("out", UME_DATATYPE_INT_32, {3, 2})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  // [[1, -2, 3], [-4, 5, -6]] transposed reads down the columns: 1, -4, -2, 5, 3, -6.
  EXPECT_EQ(r.output<int32_t>(0), (std::vector<int32_t>{1, -4, -2, 5, 3, -6}));
  r = runOp({"Transpose",
             {tensorParamU32("perm", {2}, {1, 0})},
             {typed("in", UME_DATATYPE_BOOL_8, {2, 2}, {1, 0, 0, 1})},
             {output("out", UME_DATATYPE_BOOL_8, {2, 2})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  // The 2 x 2 pattern 1 0 / 0 1 is its own transpose; bool bytes are read back as uint8.
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{1, 0, 0, 1}));
}

// ---------------------------------------------------------------- Tile, pack, unpack

TEST(LayoutNodesApi, TileRepeatsEveryDimension) {
  struct Case {
    Dims dims;
    std::vector<uint32_t> multiples;
  };
  const Case cases[] = {{{3}, {2}}, {{2, 3}, {2, 1}}, {{2, 1, 3}, {1, 3, 2}}, {{1, 2, 2, 2}, {2, 1, 2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.multiples));
    const std::vector<float> in = iota(countOf(c.dims));
    Dims outDims;
    // Each extent times its multiple, e.g. [2, 1, 3] with {1, 3, 2} gives [2, 3, 6].
    for (size_t k = 0; k < c.dims.size(); ++k) outDims.push_back(c.dims[k] * c.multiples[k]);
    std::vector<float> expected(countOf(outDims));
    for (size_t o = 0; o < expected.size(); ++o) {
      std::vector<uint32_t> index = unflatten(o, outDims);
      // Every output index taken modulo the input extent finds its source element.
      for (size_t k = 0; k < index.size(); ++k) index[k] %= c.dims[k];
      expected[o] = in[flatten(index, c.dims)];
    }
    const RunResult r = runOp({"Tile",
                               {tensorParamU32("multiples", {static_cast<uint32_t>(c.dims.size())}, c.multiples)},
                               {tensorF32("in", c.dims, in)},
                               {outputF32("out", outDims)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.output<float>(0), expected);
  }
}

// Packs three [2, 3] inputs at each of the axes 0, 1 and 2, then unpacks the packed result along
// the same axis, which must give back a, b and c.
TEST(LayoutNodesApi, PackAndUnpackAlongEachAxis) {
  const Dims dims{2, 3};
  const std::vector<float> a = iota(6, 1.0f);
  const std::vector<float> b = iota(6, 11.0f);
  const std::vector<float> c = iota(6, 21.0f);
  for (uint32_t axis = 0; axis <= 2; ++axis) {
    SCOPED_TRACE(axis);
    Dims outDims = dims;
    // Inserting an extent of 3 gives [3, 2, 3] at axis 0 and [2, 3, 3] at axes 1 and 2.
    outDims.insert(outDims.begin() + axis, 3);
    // out[.., i (at axis), ..] = input i.
    std::vector<float> expected(18);
    for (size_t o = 0; o < expected.size(); ++o) {
      std::vector<uint32_t> index = unflatten(o, outDims);
      // The index component at the axis says which input, and the rest is the index within it.
      const uint32_t which = index[axis];
      index.erase(index.begin() + axis);
      expected[o] = std::vector<std::vector<float>>{a, b, c}[which][flatten(index, dims)];
    }
    const RunResult packed = runOp({"Pack",
                                    {scalarU32("axis", axis)},
                                    {tensorF32("a", dims, a), tensorF32("b", dims, b), tensorF32("c", dims, c)},
                                    {outputF32("out", outDims)}});
    ASSERT_TRUE(packed.ok()) << packed.describe();
    EXPECT_EQ(packed.output<float>(0), expected);

    const RunResult unpacked = runOp({"UnPack",
                                      {scalarU32("axis", axis)},
                                      {tensorF32("in", outDims, expected)},
                                      {outputF32("o0", dims), outputF32("o1", dims), outputF32("o2", dims)}});
    ASSERT_TRUE(unpacked.ok()) << unpacked.describe();
    EXPECT_EQ(unpacked.output<float>(0), a);
    EXPECT_EQ(unpacked.output<float>(1), b);
    EXPECT_EQ(unpacked.output<float>(2), c);
  }
}

// ---------------------------------------------------------------- Shape, constant of shape

TEST(LayoutNodesApi, ShapeReportsTheRange) {
  // start and end pick a range of dimensions with end exclusive: start 1, end 3 of [2, 3, 4, 5]
  // gives 3, 4. Each case runs on a float and a byte input of the same shape, since only the shape
  // is reported.
  struct Case {
    const char* label;
    std::vector<ParamSpec> params;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"whole shape", {}, {2, 3, 4, 5}},
      {"start 1, no end", {scalarU32("start", 1)}, {3, 4, 5}},
      {"start 1, end 3", {scalarU32("start", 1), scalarU32("end", 3)}, {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool byteInput : {false, true}) {
      const TensorSpec in = byteInput ? typed("in", UME_DATATYPE_UINT_8, {2, 3, 4, 5}, std::vector<uint8_t>(120, 1))
                                      : tensorF32("in", {2, 3, 4, 5}, iota(120));
      const RunResult r =
          runOp({"Shape", c.params, {in}, {output("out", UME_DATATYPE_UINT_32, {uint32_t(c.expected.size())})}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_EQ(r.output<uint32_t>(0), c.expected);
    }
  }
}

TEST(LayoutNodesApi, ConstantOfShapeFillsTheDeclaredShape) {
  const std::vector<uint32_t> shape{2, 3};
  // The shape tensor is APP_WRITE, typed's default, and matches the declared [2, 3]; the fill
  // value is sent first as a float, then as a raw UINT_8.
  const TensorSpec shapeTensor = typed("shape", UME_DATATYPE_UINT_32, {2}, toBytes(shape));
  RunResult r = runOp(
      {"ConstantOfShape", {scalarF32("value", 1.5f)}, {shapeTensor}, {output("out", UME_DATATYPE_FLOAT_32, {2, 3})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<float>(0), std::vector<float>(6, 1.5f));

  r = runOp({"ConstantOfShape",
             {scalarRaw("value", UME_DATATYPE_UINT_8, 7)},
             {shapeTensor},
             {output("out", UME_DATATYPE_UINT_8, {2, 3})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), std::vector<uint8_t>(6, 7));
}

// A shape that arrives with the execute is checked by every execute: a
// refusal leaves nothing behind that the next one would take for the
// declared shape.
TEST(LayoutNodesApi, ConstantOfShapeRefusesAShapeOtherThanTheDeclaredOne) {
  struct Case {
    const char* label;
    std::vector<int32_t> shape;
  };
  const Case cases[] = {
      {"larger than declared", {4, 3}},
      {"negative extent", {-2, 3}},
      {"fewer elements than declared", {2, 2}},
      {"the declared extents swapped", {3, 2}},
  };
  RunOptions options;
  options.executions = 3;
  options.executeAfterRefusal = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // -2 is stored as int32 bytes in a UINT_32 tensor; [2, 2] has four elements instead of six,
    // and [3, 2] has six in another shape, yet each must be refused on all three executes.
    const RunResult r = runOp({"ConstantOfShape",
                               {scalarF32("value", 1.0f)},
                               {typed("shape", UME_DATATYPE_UINT_32, {2}, toBytes(c.shape))},
                               {output("out", UME_DATATYPE_FLOAT_32, {2, 3})}},
                              options);
    for (const char* step : {"graphExecute 1", "graphExecute 2", "graphExecute 3"}) {
      EXPECT_EQ(r.status(step), UME_GRAPH_ERROR_INVALID_ARGUMENT) << step << "\n" << r.describe();
    }
    EXPECT_TRUE(r.outputs.empty()) << "an execute reported success";
  }
}

// ---------------------------------------------------------------- Every admitted type

// Element values as stored in a tensor of `type`: data moves without
// arithmetic, so moving encoded values equals encoding moved values.
std::vector<uint8_t> encode(const std::vector<float>& values, Ume_DataType_t type) {
  // width bytes per value, least significant first; bool keeps only the parity, so 13 is stored as
  // 1, and 13 as INT_16 is the bytes 13, 0. The values used here, 1 to 24, fit every listed type.
  std::vector<uint8_t> bytes;
  const size_t width = elementSize(type);
  for (float v : values) {
    const int64_t x = type == UME_DATATYPE_BOOL_8 ? static_cast<int64_t>(v) % 2 : static_cast<int64_t>(v);
    for (size_t b = 0; b < width; ++b) bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * b)));
  }
  return bytes;
}

// Each op runs once per listed type on encoded [2, 3, 4] data, and its float reference results are
// encoded the same way before the bytes are compared.
TEST(LayoutNodesApi, EveryAdmittedTypeMovesItsValues) {
  struct Case {
    const char* op;
    std::vector<Ume_DataType_t> types;
  };
  const Case cases[] = {
      {"Transpose", {UME_DATATYPE_INT_32, UME_DATATYPE_UINT_32, UME_DATATYPE_BOOL_8}},
      {"StridedSlice",
       {UME_DATATYPE_INT_8, UME_DATATYPE_INT_32, UME_DATATYPE_INT_64, UME_DATATYPE_UINT_8, UME_DATATYPE_UINT_32}},
      {"Pad", {UME_DATATYPE_INT_8, UME_DATATYPE_INT_16, UME_DATATYPE_INT_32, UME_DATATYPE_INT_64, UME_DATATYPE_UINT_8}},
      {"Pack",
       {UME_DATATYPE_INT_8, UME_DATATYPE_INT_16, UME_DATATYPE_INT_32, UME_DATATYPE_INT_64, UME_DATATYPE_UINT_8}},
      {"Tile", {UME_DATATYPE_INT_32}},
      {"Split", {UME_DATATYPE_INT_32}},
      {"Concat", {UME_DATATYPE_INT_32, UME_DATATYPE_UINT_32}},
      {"Reshape", {UME_DATATYPE_INT_32, UME_DATATYPE_UINT_8, UME_DATATYPE_UINT_32, UME_DATATYPE_BOOL_8}},
      {"Squeeze", {UME_DATATYPE_UINT_8}},
  };
  const Dims dims{2, 3, 4};
  const std::vector<float> in = iota(countOf(dims));
  for (const Case& c : cases) {
    for (Ume_DataType_t type : c.types) {
      SCOPED_TRACE(::testing::Message() << c.op << " of type 0x" << std::hex << type);
      OpCase op{c.op, {}, {typed("in", type, dims, encode(in, type))}, {}};
      std::vector<std::vector<float>> expected;
      Dims outDims;
      const std::string name = c.op;
      if (name == "Transpose") {
        op.params.push_back(tensorParamU32("perm", {3}, {2, 0, 1}));
        expected.push_back(transposeReference(in, dims, {2, 0, 1}, &outDims));
      } else if (name == "StridedSlice") {
        const std::vector<SliceRow> rows{{1, 2, 1}, {2, 0, -1}, {0, 4, 3}};
        op.params.push_back(rangesParam(rows));
        expected.push_back(sliceReference(in, dims, rows, 0, 0, 0, &outDims));
      } else if (name == "Pad") {
        const std::vector<uint32_t> pads{0, 1, 1, 0, 2, 1};
        op.params = {scalarU32("scheme", 0), tensorParamU32("pad_amount", {3, 2}, pads)};
        expected.push_back(padReference(in, dims, pads, PadMode::Constant, 0.0f, &outDims));
      } else if (name == "Pack" || name == "Concat") {
        op.inputs.push_back(typed("in2", type, dims, encode(in, type)));
        op.params.push_back(scalarU32("axis", 1));
        // Stacking at axis 1 lays the data out as joining along axis 1 does.
        expected.push_back(concatReference({in, in}, {dims, dims}, 1));
        // Pack adds an extent of 2 at axis 1, while Concat doubles axis 1.
        outDims = name == "Pack" ? Dims{2, 2, 3, 4} : Dims{2, 6, 4};
      } else if (name == "Tile") {
        op.params.push_back(tensorParamU32("multiples", {3}, {1, 2, 1}));
        outDims = {2, 6, 4};
        std::vector<float> e;
        for (size_t o = 0; o < countOf(outDims); ++o) {
          std::vector<uint32_t> index = unflatten(o, outDims);
          // Multiples {1, 2, 1} double axis 1, so its index wraps modulo 3.
          index[1] %= 3;
          e.push_back(in[flatten(index, dims)]);
        }
        expected.push_back(e);
      } else if (name == "Split") {
        // One start at 1 along axis 2 cuts [2, 3, 4] into [2, 3, 1] and [2, 3, 3].
        op.params = {scalarU32("axis", 2), tensorParamU32("split_index", {1}, {1})};
        for (uint32_t piece = 0; piece < 2; ++piece) {
          std::vector<float> e;
          for (size_t o = 0; o < in.size(); ++o) {
            const std::vector<uint32_t> index = unflatten(o, dims);
            // Walking the input in flat order and keeping the elements of one piece yields that
            // piece in its own row-major order.
            if ((index[2] >= 1) == (piece == 1)) e.push_back(in[o]);
          }
          expected.push_back(e);
        }
        op.outputs = {output("o0", type, {2, 3, 1}), output("o1", type, {2, 3, 3})};
      } else {
        expected.push_back(in);
        // Reshape goes to [6, 4]; Squeeze keeps [2, 3, 4] as its output.
        outDims = name == "Reshape" ? Dims{6, 4} : dims;
      }
      if (op.outputs.empty()) op.outputs.push_back(output("out", type, outDims));
      // Squeeze's input gets a leading extent of 1 after encoding; the element count stays 24, so
      // the bytes still fit.
      if (name == "Squeeze") op.inputs[0].dims = {1, 2, 3, 4};
      const RunResult r = runOp(op);
      ASSERT_TRUE(r.ok()) << r.describe();
      // Each output's bytes must equal the encoded reference, with k naming the output on failure.
      for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(r.output<uint8_t>(k), encode(expected[k], type)) << k;
    }
  }
}

}  // namespace
}  // namespace ume::test

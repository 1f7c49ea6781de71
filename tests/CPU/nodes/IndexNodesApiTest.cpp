// The index, gather, scatter and selection nodes through the API, against
// plain-loop references with numpy's and ONNX's meaning, in the data types
// their support rows admit; indices that address nothing are refused
// without a read or write outside a buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CPU/nodes/support/ElementWiseCases.hpp"
#include "common/DataTypeNames.hpp"
#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

using Dims = std::vector<uint32_t>;

// Splits a row-major flat index into coordinates, last dimension fastest. For dims {2, 3, 4} and
// flat 7: 7 % 4 = 3, then 1 % 3 = 1, then 0 % 2 = 0, giving {0, 1, 3}.
std::vector<uint32_t> unravel(size_t flat, const Dims& dims) {
  std::vector<uint32_t> c(dims.size());
  // The d-- > 0 form visits size-1 down to 0 without the unsigned counter wrapping below zero.
  for (size_t d = dims.size(); d-- > 0;) {
    c[d] = static_cast<uint32_t>(flat % dims[d]);
    flat /= dims[d];
  }
  return c;
}

// Inverse of unravel, with dimension 0 slowest: {0, 1, 3} in {2, 3, 4} gives (0 * 3 + 1) * 4 + 3 =
// 7.
size_t ravel(const std::vector<uint32_t>& c, const Dims& dims) {
  size_t flat = 0;
  for (size_t d = 0; d < dims.size(); ++d) flat = flat * dims[d] + c[d];
  return flat;
}

// 0, 1, 2, ... in T (wrapping for narrow types), so that every element differs.
template <typename T>
std::vector<T> counting(size_t n, int start = 0) {
  std::vector<T> v(n);
  // The value passes through int before T, so for uint8 or int8 it wraps modulo 256 once n + start
  // passes the type's range.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>(static_cast<int>(i) + start);
  return v;
}

template <typename T>
void expectOutput(const RunResult& r, const std::vector<T>& expected, size_t k = 0) {
  // ASSERT returns early, so a failed run reports its describe() text and skips the output and
  // agreement checks.
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<T>(k), expected);
  EXPECT_TRUE(r.executionsAgree());
}

// An index tensor the op validation cannot see (an application input):
// out-of-range values reach the node and are refused when it runs.
TensorSpec appIndices(std::string name, Dims dims, const std::vector<int32_t>& values, Ume_DataType_t type = I32) {
  return tensorOf(std::move(name), type, std::move(dims), values);
}

// The graph must finalize and then fail on its first execute, because the bad index values only
// become visible when the node runs.
void expectRefusedAtExecute(const RunResult& r) {
  EXPECT_EQ(r.status("graphFinalize"), UME_SUCCESS) << r.describe();
  EXPECT_EQ(r.status("graphExecute 1"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
}

// Gather ----------------------------------------------------------------------

template <typename T>
std::vector<T> gatherReference(const std::vector<T>& data, const Dims& dims, uint32_t axis,
                               const std::vector<int32_t>& idx, const Dims& idxDims, Dims* outDims) {
  // Output dims are the data dims before the axis, then all index dims, then the data dims after
  // the axis: data {2, 3, 4} on axis 1 with indices {2, 2} gives {2, 2, 2, 4}.
  Dims out(dims.begin(), dims.begin() + axis);
  out.insert(out.end(), idxDims.begin(), idxDims.end());
  out.insert(out.end(), dims.begin() + axis + 1, dims.end());
  *outDims = out;
  std::vector<T> result(elementCount(out));
  for (size_t p = 0; p < result.size(); ++p) {
    const std::vector<uint32_t> c = unravel(p, out);
    // The output coordinates that fall in the index block pick which index value to read.
    std::vector<uint32_t> ic(c.begin() + axis, c.begin() + axis + idxDims.size());
    std::vector<uint32_t> src(c.begin(), c.begin() + axis);
    // The chosen index value replaces the whole index block, so the source coordinate again has
    // the data's rank.
    src.push_back(static_cast<uint32_t>(idx[ravel(ic, idxDims)]));
    src.insert(src.end(), c.begin() + axis + idxDims.size(), c.end());
    result[p] = data[ravel(src, dims)];
  }
  return result;
}

template <typename T>
void gatherEveryAxis(Ume_DataType_t type, bool quantized) {
  const Dims dims{2, 3, 4};
  // Counting from 1 keeps every element distinct, so a wrong source position shows as a wrong
  // value.
  const std::vector<T> data = counting<T>(elementCount(dims), 1);
  struct Indices {
    const char* label;
    Dims dims;
    std::vector<int32_t> values;  // taken modulo the axis extent
  };
  // The op validation admits indices of rank 1 and up; a rank-0 index is
  // checked on the node itself (IndexNodesTest).
  const Indices kIndices[] = {{"single", {1}, {1}}, {"vector", {3}, {1, 0, 1}}, {"matrix", {2, 2}, {1, 1, 0, 1}}};
  for (uint32_t axis = 0; axis < dims.size(); ++axis) {
    for (const Indices& ix : kIndices) {
      SCOPED_TRACE(std::string(ix.label) + " on axis " + std::to_string(axis) + " type " + std::to_string(type));
      std::vector<int32_t> values = ix.values;
      // Remaps each value with (v * 2 + axis) % extent so it stays inside the axis: on axis 0
      // (extent 2) every value becomes 0, and on axis 2 (extent 4) the vector {1, 0, 1} becomes
      // {0, 2, 0}.
      for (int32_t& v : values) v = (v * 2 + static_cast<int32_t>(axis)) % static_cast<int32_t>(dims[axis]);
      Dims outDims;
      const std::vector<T> expected = gatherReference(data, dims, axis, values, ix.dims, &outDims);
      // Each case runs with the indices as a static tensor and as an application input, and both
      // must give the reference result.
      for (const bool staticIndices : {true, false}) {
        TensorSpec in = tensorOf("data", type, dims, data);
        TensorSpec out = outputOf("out", type, outDims);
        // Input and output share scale and zero point, so the gathered codes must equal the input
        // codes unchanged and the raw reference applies.
        if (quantized) {
          in.quantized(0.5f, -3);
          out.quantized(0.5f, -3);
        }
        TensorSpec indices = appIndices("indices", ix.dims, values);
        if (staticIndices) indices.as(UME_TENSOR_TYPE_STATIC);
        expectOutput(runOp({"Gather", {scalarI32("axis", static_cast<int32_t>(axis))}, {in, indices}, {out}}),
                     expected);
      }
    }
  }
}

TEST(IndexNodesApi, GatherEveryAxisWithScalarAndTensorIndices) {
  gatherEveryAxis<float>(F32, false);
  gatherEveryAxis<int32_t>(I32, false);
  gatherEveryAxis<int64_t>(I64, false);
  gatherEveryAxis<uint8_t>(UQ8, true);
}

TEST(IndexNodesApi, GatherRefusesIndicesOutsideTheAxisWhenItRuns) {
  const std::vector<float> data = counting<float>(6);
  struct Case {
    const char* label;
    Dims dims;
    std::vector<int32_t> values;
    bool runs;
  };
  // Gathering on axis 1 of a [2, 3] tensor, index 2 is the last valid position and 3 lies one past
  // it; the single-element cases use an index tensor of shape {1}.
  const Case kCases[] = {
      {"last position", {2}, {0, 2}, true},  {"one past the axis", {2}, {0, 3}, false},
      {"negative", {2}, {-1, 0}, false},     {"single past the axis", {1}, {3}, false},
      {"single negative", {1}, {-1}, false}, {"single inside", {1}, {2}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // The gathered output is the kept leading dimension 2 followed by the index dims.
    Dims outDims{2};
    outDims.insert(outDims.end(), c.dims.begin(), c.dims.end());
    const RunResult r = runOp({"Gather",
                               {scalarI32("axis", 1)},
                               {tensorF32("data", {2, 3}, data), appIndices("i", c.dims, c.values)},
                               {outputF32("out", outDims)}});
    if (c.runs) {
      ASSERT_TRUE(r.ok()) << r.describe();
    } else {
      expectRefusedAtExecute(r);
    }
  }
}

// GatherNd --------------------------------------------------------------------

template <typename T>
std::vector<T> gatherNdReference(const std::vector<T>& data, const Dims& dims, const std::vector<int32_t>& idx,
                                 const Dims& idxDims, Dims* outDims) {
  // The last index dimension k is the tuple length: each tuple fixes the first k data coordinates
  // and copies the trailing data dims whole. With data {3, 4, 2} and indices {2, 2}, k = 2, the
  // output is {2, 2} and each slice holds 2 elements.
  const size_t k = idxDims.back();
  Dims out(idxDims.begin(), idxDims.end() - 1);
  out.insert(out.end(), dims.begin() + k, dims.end());
  *outDims = out;
  const size_t tuples = elementCount(Dims(idxDims.begin(), idxDims.end() - 1));
  const size_t slice = elementCount(Dims(dims.begin() + k, dims.end()));
  std::vector<T> result;
  for (size_t t = 0; t < tuples; ++t) {
    std::vector<uint32_t> c(dims.size(), 0);
    // Unset trailing coordinates stay 0, so ravel gives the slice's first element; the slice is
    // contiguous because the trailing dims are the fastest in row-major order.
    for (size_t j = 0; j < k; ++j) c[j] = static_cast<uint32_t>(idx[t * k + j]);
    const size_t start = ravel(c, dims);
    for (size_t e = 0; e < slice; ++e) result.push_back(data[start + e]);
  }
  return result;
}

template <typename T>
void gatherNdCases(Ume_DataType_t type, bool quantized) {
  const Dims dims{3, 4, 2};
  const std::vector<T> data = counting<T>(elementCount(dims), 2);
  struct Case {
    Dims idxDims;
    std::vector<int32_t> values;
  };
  const Case kCases[] = {
      {{2, 1}, {2, 0}},                                   // whole [4, 2] slices
      {{2, 2}, {0, 3, 2, 1}},                             // rows of 2
      {{2, 2, 3}, {0, 0, 1, 2, 3, 0, 1, 1, 1, 0, 2, 1}},  // single elements, 2-D batch of tuples
      {{3}, {1, 2, 1}},                                   // one tuple: a scalar output
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("type " + std::to_string(type) + " indices rank " + std::to_string(c.idxDims.size()));
    Dims outDims;
    const std::vector<T> expected = gatherNdReference(data, dims, c.values, c.idxDims, &outDims);
    TensorSpec in = tensorOf("data", type, dims, data);
    TensorSpec out = outputOf("out", type, outDims);
    if (quantized) {
      in.quantized(0.25f, 0);
      out.quantized(0.25f, 0);
    }
    // batch_dims 0 is the only setting these cases use; a non-zero value is refused in the next
    // test.
    expectOutput(runOp({"GatherNd", {scalarU32("batch_dims", 0)}, {in, appIndices("i", c.idxDims, c.values)}, {out}}),
                 expected);
  }
}

TEST(IndexNodesApi, GatherNdAddressesSlicesAndElements) {
  gatherNdCases<float>(F32, false);
  gatherNdCases<int32_t>(I32, false);
  gatherNdCases<int64_t>(I64, false);
  gatherNdCases<int8_t>(I8, false);
  gatherNdCases<uint8_t>(U8, false);
  gatherNdCases<uint8_t>(UQ8, true);
}

TEST(IndexNodesApi, GatherNdRefusesBatchDimensionsAndIndicesOutsideTheData) {
  const std::vector<float> data = counting<float>(6);
  // The validation admits batch_dims 1 here; the node has no batched gather.
  const RunResult batched = runOp({"GatherNd",
                                   {scalarU32("batch_dims", 1)},
                                   {tensorF32("data", {2, 3}, data), appIndices("i", {2, 1}, {0, 2})},
                                   {outputF32("out", {2})}});
  // The refusal comes from graphAddNode, before finalize, unlike the out-of-range index cases that
  // follow.
  EXPECT_EQ(batched.status("graphAddNode op"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << batched.describe();
  // A single tuple (1, 2) of data [2, 3] reads flat position 1 * 3 + 2 = 5, whose value is 5.
  const RunResult zero = runOp({"GatherNd",
                                {scalarU32("batch_dims", 0)},
                                {tensorF32("data", {2, 3}, data), appIndices("i", {1, 2}, {1, 2})},
                                {outputF32("out", {1})}});
  expectOutput(zero, std::vector<float>{5});
  // Column 3, row 2 and row -1 each fall outside [2, 3] in one coordinate.
  for (const std::vector<int32_t>& bad : {std::vector<int32_t>{1, 3}, {2, 0}, {-1, 0}}) {
    expectRefusedAtExecute(runOp({"GatherNd",
                                  {scalarU32("batch_dims", 0)},
                                  {tensorF32("data", {2, 3}, data), appIndices("i", {1, 2}, bad)},
                                  {outputF32("out", {1})}}));
  }
}

// GatherElements ----------------------------------------------------------------

template <typename T>
void gatherElementsCases(Ume_DataType_t type) {
  struct Case {
    Dims data, idx;
  };
  // In every case the index dims are no larger than the data dims on every axis, so an index
  // coordinate taken off the chosen axis stays valid in the data.
  const Case kCases[] = {{{2, 3}, {2, 2}}, {{3, 2, 4}, {2, 2, 3}}, {{2, 2, 3, 2}, {2, 1, 3, 2}}};
  for (const Case& c : kCases) {
    const std::vector<T> data = counting<T>(elementCount(c.data), 3);
    for (uint32_t axis = 0; axis < c.data.size(); ++axis) {
      SCOPED_TRACE("rank " + std::to_string(c.data.size()) + " axis " + std::to_string(axis));
      std::vector<int32_t> idx(elementCount(c.idx));
      std::vector<T> expected(idx.size());
      for (size_t p = 0; p < idx.size(); ++p) {
        // (p * 7 + 1) % extent varies the index from element to element while keeping it inside
        // the axis; p = 0 always reads position 1, or 0 when the extent is 1.
        idx[p] = static_cast<int32_t>((p * 7 + 1) % c.data[axis]);
        std::vector<uint32_t> src = unravel(p, c.idx);
        // Only the coordinate along the axis comes from the index; the others are the output
        // element's own coordinates.
        src[axis] = static_cast<uint32_t>(idx[p]);
        expected[p] = data[ravel(src, c.data)];
      }
      expectOutput(runOp({"GatherElements",
                          {scalarU32("axis", axis)},
                          {tensorOf("data", type, c.data, data), appIndices("i", c.idx, idx)},
                          {outputOf("out", type, c.idx)}}),
                   expected);
    }
  }
}

TEST(IndexNodesApi, GatherElementsOnEveryAxis) {
  gatherElementsCases<float>(F32);
  gatherElementsCases<int32_t>(I32);
  gatherElementsCases<int64_t>(I64);
}

TEST(IndexNodesApi, GatherElementsRefusesIndicesOutsideTheAxis) {
  const std::vector<float> data = counting<float>(6);
  // The axis has extent 3, so 3 is one past its end and -1 is refused rather than counted from the
  // end.
  for (const std::vector<int32_t>& bad : {std::vector<int32_t>{0, 3, 1, 1}, {0, -1, 1, 1}}) {
    expectRefusedAtExecute(runOp({"GatherElements",
                                  {scalarU32("axis", 1)},
                                  {tensorF32("data", {2, 3}, data), appIndices("i", {2, 2}, bad)},
                                  {outputF32("out", {2, 2})}}));
  }
}

// ScatterNd -----------------------------------------------------------------------

template <typename T>
T reduce(T current, T update, uint32_t reduction) {
  // Reduction 0 replaces, 1 adds and 2 multiplies; any other value is treated as multiply here.
  if (reduction == 0) return update;
  if constexpr (std::is_integral_v<T>) {
    using W = std::make_unsigned_t<std::conditional_t<(sizeof(T) < 4), int32_t, T>>;
    const W a = static_cast<W>(current), b = static_cast<W>(update);
    return static_cast<T>(reduction == 1 ? static_cast<W>(a + b) : static_cast<W>(a * b));
  } else {
    return reduction == 1 ? current + update : current * update;
  }
}

// Data [4, 3]; tuples of one entry address rows, of two single elements.
struct ScatterNdCase {
  const char* label;
  Dims idxDims, updDims;
  std::vector<int32_t> idx;
};
// In the row case, tuple 1 appears twice, so row 1 receives two updates; in the element case, (0,
// 2) appears twice.
const ScatterNdCase kScatterNdCases[] = {
    {"rows, one repeated", {3, 1}, {3, 3}, {1, 3, 1}},
    {"elements, one repeated", {3, 2}, {3}, {0, 2, 3, 0, 0, 2}},
};

template <typename T>
std::vector<T> scatterNdReference(std::vector<T> data, const Dims& dims, const ScatterNdCase& c,
                                  const std::vector<T>& updates, uint32_t reduction) {
  // Only rank-2 index tensors are handled: idxDims[0] counts the tuples and idxDims[1] is the
  // tuple length.
  const size_t k = c.idxDims.back();
  const size_t tuples = c.idxDims[0];
  const size_t slice = elementCount(Dims(dims.begin() + k, dims.end()));
  for (size_t t = 0; t < tuples; ++t) {
    std::vector<uint32_t> coord(dims.size(), 0);
    for (size_t j = 0; j < k; ++j) coord[j] = static_cast<uint32_t>(c.idx[t * k + j]);
    const size_t start = ravel(coord, dims);
    // Updates are applied in tuple order, so for a repeated tuple the last update wins under
    // replace and the updates accumulate under add and multiply.
    for (size_t e = 0; e < slice; ++e) data[start + e] = reduce(data[start + e], updates[t * slice + e], reduction);
  }
  return data;
}

template <typename T>
void scatterNdCases(Ume_DataType_t type) {
  const Dims dims{4, 3};
  const std::vector<T> data = counting<T>(12, 1);
  for (const ScatterNdCase& c : kScatterNdCases) {
    // Updates count up from 5 while the data counts up from 1, so the two cannot be confused in
    // the result.
    const std::vector<T> updates = counting<T>(elementCount(c.updDims), 5);
    for (uint32_t reduction = 0; reduction < 3; ++reduction) {
      SCOPED_TRACE(std::string(c.label) + " type " + std::to_string(type) + " reduction " + std::to_string(reduction));
      expectOutput(runOp({"ScatterNd",
                          {scalarU32("reduction", reduction)},
                          {tensorOf("data", type, dims, data), appIndices("i", c.idxDims, c.idx),
                           tensorOf("updates", type, c.updDims, updates)},
                          {outputOf("out", type, dims)}}),
                   scatterNdReference(data, dims, c, updates, reduction));
    }
  }
}

TEST(IndexNodesApi, ScatterNdWithEachReduction) {
  scatterNdCases<float>(F32);
  scatterNdCases<int32_t>(I32);
  scatterNdCases<int64_t>(I64);
  scatterNdCases<int8_t>(I8);
  scatterNdCases<uint8_t>(U8);
}

TEST(IndexNodesApi, ScatterNdOfBoolDataKeepsTruthValues) {
  const std::vector<uint8_t> data{1, 0, 1, 0};
  const std::vector<uint8_t> updates{1, 0};
  // Replace: the updates as stored; add and multiply: whether the sum or
  // product is non-zero.
  const std::vector<std::vector<uint8_t>> expected{{1, 1, 0, 0}, {1, 1, 1, 0}, {1, 0, 0, 0}};
  for (uint32_t reduction = 0; reduction < 3; ++reduction) {
    SCOPED_TRACE(reduction);
    expectOutput(runOp({"ScatterNd",
                        {scalarU32("reduction", reduction)},
                        {tensorOf("data", B8, {4}, data), appIndices("i", {2, 1}, {1, 2}),
                         tensorOf("updates", B8, {2}, updates)},
                        {outputOf("out", B8, {4})}}),
                 expected[reduction]);
  }
}

TEST(IndexNodesApi, ScatterNdRequantizesUint8IntoTheOutputParameters) {
  // Data real = 0.5 (q - 10), updates real = 0.25 (q - 4), output real = 1.0 (q - 2).
  const std::vector<uint8_t> data{10, 12, 14, 16};
  const std::vector<uint8_t> updates{12, 20, 8};
  // The data decode to {0, 1, 2, 3} and the updates to {2, 4, 1}; under add, element 1 becomes 1 +
  // 2 + 1 = 4 and element 3 becomes 3 + 4 = 7, which re-encode as 6 and 9 in the output.
  const auto dataReal = [&](size_t i) { return 0.5f * (static_cast<int>(data[i]) - 10); };
  const auto updReal = [&](size_t i) { return 0.25f * (static_cast<int>(updates[i]) - 4); };
  // Tuples 1, 3, 1: element 1 is reached twice.
  const std::vector<std::vector<float>> expectedReal{
      {dataReal(0), updReal(2), dataReal(2), updReal(1)},
      {dataReal(0), dataReal(1) + updReal(0) + updReal(2), dataReal(2), dataReal(3) + updReal(1)},
      {dataReal(0), dataReal(1) * updReal(0) * updReal(2), dataReal(2), dataReal(3) * updReal(1)},
  };
  for (uint32_t reduction = 0; reduction < 3; ++reduction) {
    SCOPED_TRACE(reduction);
    const RunResult r = runOp({"ScatterNd",
                               {scalarU32("reduction", reduction)},
                               {tensorU8("data", {4}, data, 0.5f, -10), appIndices("i", {3, 1}, {1, 3, 1}),
                                tensorU8("updates", {3}, updates, 0.25f, -4)},
                               {outputU8("out", {4}, 1.0f, -2)}});
    ASSERT_TRUE(r.ok()) << r.describe();
    // A tolerance of one output step allows for rounding in the requantization.
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(expectedReal[reduction], 1.0f, -2), 1));
  }
}

TEST(IndexNodesApi, ScatterNdRefusesTuplesOutsideTheData) {
  // No parameters are given, so the default reduction applies; row 4 lies one past the 4 rows, and
  // -1 is refused.
  for (const std::vector<int32_t>& bad : {std::vector<int32_t>{4}, {-1}}) {
    expectRefusedAtExecute(runOp({"ScatterNd",
                                  {},
                                  {tensorF32("data", {4, 2}, counting<float>(8)), appIndices("i", {1, 1}, bad),
                                   tensorF32("updates", {1, 2}, {7, 8})},
                                  {outputF32("out", {4, 2})}}));
  }
}

// ScatterElements -------------------------------------------------------------------

TEST(IndexNodesApi, ScatterElementsReplacesAddsAndMultiplies) {
  struct Case {
    const char* label;
    Dims dims, idxDims;
    std::vector<float> data;
    std::vector<int32_t> idx;
    std::vector<float> updates;
    uint32_t axis, reduction;
    std::vector<float> expected;
  };
  // In "axis 0 replace", update (r, c) goes to row idx(r, c) of column c: update 4 at (1, 0) with
  // index 0 lands at (0, 0), and update 3 at (0, 2) with index 2 lands at (2, 2).
  const Case kCases[] = {
      {"axis 0 replace",
       {3, 3},
       {2, 3},
       std::vector<float>(9, 0.0f),
       {1, 0, 2, 0, 2, 1},
       {1, 2, 3, 4, 5, 6},
       0,
       0,
       {4, 2, 0, 1, 0, 6, 0, 5, 3}},
      {"axis 1 replace, last wins",
       {2, 3},
       {2, 2},
       std::vector<float>(6, 0.0f),
       {2, 0, 1, 1},
       {5, 6, 7, 8},
       1,
       0,
       {6, 0, 5, 0, 8, 0}},
      {"axis 1 add",
       {2, 3},
       {2, 2},
       std::vector<float>(6, 0.0f),
       {2, 0, 1, 1},
       {5, 6, 7, 8},
       1,
       1,
       {6, 0, 5, 0, 15, 0}},
      {"axis 1 multiply",
       {2, 3},
       {2, 2},
       std::vector<float>(6, 1.0f),
       {2, 0, 1, 1},
       {5, 6, 7, 8},
       1,
       2,
       {6, 1, 5, 1, 56, 1}},
      {"rank 1", {4}, {2}, {1, 2, 3, 4}, {3, 0}, {9, 8}, 0, 0, {8, 2, 3, 9}},
      {"rank 4 axis 2", {1, 2, 3, 1}, {1, 2, 1, 1}, counting<float>(6), {2, 0}, {10, 20}, 2, 1, {0, 1, 12, 23, 4, 5}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // Each case also runs with unsigned 32-bit indices; all of its index values are non-negative,
    // so the results must match.
    for (const Ume_DataType_t indexType : {I32, U32}) {
      expectOutput(runOp({"ScatterElements",
                          {scalarU32("axis", c.axis), scalarU32("reduction", c.reduction)},
                          {tensorF32("data", c.dims, c.data), appIndices("i", c.idxDims, c.idx, indexType),
                           tensorF32("updates", c.idxDims, c.updates)},
                          {outputF32("out", c.dims)}}),
                   c.expected);
    }
  }
  // Without parameters: axis 0, replace.
  expectOutput(runOp({"ScatterElements",
                      {},
                      {tensorF32("data", {2, 2}, {1, 2, 3, 4}), appIndices("i", {1, 2}, {1, 0}),
                       tensorF32("updates", {1, 2}, {7, 8})},
                      {outputF32("out", {2, 2})}}),
               std::vector<float>{1, 8, 7, 4});
}

TEST(IndexNodesApi, ScatterElementsRefusesIndicesOutsideTheAxis) {
  // The axis has extent 2, so index 2 is one past its end.
  for (const std::vector<int32_t>& bad : {std::vector<int32_t>{0, 2}, {-1, 0}}) {
    expectRefusedAtExecute(
        runOp({"ScatterElements",
               {scalarU32("axis", 1)},
               {tensorF32("data", {1, 2}, {1, 2}), appIndices("i", {1, 2}, bad), tensorF32("updates", {1, 2}, {7, 8})},
               {outputF32("out", {1, 2})}}));
  }
}

// TopK --------------------------------------------------------------------------------

TEST(IndexNodesApi, TopKOrdersLargestFirstAndTiesByIndex) {
  const std::vector<float> data{3, 1, 3, 2, 5, /* row 2 */ 0, 0, -1, 0, 4};
  const RunResult r = runOp({"TopK",
                             {scalarU32("k", 3)},
                             {tensorF32("in", {2, 5}, data)},
                             {outputF32("values", {2, 3}), outputOf("indices", I32, {2, 3})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  // Row 1 {3, 1, 3, 2, 5} yields 5 at index 4, then its two 3s at indices 0 and 2, the lower index
  // first; row 2 yields 4, then its zeros at indices 0 and 1.
  EXPECT_EQ(r.output<float>(0), (std::vector<float>{5, 3, 3, 4, 0, 0}));
  EXPECT_EQ(r.output<int32_t>(1), (std::vector<int32_t>{4, 0, 2, 4, 0, 1}));

  const std::vector<int32_t> ints{7, -2, 7, 9};
  // k equals the full length, so the whole input is ordered, and the indices go to an unsigned
  // 32-bit output.
  const RunResult ri = runOp({"TopK",
                              {scalarU32("k", 4)},
                              {tensorOf("in", I32, {4}, ints)},
                              {outputOf("values", I32, {4}), outputOf("indices", U32, {4})}});
  ASSERT_TRUE(ri.ok()) << ri.describe();
  EXPECT_EQ(ri.output<int32_t>(0), (std::vector<int32_t>{9, 7, 7, -2}));
  EXPECT_EQ(ri.output<uint32_t>(1), (std::vector<uint32_t>{3, 0, 2, 1}));

  // The values output uses the input's scale and zero point, so the selected codes come out
  // unchanged, and the tie at 200 keeps index 1 before index 2.
  TensorSpec q = tensorU8("in", {1, 4}, {10, 200, 200, 30}, 0.5f, 0);
  const RunResult rq = runOp(
      {"TopK", {scalarU32("k", 2)}, {q}, {outputU8("values", {1, 2}, 0.5f, 0), outputOf("indices", I32, {1, 2})}});
  ASSERT_TRUE(rq.ok()) << rq.describe();
  EXPECT_EQ(rq.output<uint8_t>(0), (std::vector<uint8_t>{200, 200}));
  EXPECT_EQ(rq.output<int32_t>(1), (std::vector<int32_t>{1, 2}));
}

// OneHot ------------------------------------------------------------------------------

template <typename T>
void oneHotEveryAxis(Ume_DataType_t outType, T on, T off) {
  const Dims idxDims{2, 3};
  const std::vector<int32_t> idx{0, 2, 1, 3, -1, 2};  // 3 and -1 lie outside depth 3: all off
  const uint32_t depth = 3;
  // The axis runs up to and including the index rank, because the depth dimension may also be
  // appended after the last index dimension.
  for (uint32_t axis = 0; axis <= idxDims.size(); ++axis) {
    SCOPED_TRACE("axis " + std::to_string(axis) + " type " + std::to_string(outType));
    Dims outDims = idxDims;
    // For axis 0 the output is {3, 2, 3}; for axis 2 it is {2, 3, 3}.
    outDims.insert(outDims.begin() + axis, depth);
    std::vector<T> expected(elementCount(outDims));
    for (size_t p = 0; p < expected.size(); ++p) {
      std::vector<uint32_t> c = unravel(p, outDims);
      const uint32_t d = c[axis];
      c.erase(c.begin() + axis);
      // An element is on only when its position along the depth axis equals the index at its
      // remaining coordinates, so 3 and -1 match no position.
      expected[p] = idx[ravel(c, idxDims)] == static_cast<int32_t>(d) ? on : off;
    }
    // On and off values are passed as float 32 or int32 scalars, matching the output type.
    ParamSpec onParam = outType == F32 ? scalarF32("on_value", static_cast<float>(on))
                                       : scalarI32("on_value", static_cast<int32_t>(on));
    ParamSpec offParam = outType == F32 ? scalarF32("off_value", static_cast<float>(off))
                                        : scalarI32("off_value", static_cast<int32_t>(off));
    std::vector<ParamSpec> params{scalarU32("depth", depth), onParam, offParam};
    // The last axis is also the default.
    if (axis < idxDims.size()) params.push_back(scalarU32("axis", axis));
    expectOutput(runOp({"OneHot", params, {appIndices("i", idxDims, idx)}, {outputOf("out", outType, outDims)}}),
                 expected);
  }
}

TEST(IndexNodesApi, OneHotOnEveryAxisInFloatAndInt32) {
  oneHotEveryAxis<float>(F32, 2.5f, -1.0f);
  // The on and off tensors are built in the output's type.
  oneHotEveryAxis<int32_t>(I32, 7, 0);
}

// NonZero ------------------------------------------------------------------------------

template <typename T>
void nonZeroCoordinates(Ume_DataType_t type) {
  SCOPED_TRACE("type " + std::to_string(type));
  const std::vector<T> data{0, 5, 0, 7, 0, 9};
  // One row per listed element; the rows after the last one repeat it.
  // (The op validation admits no "INDICES": the dimension-major layout is
  // covered on the kernel.)
  expectOutput(runOp({"NonZero", {}, {tensorOf("in", type, {2, 3}, data)}, {outputOf("out", I32, {6, 2})}}),
               std::vector<int32_t>{0, 1, 1, 0, 1, 2, 1, 2, 1, 2, 1, 2});
}

TEST(IndexNodesApi, NonZeroListsCoordinates) {
  nonZeroCoordinates<float>(F32);
  nonZeroCoordinates<int32_t>(I32);
  nonZeroCoordinates<uint32_t>(U32);
  nonZeroCoordinates<int64_t>(I64);
  nonZeroCoordinates<int8_t>(I8);
  nonZeroCoordinates<uint8_t>(B8);
  // -0.0 is zero and NaN is not; no non-zero element gives zeros.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Only the NaN at position 1 counts, so the three rows read 1, the later two repeating it.
  expectOutput(runOp({"NonZero", {}, {tensorF32("in", {3}, {-0.0f, nan, 0.0f})}, {outputOf("out", I32, {3, 1})}}),
               std::vector<int32_t>{1, 1, 1});
  expectOutput(runOp({"NonZero", {}, {tensorF32("in", {2}, {0, 0})}, {outputOf("out", I32, {2, 1})}}),
               std::vector<int32_t>{0, 0});
}

TEST(IndexNodesApi, NonZeroRefusesAnOutputWithoutRoomForEveryElement) {
  // Only three elements are non-zero, but five rows are fewer than the six elements, and finalize
  // refuses the graph before any execute.
  const RunResult r =
      runOp({"NonZero", {}, {tensorF32("in", {2, 3}, {0, 1, 0, 1, 0, 1})}, {outputOf("out", I32, {5, 2})}});
  EXPECT_EQ(r.status("graphFinalize"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
}

// Argmax, Argmin -------------------------------------------------------------------------

template <typename T>
std::vector<int32_t> argReference(const std::vector<T>& data, const Dims& dims, uint32_t axis, bool max) {
  // The reduced axis keeps extent 1, so unravel over the reduced dims gives every position with
  // the axis coordinate at 0.
  Dims reduced = dims;
  reduced[axis] = 1;
  std::vector<int32_t> out(elementCount(reduced));
  for (size_t p = 0; p < out.size(); ++p) {
    std::vector<uint32_t> c = unravel(p, reduced);
    int32_t best = 0;
    for (uint32_t k = 1; k < dims[axis]; ++k) {
      std::vector<uint32_t> a = c, b = c;
      a[axis] = k;
      b[axis] = static_cast<uint32_t>(best);
      const T x = data[ravel(a, dims)], y = data[ravel(b, dims)];
      // The strict comparison replaces the best only on a strictly larger or smaller value, so
      // ties keep the lowest index.
      if (max ? x > y : x < y) best = static_cast<int32_t>(k);
    }
    out[p] = best;
  }
  return out;
}

// `step` spreads the values: uint32 ones from 2^31 up must order above the
// smaller ones.
template <typename T>
void argMinMaxCases(Ume_DataType_t type, bool quantized, T step = 1) {
  const Dims dims{2, 3, 4};
  // Few distinct values, so that ties occur along every axis.
  std::vector<T> data(elementCount(dims));
  // (i * 5) % 7 takes values 0 to 6 before scaling; with step 0x28000000, the largest value 6 *
  // step lies above 2^31.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<T>((i * 5) % 7 * step);
  for (const char* op : {"Argmax", "Argmin"}) {
    const bool max = std::string(op) == "Argmax";
    for (uint32_t axis = 0; axis < dims.size(); ++axis) {
      for (const bool keepDims : {false, true}) {
        for (const Ume_DataType_t outType : {I32, U32}) {
          if (!max && quantized && outType == U32) continue;  // the fixed-point Argmin row outputs I32 only
          SCOPED_TRACE(std::string(op) + " axis " + std::to_string(axis) + (keepDims ? " keep" : "") + " type " +
                       std::to_string(type) + " out " + std::to_string(outType));
          Dims outDims;
          // The reduced axis is dropped, or kept with extent 1 when keep_dims is set; the flat
          // reference does not change either way.
          for (uint32_t d = 0; d < dims.size(); ++d) {
            if (d != axis) {
              outDims.push_back(dims[d]);
            } else if (keepDims) {
              outDims.push_back(1);
            }
          }
          TensorSpec in = tensorOf("in", type, dims, data);
          // Only UQ8 uses zero point -3; SQ8 uses 0. The comparison works on stored codes, so the
          // quantization parameters must not reorder them.
          if (quantized) in.quantized(0.5f, type == UQ8 ? -3 : 0);
          std::vector<ParamSpec> params{scalarU32("axis", axis)};
          if (keepDims) params.push_back(scalarBool("keep_dims", true));
          expectOutput(runOp({op, params, {in}, {outputOf("out", outType, outDims)}}),
                       argReference(data, dims, axis, max));
        }
      }
    }
  }
}

TEST(IndexNodesApi, ArgmaxAndArgminOnEveryAxis) {
  argMinMaxCases<float>(F32, false);
  argMinMaxCases<int32_t>(I32, false);
  argMinMaxCases<uint32_t>(U32, false, 0x28000000u);
  argMinMaxCases<uint8_t>(UQ8, true);
  argMinMaxCases<int8_t>(SQ8, true);
}

TEST(IndexNodesApi, ArgmaxTiesKeepTheFirstIndex) {
  // Positions 1 and 2 both hold the maximum 3, and position 1 is expected.
  expectOutput(
      runOp({"Argmax", {scalarU32("axis", 0)}, {tensorF32("in", {4}, {1, 3, 3, 2})}, {outputOf("out", I32, {1})}}),
      std::vector<int32_t>{1});
  expectOutput(
      runOp({"Argmin", {scalarU32("axis", 0)}, {tensorF32("in", {3}, {2, 1, 1})}, {outputOf("out", I32, {1})}}),
      std::vector<int32_t>{1});
}

// CumulativeSum ---------------------------------------------------------------------------

template <typename T>
std::vector<T> cumsumReference(const std::vector<T>& data, const Dims& dims, uint32_t axis, bool exclusive,
                               bool reverse) {
  std::vector<T> out(data.size());
  for (size_t p = 0; p < data.size(); ++p) {
    const std::vector<uint32_t> c = unravel(p, dims);
    // Each output adds up, along the axis, the elements before its own position (after it when
    // reverse is set), and its own element too unless exclusive is set: [1, 2, 3] exclusive and
    // reversed gives [5, 3, 0].
    T sum{};
    for (uint32_t k = 0; k < dims[axis]; ++k) {
      const bool before = reverse ? k > c[axis] : k < c[axis];
      if (before || (!exclusive && k == c[axis])) {
        std::vector<uint32_t> s = c;
        s[axis] = k;
        sum += data[ravel(s, dims)];
      }
    }
    out[p] = sum;
  }
  return out;
}

TEST(IndexNodesApi, CumulativeSumExclusiveAndReverseOnEveryAxis) {
  const Dims dims{2, 3, 4};
  // Starting below zero gives negative, zero and positive elements, so signs mix within the sums.
  const std::vector<float> floats = counting<float>(24, -5);
  const std::vector<int32_t> ints = counting<int32_t>(24, -7);
  for (uint32_t axis = 0; axis < dims.size(); ++axis) {
    for (const bool exclusive : {false, true}) {
      for (const bool reverse : {false, true}) {
        SCOPED_TRACE("axis " + std::to_string(axis) + (exclusive ? " exclusive" : "") + (reverse ? " reverse" : ""));
        const std::vector<ParamSpec> params{scalarU32("axis", axis), scalarBool("exclusive", exclusive),
                                            scalarBool("reverse", reverse)};
        expectOutput(runOp({"CumulativeSum", params, {tensorF32("in", dims, floats)}, {outputF32("out", dims)}}),
                     cumsumReference(floats, dims, axis, exclusive, reverse));
        expectOutput(runOp({"CumulativeSum", params, {tensorOf("in", I32, dims, ints)}, {outputOf("out", I32, dims)}}),
                     cumsumReference(ints, dims, axis, exclusive, reverse));
      }
    }
  }
}

TEST(IndexNodesApi, CumulativeSumOfUint8RescalesIntoTheOutput) {
  // Input real = 0.5 (q - 10), output real = 1.0 q: [12, 14] sums to [1, 3].
  const RunResult r = runOp({"CumulativeSum",
                             {scalarU32("axis", 0)},
                             {tensorU8("in", {2}, {12, 14}, 0.5f, -10)},
                             {outputU8("out", {2}, 1.0f, 0)}});
  expectOutput(r, std::vector<uint8_t>{1, 3});
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// An output scale so small that every rescaled sum saturates: the sums
// clamp to the type's ends without overflowing int32 on the zero point.
TEST(IndexNodesApi, CumulativeSumTinyOutputScaleSaturates) {
  // The inputs decode to 2, -6 and 0, so the sums are 2, -4 and -4; dividing them by the 1e-30
  // output scale gives magnitudes near 1e30, far beyond uint8, so the positive sum must clamp to
  // 255 and the negative ones to 0.
  const RunResult r = runOp({"CumulativeSum",
                             {scalarU32("axis", 0)},
                             {tensorU8("in", {3}, {12, 4, 10}, 1.0f, -10)},
                             {outputU8("out", {3}, 1e-30f, -200)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{255, 0, 0}));  // sums 2, -4, -4
}

}  // namespace
}  // namespace ume::test

/*
 * Builds quantization rule cases for ops whose outputs mix values copied from the input with
 * values the op writes itself: Pad with the constant scheme, SpaceToBatch, and ScatterNd with
 * three reductions. reference walks every output element, asks an op-specific source mapping which
 * input element it comes from, and requantizes that element's real value onto the output's pair,
 * or writes the own value when the mapping gives none. makeCase builds the tensors and gives a
 * refused case no expected bytes.
 */
#include "support/WrittenValueCases.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace ume::test {
namespace {

constexpr Ume_DataType_t kU8 = UME_DATATYPE_UFIXED_POINT_8;

using Index4 = std::array<uint32_t, 4>;

// One pair for every element (axis -1), one per index along `axis`, or
// no record at all (no pairs): stored values taken as they are.
struct Records {
  // -1 for one record over the whole tensor, else the tensor axis whose index selects the pair.
  int32_t axis;
  std::vector<Quant> pairs;

  // Callers ask only records that have pairs: reference checks the input for pairs first, and
  // every output record here has at least one.
  Quant at(const Index4& index) const { return axis < 0 ? pairs[0] : pairs[index[static_cast<size_t>(axis)]]; }
};

Records perTensor(Quant q) { return {-1, {q}}; }

TensorSpec withRecords(TensorSpec t, const Records& r) {
  // The pair the tensor was built with is replaced by an undefined record.
  if (r.pairs.empty()) t.quant = {UME_DEFINITION_UNDEFINED, UME_QUANTIZATION_ENCODING_UNDEFINED, {}};
  // One pair: the per-tensor record from the tensor's construction stays.
  if (r.axis < 0) return t;
  std::vector<float> scales;
  std::vector<int32_t> offsets;
  for (const Quant& q : r.pairs) {
    scales.push_back(q.scale);
    // Each offset is the negated zero point: zero point 100 is stored as offset -100.
    offsets.push_back(-q.zeroPoint);
  }
  t.quantizedPerAxis(r.axis, scales, offsets);
  return t;
}

// Records of input and output: the same pairs on both, and where the op
// changes the extent of their axis, as many as each holds.
struct RecordCase {
  std::string label;
  Records in;
  Records out;
  // A refused case gets no expected bytes from makeCase.
  bool refused;
};

// A value the op writes of its own: real 0, or a constant as the pad
// kernel quantizes it (the quotient in single precision plus the zero
// point, truncated and saturated, as with one pair).
struct OwnValue {
  std::string label;
  std::optional<float> constant;

  uint8_t codeOn(Quant q) const {
    if (!constant) return onRecord(0.0, q, kU8);
    // Constant 0 on kOne gives 0 / 0.05 + 10 = code 10; constant 100 gives 2000 + 10 = 2010,
    // saturated to 255.
    const float code = *constant / q.scale + static_cast<float>(q.zeroPoint);
    return static_cast<uint8_t>(std::clamp(std::trunc(code), 0.0f, 255.0f));
  }
};

// The 12 codes of the [1, 2, 2, 3] input in row-major order, so element {0, 1, 0, 1} reads
// kCodes[7] = 60.
const std::vector<int32_t> kCodes{12, 40, 150, 200, 7, 99, 30, 60, 210, 5, 120, 250};
const std::vector<uint32_t> kInputDims{1, 2, 2, 3};

// The pair of a one-record tensor, and the pair an input without records is built with before
// withRecords removes it.
constexpr Quant kOne{0.05f, 10};
// Three equal pairs along an axis of extent 3: per-axis records in form, one pair in value.
const std::vector<Quant> kEqual{kOne, kOne, kOne};
// Zero points 10, 100, 200: real 0 is a different code in every channel.
const std::vector<Quant> kChannels{{0.05f, 10}, {0.1f, 100}, {0.02f, 200}};

// Row-major split, last axis fastest: flat 7 in {1, 2, 2, 3} gives {0, 1, 0, 1}.
Index4 indexOf(size_t flat, const std::vector<uint32_t>& dims) {
  Index4 index{};
  for (size_t k = 4; k-- > 0;) {
    index[k] = static_cast<uint32_t>(flat % dims[k]);
    flat /= dims[k];
  }
  return index;
}

// Inverse of indexOf: {0, 1, 0, 1} in {1, 2, 2, 3} gives ((0*2+1)*2+0)*3+1 = 7.
size_t flatOf(const Index4& index, const std::vector<uint32_t>& dims) {
  size_t flat = 0;
  for (size_t k = 0; k < 4; ++k) flat = flat * dims[k] + index[k];
  return flat;
}

// Every output element: the real value of the input element it comes
// from on the output's pair, or the own value on it.
std::vector<uint8_t> reference(const RecordCase& r, const OwnValue& own, const std::vector<uint32_t>& outDims,
                               const std::function<std::optional<Index4>(const Index4&)>& source) {
  // Element count of the output, e.g. 1*4*4*3 = 48 for pad 1 on axes 1 and 2.
  size_t count = 1;
  for (uint32_t d : outDims) count *= d;
  std::vector<uint8_t> expected;
  for (size_t flat = 0; flat < count; ++flat) {
    const Index4 o = indexOf(flat, outDims);
    const std::optional<Index4> i = source(o);
    // No source element: a padding position, which takes the own value quantized on this output
    // element's pair.
    if (!i) {
      expected.push_back(own.codeOn(r.out.at(o)));
      continue;
    }
    const int32_t code = kCodes[flatOf(*i, kInputDims)];
    // An input without records passes its stored code through unchanged, whatever the output's
    // pair.
    if (r.in.pairs.empty()) {
      expected.push_back(static_cast<uint8_t>(code));
      continue;
    }
    // Otherwise the code is turned into its real value on the input element's pair and requantized
    // on the output element's pair, each picked by its own index.
    expected.push_back(onRecord(realOf(code, r.in.at(*i)), r.out.at(o), kU8));
  }
  return expected;
}

QuantizationRuleCase makeCase(std::string label, const RecordCase& r, std::string opType, std::vector<ParamSpec> params,
                              const std::vector<uint32_t>& outDims, std::vector<uint8_t> expected) {
  // When the input has no pairs, x is built with kOne and withRecords then removes that record.
  TensorSpec x =
      withRecords(codesTensor("x", kU8, kInputDims, kCodes, r.in.pairs.empty() ? kOne : r.in.pairs[0]), r.in);
  // The output is built with its first pair, which withRecords keeps for one pair or replaces with
  // per-axis records.
  TensorSpec y = withRecords(outputOfType("y", kU8, outDims, r.out.pairs[0]), r.out);
  return {std::move(label),
          {std::move(opType), std::move(params), {std::move(x)}, {std::move(y)}},
          r.refused ? std::vector<uint8_t>{} : std::move(expected)};
}

// ---- Pad, constant scheme ----

void addPads(std::vector<QuantizationRuleCase>& cases) {
  // Output records along axis 1 hold one pair per output row: with pad 1 before, output rows 1 and
  // 2 hold input rows 0 and 1, so the fourth case gives them the input's two pairs and the padding
  // rows 0 and 3 copies of their neighbours.
  const std::vector<RecordCase> records{
      {"one pair", perTensor(kOne), perTensor(kOne), false},
      {"equal pairs along axis 3", {3, kEqual}, {3, kEqual}, false},
      {"pairs that differ along axis 3", {3, kChannels}, {3, kChannels}, false},
      {"pairs that differ along the padded axis 1",
       {1, {{0.05f, 10}, {0.1f, 100}}},
       {1, {{0.05f, 10}, {0.05f, 10}, {0.1f, 100}, {0.1f, 100}}},
       true},
      {"an input without a record into pairs that differ along the padded axis 1",
       {-1, {}},
       {1, {{0.05f, 10}, {0.1f, 50}, {0.1f, 100}, {0.02f, 200}}},
       false},
  };
  // No constant means real 0 on the output pair; constant 100 saturates to 255 on every pair used
  // here, while 0.5 on {0.02, 200} gives 25 + 200 = 225.
  const std::vector<OwnValue> values{
      {"no constant", std::nullopt}, {"constant 0", 0.0f}, {"constant 0.5", 0.5f}, {"constant 100", 100.0f}};
  const struct {
    const char* label;
    std::vector<uint32_t> amounts;  // before and after of each axis
  } paddings[] = {{"pad 1 on axes 1 and 2", {0, 0, 1, 1, 1, 1, 0, 0}},
                  {"every pad amount 0", {0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const auto& padding : paddings) {
    std::vector<uint32_t> outDims(4);
    // Each extent grows by its before and after amounts: {1, 2, 2, 3} with the first padding gives
    // {1, 4, 4, 3}.
    for (size_t k = 0; k < 4; ++k) outDims[k] = kInputDims[k] + padding.amounts[2 * k] + padding.amounts[2 * k + 1];
    const auto source = [&](const Index4& o) -> std::optional<Index4> {
      Index4 i{};
      for (size_t k = 0; k < 4; ++k) {
        // Output index minus the before amount; outside 0..extent-1 is a padding position, e.g.
        // o[1] = 0 with before 1 gives -1.
        const int64_t at = int64_t{o[k]} - padding.amounts[2 * k];
        if (at < 0 || at >= kInputDims[k]) return std::nullopt;
        i[k] = static_cast<uint32_t>(at);
      }
      return i;
    };
    for (const RecordCase& r : records) {
      // The padded axis keeps its extent without padding: not a case of its own.
      if (r.out.axis == 1 && outDims[1] == kInputDims[1]) continue;
      for (const OwnValue& v : values) {
        // Scheme 0 is the constant scheme of this section; pad_amount is a [4, 2] tensor of before
        // and after rows.
        std::vector<ParamSpec> params{scalarU32("scheme", 0), tensorParamU32("pad_amount", {4, 2}, padding.amounts)};
        // Passed only with a constant; without it the expected own value is real 0.
        if (v.constant) params.push_back(scalarF32("pad_constant_value", *v.constant));
        // 20 cases from the first padding, 12 from the second, whose two records along axis 1 are
        // skipped.
        cases.push_back(makeCase("Pad, " + std::string(padding.label) + ", " + v.label + ", " + r.label, r, "Pad",
                                 std::move(params), outDims, reference(r, v, outDims, source)));
      }
    }
  }
}

// ---- SpaceToBatch ----

void addSpaceToBatch(std::vector<QuantizationRuleCase>& cases) {
  const struct {
    const char* label;
    uint32_t block[2];
    uint32_t before[2];
    uint32_t after[2];
    std::vector<RecordCase> records;
  } layouts[] = {
      {"block 2 x 2, pad 1 all round",
       {2, 2},
       {1, 1},
       {1, 1},
       {{"one pair", perTensor(kOne), perTensor(kOne), false},
        {"equal pairs along axis 3", {3, kEqual}, {3, kEqual}, false},
        {"pairs that differ along axis 3", {3, kChannels}, {3, kChannels}, false},
        {"pairs that differ along the padded axis 1",
         {1, {{0.05f, 10}, {0.1f, 100}}},
         {1, {{0.05f, 10}, {0.1f, 100}}},
         true}}},
      {"block 1 x 2, width padded 1 each side",
       {1, 2},
       {0, 1},
       {0, 1},
       {{"pairs that differ along the kept axis 1",
         {1, {{0.05f, 10}, {0.1f, 100}}},
         {1, {{0.05f, 10}, {0.1f, 100}}},
         false},
        {"pairs that differ along the padded axis 2",
         {2, {{0.05f, 10}, {0.1f, 100}}},
         {2, {{0.05f, 10}, {0.1f, 100}}},
         true}}},
  };
  for (const auto& l : layouts) {
    // Padded extents divided by the block: the first layout gives (2+1+1)/2 = 2 rows and 2
    // columns, the second (2+0+0)/1 = 2 rows and (2+1+1)/2 = 2 columns.
    const uint32_t height = (kInputDims[1] + l.before[0] + l.after[0]) / l.block[0];
    const uint32_t width = (kInputDims[2] + l.before[1] + l.after[1]) / l.block[1];
    // Batch grows by the block area, 1*2*2 = 4 and 1*1*2 = 2; channels stay.
    const std::vector<uint32_t> outDims{kInputDims[0] * l.block[0] * l.block[1], height, width, kInputDims[3]};
    const auto source = [&](const Index4& o) -> std::optional<Index4> {
      // The output batch over the input batch gives the block offset: row part shift / block
      // width, column part shift % block width. First layout, o = {1, 1, 0, c}: shift 1, y = 2+0-1
      // = 1, x = 0+1-1 = 0, so input {0, 1, 0, c}.
      const uint32_t shift = o[0] / kInputDims[0];
      const int64_t y = int64_t{o[1]} * l.block[0] + shift / l.block[1] - l.before[0];
      const int64_t x = int64_t{o[2]} * l.block[1] + shift % l.block[1] - l.before[1];
      if (y < 0 || y >= kInputDims[1] || x < 0 || x >= kInputDims[2]) return std::nullopt;
      // The input batch is the output batch modulo the input's batch, always 0 here; the channel
      // carries over.
      return Index4{o[0] % kInputDims[0], static_cast<uint32_t>(y), static_cast<uint32_t>(x), o[3]};
    };
    for (const RecordCase& r : l.records) {
      std::vector<ParamSpec> params{
          tensorParamU32("block_size", {2}, {l.block[0], l.block[1]}),
          tensorParamU32("pad_amount", {2, 2}, {l.before[0], l.after[0], l.before[1], l.after[1]})};
      // No constant parameter is passed, so padding positions expect real 0 on the output's pair.
      cases.push_back(makeCase("SpaceToBatch, " + std::string(l.label) + ", " + r.label, r, "SpaceToBatch",
                               std::move(params), outDims, reference(r, {"real 0", std::nullopt}, outDims, source)));
    }
  }
}

// ---- ScatterNd ----

// Row 1 of [2, 3] data takes the update row: replaced as it stands, or
// added to or multiplied with the data row in real values. The op writes
// nothing of its own; elements no tuple reaches keep their data value.
void addScatters(std::vector<QuantizationRuleCase>& cases) {
  // Row 0 {12, 40, 150} and row 1 {200, 7, 99}; only row 1 is scattered into.
  const std::vector<int32_t> dataCodes{12, 40, 150, 200, 7, 99};
  const std::vector<int32_t> updateCodes{30, 110, 230};
  // Records sit on axis 1, the column axis of the [2, 3] tensors, and the output takes the input's
  // records too.
  const std::vector<RecordCase> records{
      {"one pair", perTensor(kOne), perTensor(kOne), false},
      {"equal pairs along axis 1", {1, kEqual}, {1, kEqual}, false},
      {"pairs that differ along axis 1", {1, kChannels}, {1, kChannels}, false},
  };
  const struct {
    const char* label;
    uint32_t reduction;
  } reductions[] = {{"replace", 0}, {"add", 1}, {"multiply", 2}};
  for (const RecordCase& r : records) {
    for (const auto& reduction : reductions) {
      std::vector<uint8_t> expected;
      for (uint32_t k = 0; k < 6; ++k) {
        // The pair of column k % 3, shared by the data, update and output element of that column.
        const Quant q = r.in.at(Index4{0, k % 3, 0, 0});
        const double data = realOf(dataCodes[k], q);
        double real = data;
        // Row 1, flat 3 to 5, combines update k - 3 with the data element in real values before
        // requantizing.
        if (k >= 3) {
          const double update = realOf(updateCodes[k - 3], q);
          real = reduction.reduction == 0 ? update : reduction.reduction == 1 ? data + update : data * update;
        }
        expected.push_back(onRecord(real, q, kU8));
      }
      // The sum and product combine stored values with one pair.
      const bool differ = std::any_of(r.in.pairs.begin(), r.in.pairs.end(), [&](const Quant& q) {
        return q.scale != r.in.pairs[0].scale || q.zeroPoint != r.in.pairs[0].zeroPoint;
      });
      // Equal pairs count as one: kEqual with add is kept, kChannels with add or multiply is
      // refused, and replace is never refused.
      const bool refused = differ && reduction.reduction != 0;
      const auto onAxis1 = [&](TensorSpec t) { return withRecords(std::move(t), r.in); };
      // Indices [1, 1] holding 1: one tuple selecting data row 1.
      TensorSpec indices = tensorI32("i", {1, 1}, {1});
      QuantizationRuleCase c{"ScatterNd, " + std::string(reduction.label) + ", " + r.label,
                             {"ScatterNd",
                              {scalarU32("reduction", reduction.reduction)},
                              {onAxis1(codesTensor("data", kU8, {2, 3}, dataCodes, r.in.pairs[0])), indices,
                               onAxis1(codesTensor("updates", kU8, {1, 3}, updateCodes, r.in.pairs[0]))},
                              {onAxis1(outputOfType("y", kU8, {2, 3}, r.in.pairs[0]))}},
                             refused ? std::vector<uint8_t>{} : expected};
      cases.push_back(std::move(c));
    }
  }
}

}  // namespace

// Pads first (32 cases), then SpaceToBatch (6), then ScatterNd (9): 47 cases in this order.
std::vector<QuantizationRuleCase> writtenValueCases() {
  std::vector<QuantizationRuleCase> cases;
  addPads(cases);
  addSpaceToBatch(cases);
  addScatters(cases);
  return cases;
}

}  // namespace ume::test

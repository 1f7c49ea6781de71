/*
 * Builds op test cases in which per-axis quantization pairs (a scale and an offset for each index
 * of one axis) must travel with the data through ops that move elements: transpose, reshape,
 * squeeze, gather, channel shuffle, select, ARGB to RGB, argmax and argmin. Each case holds a
 * description, an OpCase of params, inputs and outputs, and the expected output bytes. The
 * expected bytes are left empty where the output's quantization does not match what the move makes
 * of the input's. movedRecordCases calls each adder in turn on one vector.
 */
#include "support/MovedRecordCases.hpp"

#include <utility>

namespace ume::test {

namespace {

// rowExtremes reads bytes of this type as signed.
constexpr Ume_DataType_t SQ8 = UME_DATATYPE_SFIXED_POINT_8;

// The result is the product of the extents: an empty dims gives 1 and any zero extent gives 0.
size_t countOf(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

std::vector<uint8_t> codes(size_t n, uint32_t first, uint32_t step) {
  std::vector<uint8_t> v(n);
  // The codes form an arithmetic run taken modulo 251. With first 5 and step 23 they start 5, 28,
  // 51, and the twelfth, 5 + 23 * 11 = 258, wraps to 7.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((first + step * i) % 251);
  return v;
}

// Three pairs for an axis of extent 3, and the same pairs in another order.
const std::vector<float> kScales{0.02f, 0.04f, 0.08f};
const std::vector<int32_t> kOffsets{-100, -100, -90};
// The reordered set swaps the first two scales; those two offsets are equal, so only the scales
// change places.
const std::vector<float> kScalesReordered{0.04f, 0.02f, 0.08f};
const std::vector<int32_t> kOffsetsReordered{-100, -100, -90};
// Four pairs, for the channel axis of extent 4 in the ChannelShuffle case.
const std::vector<float> kFourScales{0.02f, 0.04f, 0.08f, 0.16f};
const std::vector<int32_t> kFourOffsets{-100, -100, -90, -90};

// t is taken by value, so the caller's spec is left without the pairs.
TensorSpec alongAxis(TensorSpec t, int32_t axis, const std::vector<float>& scales,
                     const std::vector<int32_t>& offsets) {
  t.quantizedPerAxis(axis, scales, offsets);
  return t;
}

// Makes an unsigned 8-bit input named x at scale 0.1 and offset 0, filled with codes over every
// element of dims.
TensorSpec input(std::vector<uint32_t> dims, uint32_t first = 5, uint32_t step = 23) {
  const size_t n = countOf(dims);
  return tensorU8("x", std::move(dims), codes(n, first, step), 0.1f, 0);
}

TensorSpec output(std::vector<uint32_t> dims) { return outputU8("y", std::move(dims), 0.1f, 0); }

// out[i0, i1, i2, i3] = in at the input index whose axis perm[k] is ik.
std::vector<uint8_t> transposed(const std::vector<uint8_t>& in, const std::vector<uint32_t>& dims,
                                const std::vector<uint32_t>& perm) {
  // This fits rank 4 only. strides holds the input's row-major strides, so dims {1, 2, 2, 3} gives
  // {12, 6, 3, 1}.
  std::vector<uint32_t> outDims(4), strides(4);
  for (size_t k = 0; k < 4; ++k) outDims[k] = dims[perm[k]];
  strides[3] = 1;
  for (size_t k = 3; k > 0; --k) strides[k - 1] = strides[k] * dims[k];
  std::vector<uint8_t> out;
  for (uint32_t a = 0; a < outDims[0]; ++a) {
    for (uint32_t b = 0; b < outDims[1]; ++b) {
      for (uint32_t c = 0; c < outDims[2]; ++c) {
        for (uint32_t d = 0; d < outDims[3]; ++d) {
          const uint32_t index[4] = {a, b, c, d};
          size_t source = 0;
          // Output position k walks input axis perm[k]. With perm {0, 3, 1, 2}, output [0, 2, 1,
          // 0] reads input [0, 1, 0, 2], at offset 1 * 6 + 2 * 1 = 8.
          for (size_t k = 0; k < 4; ++k) source += index[k] * strides[perm[k]];
          // d varies fastest, so out fills in the output's row-major order.
          out.push_back(in[source]);
        }
      }
    }
  }
  return out;
}

void addTransposes(std::vector<MovedRecordCase>& cases) {
  const std::vector<uint32_t> dims{1, 2, 2, 3};
  // This perm brings input axis 3 to output position 1, which is where the pairs belong on the [1,
  // 3, 2, 2] output.
  const std::vector<uint32_t> perm{0, 3, 1, 2};
  const TensorSpec x = alongAxis(input(dims), 3, kScales, kOffsets);
  const auto transpose = [&](TensorSpec in, TensorSpec out, std::vector<uint32_t> order) {
    const uint32_t rank = static_cast<uint32_t>(order.size());
    // The perm param is a u32 tensor of shape [rank].
    return OpCase{"Transpose", {tensorParamU32("perm", {rank}, order)}, {std::move(in)}, {std::move(out)}};
  };
  cases.push_back({"Transpose of pairs along axis 3 into the same pairs along axis 1",
                   transpose(x, alongAxis(output({1, 3, 2, 2}), 1, kScales, kOffsets), perm),
                   transposed(x.data, dims, perm)});
  cases.push_back({"Transpose into the pairs in another order",
                   transpose(x, alongAxis(output({1, 3, 2, 2}), 1, kScalesReordered, kOffsetsReordered), perm),
                   {}});
  // With perm {1, 0}, the pairs on input axis 1 belong on output axis 0, yet the output keeps them
  // on axis 1.
  cases.push_back({"Transpose into the same pairs along the input's axis number, which moved",
                   transpose(alongAxis(input({3, 3}), 1, kScales, kOffsets),
                             alongAxis(output({3, 3}), 1, kScales, kOffsets), {1, 0}),
                   {}});
}

void addReshapes(std::vector<MovedRecordCase>& cases) {
  const TensorSpec x = alongAxis(input({1, 2, 2, 3}), 3, kScales, kOffsets);
  // Reshape leaves the bytes in place, so the expected output is x.data. The last extent, 3,
  // survives as axis 1 of [4, 3].
  cases.push_back({"Reshape of pairs along axis 3 into [4, 3] with them along axis 1",
                   {"Reshape", {}, {x}, {alongAxis(output({4, 3}), 1, kScales, kOffsets)}},
                   x.data});
  // Each row of 6 holds two runs of the old axis of 3, and the output carries a single scale
  // instead of pairs.
  cases.push_back(
      {"Reshape into [2, 6], which splits the axis across two", {"Reshape", {}, {x}, {output({2, 6})}}, {}});
  // Dropping both extents of 1 moves the paired axis from 1 to 0.
  const TensorSpec column = alongAxis(input({1, 3, 1}), 1, kScales, kOffsets);
  cases.push_back({"Squeeze of pairs along axis 1 into [3] with them along axis 0",
                   {"Squeeze", {}, {column}, {alongAxis(output({3}), 0, kScales, kOffsets)}},
                   column.data});
}

// Gather of rows 2 and 0 of [3, 3] with pairs along the columns.
void addGather(std::vector<MovedRecordCase>& cases) {
  const TensorSpec x = alongAxis(input({3, 3}), 1, kScales, kOffsets);
  // Row 2 is elements 6 to 8 and row 0 is elements 0 to 2, in that order.
  std::vector<uint8_t> rows(x.data.begin() + 6, x.data.end());
  rows.insert(rows.end(), x.data.begin(), x.data.begin() + 3);
  cases.push_back({"Gather of rows, with pairs along the columns it keeps",
                   {"Gather",
                    {scalarI32("axis", 0)},
                    {x, tensorI32("i", {2}, {2, 0})},
                    {alongAxis(output({2, 3}), 1, kScales, kOffsets)}},
                   rows});
  // The shuffle reorders the channels, while the output's pairs stay in the input's order.
  cases.push_back({"ChannelShuffle with pairs along the shuffled channels",
                   {"ChannelShuffle",
                    {scalarU32("num_groups", 2)},
                    {alongAxis(input({1, 1, 2, 4}), 3, kFourScales, kFourOffsets)},
                    {alongAxis(output({1, 1, 2, 4}), 3, kFourScales, kFourOffsets)}},
                   {}});
}

TensorSpec condition(const std::vector<uint8_t>& flags) {
  TensorSpec c;
  c.name = "c";
  c.dataType = UME_DATATYPE_BOOL_8;
  // The shape is [1, n], one flag per element of the [1, 6] operands.
  c.dims = {1, static_cast<uint32_t>(flags.size())};
  c.data = flags;
  return c;
}

void addSelects(std::vector<MovedRecordCase>& cases) {
  const std::vector<uint8_t> flags{1, 0, 0, 1, 1, 0};
  const TensorSpec x = tensorU8("a", {1, 6}, codes(6, 3, 41), 0.1f, 0);
  const TensorSpec y = tensorU8("b", {1, 6}, codes(6, 7, 19), 0.1f, 0);
  std::vector<uint8_t> chosen(6);
  // A flag of 1 takes a's element and 0 takes b's, so by position the output is a, b, b, a, a, b.
  for (size_t i = 0; i < 6; ++i) chosen[i] = flags[i] != 0 ? x.data[i] : y.data[i];
  const auto select = [&](TensorSpec second, TensorSpec out) {
    return OpCase{"ElementWiseSelect", {}, {condition(flags), x, std::move(second)}, {std::move(out)}};
  };
  TensorSpec otherY = y;
  // A copy of y with the same codes, given scale 0.2 while x and the output stay at 0.1.
  otherY.quantized(0.2f, 0);
  cases.push_back({"ElementWiseSelect of one record", select(y, output({1, 6})), chosen});
  cases.push_back({"ElementWiseSelect of y at 0.2 into an output at 0.1", select(otherY, output({1, 6})), {}});
  cases.push_back(
      {"ElementWiseSelect into an output of another zero point", select(y, outputU8("y", {1, 6}, 0.1f, -5)), {}});
}

void addArgbToRgb(std::vector<MovedRecordCase>& cases) {
  const TensorSpec x = input({1, 2, 2, 4});
  std::vector<uint8_t> rgb;
  for (size_t p = 0; p < 4; ++p) {
    // Each of the 4 pixels has 4 bytes, and byte 0 of each is dropped, so pixel 1 contributes x's
    // bytes 5, 6 and 7.
    for (size_t c = 1; c < 4; ++c) rgb.push_back(x.data[p * 4 + c]);
  }
  const std::vector<ParamSpec> alphaFirst{scalarU32("input_order", 0), scalarBool("reverse_output", false)};
  cases.push_back({"ArgbToRgb of one record", {"ArgbToRgb", alphaFirst, {x}, {output({1, 2, 2, 3})}}, rgb});
  cases.push_back(
      {"ArgbToRgb into an output at 0.2", {"ArgbToRgb", alphaFirst, {x}, {outputU8("y", {1, 2, 2, 3}, 0.2f, 0)}}, {}});
}

// The index of the largest (or smallest) real value of each row of [2, 4],
// each row of one pair.
std::vector<int32_t> rowExtremes(const TensorSpec& x, const std::vector<float>& rowScales,
                                 const std::vector<int32_t>& rowOffsets, bool largest) {
  // This fits a [2, 4] x with one pair per row only. On a tie the first index stays, since only a
  // strictly larger or smaller value replaces it.
  std::vector<int32_t> indices;
  for (size_t r = 0; r < 2; ++r) {
    int32_t best = 0;
    float bestValue = 0.0f;
    for (size_t c = 0; c < 4; ++c) {
      // SQ8 bytes are read as signed, so a byte of 0x80 or more counts as negative; any other type
      // reads them as unsigned.
      const int32_t code = x.dataType == SQ8 ? static_cast<int8_t>(x.data[r * 4 + c]) : x.data[r * 4 + c];
      // The real value is scale * (code + offset). For Argmax in row 0, code 200 at 0.05 with
      // offset -128 is 3.6.
      const float value = rowScales[r] * static_cast<float>(code + rowOffsets[r]);
      if (c == 0 || (largest ? value > bestValue : value < bestValue)) {
        best = static_cast<int32_t>(c);
        bestValue = value;
      }
    }
    indices.push_back(best);
  }
  return indices;
}

void addArgExtremes(std::vector<MovedRecordCase>& cases) {
  // Stored values whose extreme differs from the real values' once the
  // columns' scales differ: 200 at 0.01 is 2, 120 at 0.04 is 4.8.
  const std::vector<uint8_t> unsignedCodes{200, 120, 30, 10, 5, 90, 250, 60};
  const std::vector<uint8_t> signedCodes{100, 20, 0x90, 0xF6, 0xC0, 40, 120, 0x85};
  const struct {
    const char* op;
    bool largest;
    Ume_DataType_t dataType;
    const std::vector<uint8_t>& data;
    int32_t offset;
  } kinds[] = {{"Argmax", true, UME_DATATYPE_UFIXED_POINT_8, unsignedCodes, -128},
               {"Argmin", false, SQ8, signedCodes, 0}};
  for (const auto& k : kinds) {
    // x is built as unsigned and then retyped, so its bytes stay as given for either type.
    TensorSpec x = tensorU8("x", {2, 4}, k.data, 0.1f, k.offset);
    x.dataType = k.dataType;
    const auto pick = [&](TensorSpec in) {
      return OpCase{
          k.op, {scalarU32("axis", 1), scalarBool("keep_dims", false)}, {std::move(in)}, {outputI32("y", {2})}};
    };
    // With one pair per row along the kept axis 0, each row's extreme is found within a single
    // pair.
    const std::vector<float> rowScales{0.05f, 0.02f};
    const std::vector<int32_t> rowOffsets{k.offset, k.offset};
    cases.push_back({std::string(k.op) + " with pairs along the kept axis",
                     pick(alongAxis(x, 0, rowScales, rowOffsets)),
                     toBytes(rowExtremes(x, rowScales, rowOffsets, k.largest))});
    cases.push_back({std::string(k.op) + " with pairs that differ along the reduced axis",
                     pick(alongAxis(x, 1, {0.01f, 0.04f, 0.02f, 0.08f}, {k.offset, k.offset, k.offset, k.offset})),
                     {}});
  }
}

}  // namespace

std::vector<MovedRecordCase> movedRecordCases() {
  std::vector<MovedRecordCase> cases;
  // Cases come out in the order of these calls: transposes first, then the rest down to argmax and
  // argmin last.
  addTransposes(cases);
  addReshapes(cases);
  addGather(cases);
  addSelects(cases);
  addArgbToRgb(cases);
  addArgExtremes(cases);
  return cases;
}

}  // namespace ume::test

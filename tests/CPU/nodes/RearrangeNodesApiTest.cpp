// The spatial rearrangement nodes through the API against plain loops:
// SpaceToDepth and DepthToSpace in both channel orders (mode 1 is
// torch's pixel_unshuffle / pixel_shuffle), SpaceToBatch and BatchToSpace
// with padding at real 0, ChannelShuffle on any axis and ExtractPatches
// laid out as torch's unfold (channel-major within a patch).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// Multiplies the extents together, so an empty shape counts one element and any zero extent counts
// none.
size_t countOf(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// Values start at -3 and rise by 0.5 (index 6 gives 0, index 7 gives 0.5), so inputs cover
// negatives, zero and positives. Each value is exactly representable, which lets the comparisons
// below use a tolerance of {0, 0}.
std::vector<float> iota(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) * 0.5f - 3.0f;
  return v;
}

// Because 29 is odd, (i * 29 + 5) % 256 differs for any 256 consecutive indices (0 gives 5, 1
// gives 34, 9 gives 6). A byte moved to the wrong place therefore shows up as a mismatch.
std::vector<uint8_t> bytesOf(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 29 + 5) % 256);
  return v;
}

// Element (n, h, w, c) of an NHWC buffer.
struct Nhwc {
  // Extents of the four axes; they describe the buffer's layout and hold no data.
  uint32_t n, h, w, c;
  // Row-major offset, widened to size_t before multiplying. For example, in a {1, 2, 2, 2} shape,
  // at(0, 1, 0, 1) = ((0 * 2 + 1) * 2 + 0) * 2 + 1 = 5.
  size_t at(uint32_t b, uint32_t y, uint32_t x, uint32_t ch) const {
    return ((static_cast<size_t>(b) * h + y) * w + x) * c + ch;
  }
  std::vector<uint32_t> dims() const { return {n, h, w, c}; }
};

// Depth to space with a bh x bw block: mode 0 takes channel
// (oy * bw + ox) * Cout + c, mode 1 (pixel_shuffle) c * bh * bw + oy * bw + ox.
template <typename T>
std::vector<T> depthToSpace(const std::vector<T>& in, Nhwc s, uint32_t bh, uint32_t bw, uint32_t mode) {
  // Height and width grow by the block and channels shrink by its area. The input's channel count
  // must be a multiple of bh * bw, or the integer division drops channels.
  const Nhwc o{s.n, s.h * bh, s.w * bw, s.c / (bh * bw)};
  std::vector<T> out(countOf(o.dims()));
  for (uint32_t b = 0; b < o.n; ++b)
    for (uint32_t y = 0; y < o.h; ++y)
      for (uint32_t x = 0; x < o.w; ++x)
        for (uint32_t c = 0; c < o.c; ++c) {
          // Position of the output pixel inside its block, which selects the slice of source
          // channels.
          const uint32_t oy = y % bh, ox = x % bw;
          // With a 2x2 block and 2 output channels, output pixel (0, 1) channel 1 reads source
          // channel (0 * 2 + 1) * 2 + 1 = 3 in mode 0, and 1 * 4 + 0 * 2 + 1 = 5 in mode 1.
          const uint32_t source = mode == 0 ? (oy * bw + ox) * o.c + c : c * bh * bw + oy * bw + ox;
          // All bh x bw output pixels of one block read from the same input pixel.
          out[o.at(b, y, x, c)] = in[s.at(b, y / bh, x / bw, source)];
        }
  return out;
}

// Space to depth: the inverse of depthToSpace with a square block.
template <typename T>
std::vector<T> spaceToDepth(const std::vector<T>& in, Nhwc s, uint32_t block, uint32_t mode) {
  // The height and width must be multiples of the block; otherwise the trailing rows or columns
  // are left out of the output shape.
  const Nhwc o{s.n, s.h / block, s.w / block, s.c * block * block};
  std::vector<T> out(countOf(o.dims()));
  // Walks the input rather than the output, so each input element is written exactly once. The
  // channel target mirrors the source formula in depthToSpace with bh = bw = block.
  for (uint32_t b = 0; b < s.n; ++b)
    for (uint32_t y = 0; y < s.h; ++y)
      for (uint32_t x = 0; x < s.w; ++x)
        for (uint32_t c = 0; c < s.c; ++c) {
          const uint32_t dy = y % block, dx = x % block;
          const uint32_t target = mode == 0 ? (dy * block + dx) * s.c + c : c * block * block + dy * block + dx;
          out[o.at(b, y / block, x / block, target)] = in[s.at(b, y, x, c)];
        }
  return out;
}

// Runs SpaceToDepth on float and uint8 inputs, and DepthToSpace on float input, against the loops
// above. Block 1 must leave the data unchanged.
TEST(RearrangeNodesApi, SpaceToDepthAndDepthToSpaceInBothOrders) {
  const struct {
    const char* label;
    Nhwc shape;
    uint32_t block;
  } cases[] = {
      {"2x2 blocks of 2 channels", {1, 2, 2, 2}, 2},
      {"batch 2, 6x4, 3 channels", {2, 6, 4, 3}, 2},
      {"3x3 blocks", {1, 6, 9, 2}, 3},
      {"block 1 copies", {1, 3, 3, 2}, 1},
  };
  for (const auto& c : cases) {
    for (uint32_t mode : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.label) + " mode " + std::to_string(mode));
      // The deep shape for SpaceToDepth's output. For example, {2, 6, 4, 3} with block 2 gives {2,
      // 3, 2, 12}.
      const Nhwc deep{c.shape.n, c.shape.h / c.block, c.shape.w / c.block, c.shape.c * c.block * c.block};
      const std::vector<float> in = iota(countOf(c.shape.dims()));
      const ParamSpec block = tensorParamU32("block_size", {2}, {c.block, c.block});
      const RunResult s2d = runOp({"SpaceToDepth",
                                   {block, scalarU32("mode", mode)},
                                   {tensorF32("in", c.shape.dims(), in)},
                                   {outputF32("out", deep.dims())}});
      ASSERT_TRUE(s2d.ok()) << s2d.describe();
      // The op only moves values, so results must match exactly.
      EXPECT_TRUE(nearFloats(s2d.output<float>(0), spaceToDepth(in, c.shape, c.block, mode), {0, 0}));

      // The input and output carry the same record (scale 0.1, offset -7), so the stored bytes
      // must move unchanged, with zero steps of difference.
      const std::vector<uint8_t> bytes = bytesOf(in.size());
      const RunResult s2dU8 = runOp({"SpaceToDepth",
                                     {block, scalarU32("mode", mode)},
                                     {tensorU8("in", c.shape.dims(), bytes, 0.1f, -7)},
                                     {outputU8("out", deep.dims(), 0.1f, -7)}});
      ASSERT_TRUE(s2dU8.ok()) << s2dU8.describe();
      EXPECT_TRUE(withinSteps(s2dU8.output<uint8_t>(0), spaceToDepth(bytes, c.shape, c.block, mode), 0));

      // DepthToSpace gets its own deep-shaped input rather than SpaceToDepth's output; the round
      // trip is tested separately below.
      const std::vector<float> deepIn = iota(countOf(deep.dims()));
      const RunResult d2s = runOp({"DepthToSpace",
                                   {block, scalarU32("mode", mode)},
                                   {tensorF32("in", deep.dims(), deepIn)},
                                   {outputF32("out", c.shape.dims())}});
      ASSERT_TRUE(d2s.ok()) << d2s.describe();
      EXPECT_TRUE(nearFloats(d2s.output<float>(0), depthToSpace(deepIn, deep, c.block, c.block, mode), {0, 0}));
    }
  }
}

// Only DepthToSpace is given blocks whose height and width differ; block_size lists the height
// first.
TEST(RearrangeNodesApi, DepthToSpaceWithRectangularBlocks) {
  const struct {
    const char* label;
    Nhwc shape;
    uint32_t bh, bw;
  } cases[] = {
      {"1x2 doubles the width", {1, 2, 3, 4}, 1, 2},
      {"2x3 blocks, 12 channels", {2, 2, 2, 12}, 2, 3},
  };
  for (const auto& c : cases) {
    for (uint32_t mode : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.label) + " mode " + std::to_string(mode));
      // For example, {2, 2, 2, 12} with a 2x3 block gives {2, 4, 6, 2}.
      const Nhwc out{c.shape.n, c.shape.h * c.bh, c.shape.w * c.bw, c.shape.c / (c.bh * c.bw)};
      const std::vector<uint8_t> in = bytesOf(countOf(c.shape.dims()));
      // A scale of 1 and offset 0 on both sides, so bytes compare directly with the loop's output.
      const RunResult r = runOp({"DepthToSpace",
                                 {tensorParamU32("block_size", {2}, {c.bh, c.bw}), scalarU32("mode", mode)},
                                 {tensorU8("in", c.shape.dims(), in, 1.0f, 0)},
                                 {outputU8("out", out.dims(), 1.0f, 0)}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), depthToSpace(in, c.shape, c.bh, c.bw, mode), 0));
    }
  }
}

// The documented single-pixel example: channels 0..7 spread over 2x2.
TEST(RearrangeNodesApi, DepthToSpaceOfEightChannels) {
  const std::vector<float> in{0, 1, 2, 3, 4, 5, 6, 7};
  // For a single input pixel, mode 0 keeps memory order. Mode 1 interleaves the channels: output
  // pixel (0, 1) channel 0 reads source channel 0 * 4 + 0 + 1 = 1, hence the 1 third in the second
  // list.
  const std::vector<std::vector<float>> expected{{0, 1, 2, 3, 4, 5, 6, 7}, {0, 4, 1, 5, 2, 6, 3, 7}};
  for (uint32_t mode : {0u, 1u}) {
    const RunResult r = runOp({"DepthToSpace",
                               {tensorParamU32("block_size", {2}, {2, 2}), scalarU32("mode", mode)},
                               {tensorF32("in", {1, 1, 1, 8}, in)},
                               {outputF32("out", {1, 2, 2, 2})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    // The list is indexed by the mode, 0 or 1.
    EXPECT_TRUE(nearFloats(r.output<float>(0), expected[mode], {0, 0})) << "mode " << mode;
  }
}

// Space to depth followed by depth to space with the same block and mode
// gives the input back.
TEST(RearrangeNodesApi, DepthToSpaceUndoesSpaceToDepth) {
  // 2 * 4 * 6 * 3 = 144 values, matching the {2, 4, 6, 3} input below.
  const std::vector<float> in = iota(2 * 4 * 6 * 3);
  for (uint32_t mode : {0u, 1u}) {
    GraphCase g;
    // The intermediate {2, 2, 3, 12} tensor is marked NATIVE and joins the two nodes. The
    // comparison reads output 0 as "out".
    g.tensors = {tensorF32("in", {2, 4, 6, 3}, in), outputF32("deep", {2, 2, 3, 12}).as(UME_TENSOR_TYPE_NATIVE),
                 outputF32("out", {2, 4, 6, 3})};
    const ParamSpec block = tensorParamU32("block_size", {2}, {2, 2});
    g.nodes = {{"s2d", "SpaceToDepth", {block, scalarU32("mode", mode)}, {"in"}, {"deep"}},
               {"d2s", "DepthToSpace", {block, scalarU32("mode", mode)}, {"deep"}, {"out"}}};
    const RunResult r = runGraph(g);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), in, {0, 0})) << "mode " << mode;
  }
}

// Space to batch: output batch (sh * bw + sw) * N + n holds the padded
// input's pixel (oy * bh + sh, ox * bw + sw); padding is real 0.
template <typename T>
std::vector<T> spaceToBatch(const std::vector<T>& in, Nhwc s, uint32_t bh, uint32_t bw, const uint32_t (&pads)[4],
                            T padValue) {
  // Padded extents divided by the block give the spatial size, and the batch grows by the block
  // area. In the test below, (3 + 1 + 0) / 2 = 2, (5 + 2 + 1) / 4 = 2 and the batch is 2 * 8 = 16.
  const Nhwc o{s.n * bh * bw, (s.h + pads[0] + pads[1]) / bh, (s.w + pads[2] + pads[3]) / bw, s.c};
  std::vector<T> out(countOf(o.dims()));
  for (uint32_t ob = 0; ob < o.n; ++ob)
    for (uint32_t y = 0; y < o.h; ++y)
      for (uint32_t x = 0; x < o.w; ++x)
        for (uint32_t c = 0; c < o.c; ++c) {
          // Splits the output batch into the input batch and the block offset. For example, with N
          // = 2 and bw = 4, ob = 11 gives n = 1, and 11 / 2 = 5 gives sh = 1, sw = 1.
          const uint32_t n = ob % s.n, sh = (ob / s.n) / bw, sw = (ob / s.n) % bw;
          // Signed 64-bit arithmetic, because subtracting the leading pad can go below zero.
          const int64_t py = static_cast<int64_t>(y) * bh + sh - pads[0];
          const int64_t px = static_cast<int64_t>(x) * bw + sw - pads[2];
          // Positions in the leading or trailing padding take padValue instead of reading the
          // input.
          const bool inside = py >= 0 && py < s.h && px >= 0 && px < s.w;
          out[o.at(ob, y, x, c)] =
              inside ? in[s.at(n, static_cast<uint32_t>(py), static_cast<uint32_t>(px), c)] : padValue;
        }
  return out;
}

TEST(RearrangeNodesApi, SpaceToBatchPadsWithRealZeroAndBatchToSpaceCropsItAway) {
  const Nhwc shape{2, 3, 5, 2};
  // The pads make the height 3 + 1 = 4 and the width 5 + 3 = 8, both divisible by the 2x4 block.
  const uint32_t pads[4] = {1, 0, 2, 1};  // top, bottom, left, right
  const uint32_t bh = 2, bw = 4;
  // The hard-coded +1 and +3 are the sums of the pads above; changing the pads means changing
  // these too.
  const Nhwc batched{shape.n * bh * bw, (shape.h + 1) / bh, (shape.w + 3) / bw, shape.c};
  const ParamSpec block = tensorParamU32("block_size", {2}, {bh, bw});
  const ParamSpec padAmount = tensorParamU32("pad_amount", {2, 2}, {pads[0], pads[1], pads[2], pads[3]});
  // The crops hold the same values as the pads, so BatchToSpace removes exactly what SpaceToBatch
  // added.
  const ParamSpec crops = tensorParamU32("crops", {2, 2}, {pads[0], pads[1], pads[2], pads[3]});
  const std::vector<float> in = iota(countOf(shape.dims()));
  // Either parameter order: the kernel reads the block shape and the pads
  // by role.
  for (bool padsFirst : {false, true}) {
    SCOPED_TRACE(padsFirst ? "pad_amount listed first" : "block_size listed first");
    // Both the SpaceToBatch and BatchToSpace parameter lists are reordered together in the second
    // pass.
    const std::vector<ParamSpec> s2bParams =
        padsFirst ? std::vector<ParamSpec>{padAmount, block} : std::vector<ParamSpec>{block, padAmount};
    const RunResult f =
        runOp({"SpaceToBatch", s2bParams, {tensorF32("in", shape.dims(), in)}, {outputF32("out", batched.dims())}});
    ASSERT_TRUE(f.ok()) << f.describe();
    // Float padding is 0.0.
    EXPECT_TRUE(nearFloats(f.output<float>(0), spaceToBatch(in, shape, bh, bw, pads, 0.0f), {0, 0}));

    const std::vector<uint8_t> bytes = bytesOf(in.size());
    const RunResult u = runOp({"SpaceToBatch",
                               s2bParams,
                               {tensorU8("in", shape.dims(), bytes, 0.5f, -37)},
                               {outputU8("out", batched.dims(), 0.5f, -37)}});
    ASSERT_TRUE(u.ok()) << u.describe();
    // With scale 0.5 and offset -37, byte 37 stands for real 0, so padding must be stored as 37
    // rather than byte 0.
    EXPECT_TRUE(withinSteps(u.output<uint8_t>(0), spaceToBatch(bytes, shape, bh, bw, pads, uint8_t{37}), 0));

    const std::vector<ParamSpec> b2sParams =
        padsFirst ? std::vector<ParamSpec>{crops, block} : std::vector<ParamSpec>{block, crops};
    // The uint8 round trip through a NATIVE intermediate must give the original bytes back
    // unchanged.
    GraphCase g;
    g.tensors = {tensorU8("in", shape.dims(), bytes, 0.5f, -37),
                 outputU8("batched", batched.dims(), 0.5f, -37).as(UME_TENSOR_TYPE_NATIVE),
                 outputU8("out", shape.dims(), 0.5f, -37)};
    g.nodes = {{"s2b", "SpaceToBatch", s2bParams, {"in"}, {"batched"}},
               {"b2s", "BatchToSpace", b2sParams, {"batched"}, {"out"}}};
    const RunResult roundTrip = runGraph(g);
    ASSERT_TRUE(roundTrip.ok()) << roundTrip.describe();
    EXPECT_TRUE(withinSteps(roundTrip.output<uint8_t>(0), bytes, 0));
  }
}

// Without the pads the kernel has no third input: refused at finalize.
TEST(RearrangeNodesApi, SpaceToBatchWithoutPadsIsRefusedAtFinalize) {
  // Only block_size is given. The node is accepted when added, so the refusal has to come from
  // finalize.
  const RunResult r = runOp({"SpaceToBatch",
                             {tensorParamU32("block_size", {2}, {2, 2})},
                             {tensorF32("in", {1, 4, 4, 1}, iota(16))},
                             {outputF32("out", {4, 2, 2, 1})}});
  EXPECT_EQ(r.status("graphAddNode op"), UME_SUCCESS) << r.describe();
  EXPECT_EQ(r.status("graphFinalize"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
}

// Block sizes, pads and crops whose shape arithmetic leaves the range of a
// dimension, or that make the op meaningless, are refused when the node is
// added (the validator's tests hold the messages): none reaches the
// kernel's prepare as a wrapped value (a block of 2147483647 x 1000 wrapped
// int there).
TEST(RearrangeNodesApi, SpaceBatchParamsPastADimensionAreRefusedAtAddNode) {
  // 16 values fill every input shape used below: {4, 2, 2, 1} and {1, 4, 4, 1}.
  const std::vector<float> in = iota(16);
  const ParamSpec noCrops = tensorParamU32("crops", {2, 2}, {0, 0, 0, 0});
  const ParamSpec noPads = tensorParamU32("pad_amount", {2, 2}, {0, 0, 0, 0});
  // In order, the cases are: 2147483647 * 1000 is past the range of int; block 0 has no area;
  // crops of 4294967295 exceed the output; a pad of 4294967295 plus 4 is past a dimension; and
  // 65536 * 65536 = 2^32 wraps to 0 in 32 bits, matching the declared output batch of 0.
  const struct {
    const char* label;
    OpCase op;
  } cases[] = {
      {"BatchToSpace block product past int",
       {"BatchToSpace",
        {tensorParamU32("block_size", {2}, {2147483647u, 1000u}), noCrops},
        {tensorF32("in", {4, 2, 2, 1}, in)},
        {outputF32("out", {1, 4, 4, 1})}}},
      {"BatchToSpace block 0",
       {"BatchToSpace",
        {tensorParamU32("block_size", {2}, {0, 2}), noCrops},
        {tensorF32("in", {4, 2, 2, 1}, in)},
        {outputF32("out", {1, 4, 4, 1})}}},
      {"BatchToSpace crops past the output",
       {"BatchToSpace",
        {tensorParamU32("block_size", {2}, {2, 2}), tensorParamU32("crops", {2, 2}, {0, 0, 4294967295u, 0})},
        {tensorF32("in", {4, 2, 2, 1}, in)},
        {outputF32("out", {1, 4, 4, 1})}}},
      {"SpaceToBatch pads past a dimension",
       {"SpaceToBatch",
        {tensorParamU32("block_size", {2}, {2, 2}), tensorParamU32("pad_amount", {2, 2}, {4294967295u, 1, 0, 0})},
        {tensorF32("in", {1, 4, 4, 1}, in)},
        {outputF32("out", {4, 2, 2, 1})}}},
      {"SpaceToBatch output batch past a dimension",
       {"SpaceToBatch",
        {tensorParamU32("block_size", {2}, {65536, 65536}), noPads},
        {tensorF32("in", {1, 4, 4, 1}, in)},
        {outputF32("out", {0, 1, 1, 1})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = runOp(c.op);
    // Only the status at adding is checked.
    EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
  }
}

// Output channel k * G + l of each (outer, inner) position takes input
// channel l * K + k.
template <typename T>
std::vector<T> channelShuffle(const std::vector<T>& in, const std::vector<uint32_t>& dims, uint32_t axis,
                              uint32_t groups) {
  // outer is the product of the extents before the axis and inner the product of those after it,
  // so the shuffle works on any axis.
  size_t outer = 1, inner = 1;
  for (uint32_t a = 0; a < axis; ++a) outer *= dims[a];
  for (size_t a = axis + 1; a < dims.size(); ++a) inner *= dims[a];
  // channels must be a multiple of groups for perGroup to cover every channel.
  const uint32_t channels = dims[axis], perGroup = channels / groups;
  std::vector<T> out(in.size());
  // With 6 channels in 2 groups (perGroup 3), output channel k * 2 + l reads input channel l * 3 +
  // k. Output 1 takes input 3 and output 2 takes input 1, which gives the {0, 3, 1, 4, 2, 5}
  // checked at the end of the test.
  for (size_t o = 0; o < outer; ++o)
    for (uint32_t k = 0; k < perGroup; ++k)
      for (uint32_t l = 0; l < groups; ++l)
        for (size_t i = 0; i < inner; ++i)
          out[(o * channels + k * groups + l) * inner + i] = in[(o * channels + l * perGroup + k) * inner + i];
  return out;
}

TEST(RearrangeNodesApi, ChannelShuffleOnAnyAxis) {
  const struct {
    const char* label;
    std::vector<uint32_t> dims;
    // Kept signed so that -1 can mean the parameter is left out.
    int axis;  // -1: not given (the last axis)
    uint32_t groups;
  } cases[] = {
      {"last axis by default, 2 groups", {1, 1, 1, 6}, -1, 2},
      {"last axis by default, 3 groups", {1, 1, 1, 6}, -1, 3},
      {"one group leaves it", {2, 3, 4}, 2, 1},
      {"as many groups as channels", {2, 5}, 1, 5},
      {"channels of NCHW", {2, 6, 3, 2}, 1, 3},
      {"first axis", {8, 3}, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<ParamSpec> params{scalarU32("num_groups", c.groups)};
    // The axis parameter is sent only when the case gives one; otherwise the op is expected to use
    // the last axis.
    if (c.axis >= 0) params.push_back(scalarU32("axis", static_cast<uint32_t>(c.axis)));
    // The reference loop needs a concrete axis, so an omitted axis becomes the index of the last
    // dimension.
    const uint32_t axis = c.axis >= 0 ? static_cast<uint32_t>(c.axis) : static_cast<uint32_t>(c.dims.size() - 1);
    const std::vector<float> in = iota(countOf(c.dims));
    const RunResult f = runOp({"ChannelShuffle", params, {tensorF32("in", c.dims, in)}, {outputF32("out", c.dims)}});
    ASSERT_TRUE(f.ok()) << f.describe();
    EXPECT_TRUE(nearFloats(f.output<float>(0), channelShuffle(in, c.dims, axis, c.groups), {0, 0}));
    const std::vector<uint8_t> bytes = bytesOf(in.size());
    // The same record on both sides, so the shuffled bytes must equal the loop's bytes exactly.
    const RunResult u =
        runOp({"ChannelShuffle", params, {tensorU8("in", c.dims, bytes, 0.3f, 0)}, {outputU8("out", c.dims, 0.3f, 0)}});
    ASSERT_TRUE(u.ok()) << u.describe();
    EXPECT_TRUE(withinSteps(u.output<uint8_t>(0), channelShuffle(bytes, c.dims, axis, c.groups), 0));
  }
  const RunResult six = runOp({"ChannelShuffle",
                               {scalarU32("num_groups", 2)},
                               {tensorF32("in", {1, 1, 1, 6}, {0, 1, 2, 3, 4, 5})},
                               {outputF32("out", {1, 1, 1, 6})}});
  ASSERT_TRUE(six.ok()) << six.describe();
  EXPECT_TRUE(nearFloats(six.output<float>(0), {0, 3, 1, 4, 2, 5}, {0, 0}));
}

// A group count that does not split the axis evenly (or 0) is refused when
// added; it used to pass validation and fail only at finalize.
TEST(RearrangeNodesApi, ChannelShuffleGroupsNotDividingTheAxisAreRefusedWhenAdded) {
  // Neither 0 nor 4 divides the 6 channels.
  for (const uint32_t groups : {0u, 4u}) {
    SCOPED_TRACE(groups);
    const RunResult r = runOp({"ChannelShuffle",
                               {scalarU32("num_groups", groups)},
                               {tensorF32("in", {1, 1, 1, 6}, iota(6))},
                               {outputF32("out", {1, 1, 1, 6})}});
    EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
  }
}

// Patches as unfold lays them out: for each start position (row-major),
// channel-major samples; with padding 1 every start position below the
// input is kept and samples past it are 0.
struct PatchCase {
  const char* label;
  Nhwc shape;
  // Each pair lists the height first, then the width. Any non-zero padding selects the padded
  // form.
  uint32_t size[2], stride[2], rate[2], padding;

  // The dilated extent of a patch. For example, size 3 with rate 2 covers (3 - 1) * (2 - 1) + 3 =
  // 5 pixels.
  uint32_t effective(int a) const { return (size[a] - 1) * (rate[a] - 1) + size[a]; }
  uint32_t positions(int a, uint32_t extent) const {
    // Padded: one start position per stride step, rounded up. For example, extent 4 with stride 3
    // gives 2.
    if (padding != 0) return (extent + stride[a] - 1) / stride[a];
    // Unpadded: only starts whose whole dilated patch fits. For example, (7 - 3) / 2 + 1 = 3. The
    // extent must be at least effective(a).
    return (extent - effective(a)) / stride[a] + 1;
  }
  // Each output pixel holds one full patch, so the channel count is the input channels times the
  // patch area.
  Nhwc output() const { return {shape.n, positions(0, shape.h), positions(1, shape.w), shape.c * size[0] * size[1]}; }
};

std::vector<float> extractPatches(const std::vector<float>& in, const PatchCase& p) {
  const Nhwc o = p.output();
  std::vector<float> out;
  // The loop nesting sets the layout: for each start position, channels vary slowest, then patch
  // rows, then patch columns.
  for (uint32_t b = 0; b < o.n; ++b)
    for (uint32_t py = 0; py < o.h; ++py)
      for (uint32_t px = 0; px < o.w; ++px)
        for (uint32_t c = 0; c < p.shape.c; ++c)
          for (uint32_t k = 0; k < p.size[0]; ++k)
            for (uint32_t l = 0; l < p.size[1]; ++l) {
              // The start of the patch times the stride, plus the sample's offset times the rate.
              const uint32_t y = py * p.stride[0] + k * p.rate[0];
              const uint32_t x = px * p.stride[1] + l * p.rate[1];
              // Samples past the bottom or right edge are 0. Only those edges can be exceeded,
              // because y and x never go below 0.
              out.push_back(y < p.shape.h && x < p.shape.w ? in[p.shape.at(b, y, x, c)] : 0.0f);
            }
  return out;
}

// The parameters are built from the same PatchCase the reference loop reads, so the two cannot
// disagree.
std::vector<ParamSpec> patchParams(const PatchCase& p) {
  return {tensorParamU32("size", {2}, {p.size[0], p.size[1]}),
          tensorParamU32("stride", {2}, {p.stride[0], p.stride[1]}),
          tensorParamU32("rate", {2}, {p.rate[0], p.rate[1]}), scalarU32("padding", p.padding)};
}

TEST(RearrangeNodesApi, ExtractPatchesLikeUnfold) {
  const PatchCase cases[] = {
      {"4x4, 2x2 patches, stride 2", {1, 4, 4, 1}, {2, 2}, {2, 2}, {1, 1}, 0},
      {"4x4, stride 3, padded", {1, 4, 4, 1}, {2, 2}, {3, 3}, {1, 1}, 1},
      {"7x7, 3x3 stride 2", {1, 7, 7, 2}, {3, 3}, {2, 2}, {1, 1}, 0},
      {"7x7, 3x3 stride 2, padded", {1, 7, 7, 2}, {3, 3}, {2, 2}, {1, 1}, 1},
      {"rate 2, batch 2, 3 channels", {2, 6, 7, 3}, {2, 2}, {1, 2}, {2, 2}, 0},
      {"2x3 patches, stride 1x2, padded", {1, 5, 6, 2}, {2, 3}, {1, 2}, {1, 1}, 1},
  };
  for (const PatchCase& p : cases) {
    SCOPED_TRACE(p.label);
    const std::vector<float> in = iota(countOf(p.shape.dims()));
    const RunResult r = runOp({"ExtractPatches",
                               patchParams(p),
                               {tensorF32("in", p.shape.dims(), in)},
                               {outputF32("out", p.output().dims())}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), extractPatches(in, p), {0, 0}));
  }
  // The documented pixels: (0,0) and (1,1) of the 4x4 case; (1,1) of the
  // padded stride-3 case.
  std::vector<float> sixteen(16);
  // The values equal their indices, so each expected patch below can be read off the 4x4 grid.
  for (size_t i = 0; i < 16; ++i) sixteen[i] = static_cast<float>(i);
  const RunResult whole = runOp({"ExtractPatches",
                                 patchParams(cases[0]),
                                 {tensorF32("in", {1, 4, 4, 1}, sixteen)},
                                 {outputF32("out", {1, 2, 2, 4})}});
  ASSERT_TRUE(whole.ok()) << whole.describe();
  const std::vector<float> w = whole.output<float>(0);
  // The first patch starts at (0, 0) and covers rows 0 to 1 and columns 0 to 1: 0, 1, 4, 5.
  EXPECT_TRUE(nearFloats({w.begin(), w.begin() + 4}, {0, 1, 4, 5}, {0, 0}));
  // The last patch starts at (2, 2): 10, 11, 14, 15.
  EXPECT_TRUE(nearFloats({w.end() - 4, w.end()}, {10, 11, 14, 15}, {0, 0}));
  const RunResult padded = runOp({"ExtractPatches",
                                  patchParams(cases[1]),
                                  {tensorF32("in", {1, 4, 4, 1}, sixteen)},
                                  {outputF32("out", {1, 2, 2, 4})}});
  ASSERT_TRUE(padded.ok()) << padded.describe();
  const std::vector<float> q = padded.output<float>(0);
  // With stride 3, position (1, 1) starts at (3, 3). Only pixel 15 lies inside the input, and the
  // other three samples are 0.
  EXPECT_TRUE(nearFloats({q.end() - 4, q.end()}, {15, 0, 0, 0}, {0, 0}));
}

// A rate whose dilated patch leaves the largest dimension is refused when
// added (the validator's tests hold the message). In 32 bits the patch of
// size 2 and rate 0xFFFFFFFF wrapped to 0 rows: 4 output rows were accepted
// and the kernel wrote 2 of them.
TEST(RearrangeNodesApi, ExtractPatchesRateWrappingThePatchIsRefusedWhenAdded) {
  // Size 2 with rate 0xFFFFFFFF gives an effective extent of (2 - 1) * 0xFFFFFFFE + 2 = 2^32. The
  // declared {1, 4, 3, 2} output does not fit the 3x3 input.
  const RunResult r = runOp({"ExtractPatches",
                             {tensorParamU32("size", {2}, {2, 1}), tensorParamU32("stride", {2}, {1, 1}),
                              tensorParamU32("rate", {2}, {0xFFFFFFFFu, 1}), scalarU32("padding", 0)},
                             {tensorF32("in", {1, 3, 3, 1}, iota(9))},
                             {outputF32("out", {1, 4, 3, 2})}});
  // Only the status at adding is checked; no output is compared.
  EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
}

}  // namespace
}  // namespace ume::test

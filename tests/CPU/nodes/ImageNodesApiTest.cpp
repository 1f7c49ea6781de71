// The image and sampling nodes through the API: grid sampling against
// PyTorch's grid_sample (goldens/grid_sample.txt, written by
// goldens/make_grid_sample_goldens.py) in every mode, padding and corner
// alignment, 4-D and 5-D; colour conversions against their formulas;
// correlation and projective warps against plain loops; glimpse placement
// and the seeded noise against the generator's known values.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// Draws n values in order from the caller's generator, so two calls on one generator give
// different arrays but the same seed always gives the same sequence.
std::vector<float> uniform(std::mt19937& rng, size_t n, float lo, float hi) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> values(n);
  for (float& v : values) v = d(rng);
  return values;
}

// ------------------------------------------------------------ grid sample

struct GridGolden {
  std::string label;
  uint32_t mode = 0, padding = 0, align = 0;
  GoldenArray input, grid, expected;
};

// The header holds the label, then three key/value pairs; the keys are read into key and thrown
// away, so only their order matters: mode, then padding, then align.
std::vector<GridGolden> loadGridGoldens() {
  std::vector<GridGolden> cases;
  for (const GoldenRecord& record : readGoldenRecords(std::string(UME_GOLDEN_DIR) + "/grid_sample.txt")) {
    // Brace order must follow the member order of GridGolden: label, the three flags (filled from
    // the header next), then input, grid and expected.
    GridGolden k{{}, 0, 0, 0, record.array("input"), record.array("grid"), record.array("expected")};
    std::istringstream header(record.header);
    std::string key;
    header >> k.label >> key >> k.mode >> key >> k.padding >> key >> k.align;
    cases.push_back(k);
  }
  return cases;
}

TEST(GridSampleApi, MatchesPyTorchInEveryMode) {
  const std::vector<GridGolden> cases = loadGridGoldens();
  // Pinning the count makes a truncated or regenerated golden file fail here instead of quietly
  // testing fewer cases.
  ASSERT_EQ(cases.size(), 24u);
  for (const GridGolden& k : cases) {
    const RunResult r = runOp(
        {"GridSample",
         {scalarU32("mode", k.mode), scalarU32("padding_mode", k.padding), scalarBool("align_corners", k.align != 0)},
         {tensorF32("in", k.input.dims, k.input.values), tensorF32("grid", k.grid.dims, k.grid.values)},
         {outputF32("out", k.expected.dims)}});
    ASSERT_TRUE(r.ok()) << k.label << r.describe();
    // The looser tolerance pair is used instead of the default comparison.
    EXPECT_TRUE(nearFloats(r.output<float>(0), k.expected.values, {1e-4f, 1e-5f})) << k.label;
  }
}

// ------------------------------------------------------------ colour

// The conversion's formula: coefficients over 256 with +128 before the
// division, clamped to [0, 255].
std::vector<float> yuvToRgb(float y, float u, float v) {
  // Clamping after the division keeps out-of-range results such as Y 255 with a large V pinned at
  // 255 or 0.
  auto clamp = [](float x) { return std::fmin(std::fmax(x, 0.0f), 255.0f); };
  // Worked example for red: Y 16, V 240 gives (359 * 112 + 4096 + 128) / 256 = 44432 / 256 =
  // 173.5625.
  return {clamp((359 * (v - 128) + 256 * y + 128) / 256),
          clamp((256 * y - 88 * (u - 128) - 183 * (v - 128) + 128) / 256),
          clamp((454 * (u - 128) + 256 * y + 128) / 256)};
}

TEST(ColorConversionApi, FramesFollowTheFormula) {
  // 2 x 4 frame: luma, then one (U, V) pair per 2 x 2 block (NV12) or
  // (V, U) (NV21); batch 2.
  const std::vector<float> luma{16, 100, 235, 255, 0, 128, 60, 200};
  const std::vector<float> uv{90, 240, 255, 0};  // block 0: U 90, V 240; block 1: U 255, V 0
  std::vector<float> nv12, nv21;
  // The second batch adds 5 to every luma value so the two frames differ, while both share the
  // same chroma.
  for (int b = 0; b < 2; ++b) {
    for (float y : luma) {
      nv12.push_back(y + 5 * b);
      nv21.push_back(y + 5 * b);
    }
    // Each NV12 frame is 8 luma values followed by 4 chroma values, which is the 12 per frame of
    // the {2, 12} input.
    nv12.insert(nv12.end(), {uv[0], uv[1], uv[2], uv[3]});
    // NV21 swaps each chroma pair, so both node types must produce exactly the same RGB.
    nv21.insert(nv21.end(), {uv[1], uv[0], uv[3], uv[2]});
  }
  for (uint32_t order : {0u, 1u}) {
    std::vector<float> expected;
    for (int b = 0; b < 2; ++b) {
      for (int i = 0; i < 8; ++i) {
        // Columns 0–1 of either row map to block 0 and columns 2–3 to block 1; for example, i = 6
        // is row 1, column 2, so block 1.
        const int block = (i % 4) / 2;
        // Chroma is read in NV12 order (U then V) for both types, since the NV21 frames were built
        // with each pair swapped.
        std::vector<float> rgb = yuvToRgb(luma[i] + 5 * b, uv[2 * block], uv[2 * block + 1]);
        // A nonzero output_order expects blue first, so red and blue are exchanged.
        if (order != 0) std::swap(rgb[0], rgb[2]);
        expected.insert(expected.end(), rgb.begin(), rgb.end());
      }
    }
    for (const auto& [type, frames] :
         {std::pair<const char*, std::vector<float>>{"Nv12ToRgb", nv12}, {"Nv21ToRgb", nv21}}) {
      const RunResult r = runOp({type,
                                 {scalarI32("output_order", static_cast<int32_t>(order))},
                                 {tensorF32("in", {2, 12}, frames)},
                                 {outputF32("out", {2, 2, 4, 3})}});
      ASSERT_TRUE(r.ok()) << type << r.describe();
      EXPECT_TRUE(nearFloats(r.output<float>(0), expected)) << type << " order " << order;
    }
  }
  // Y 100 with neutral chroma gives 100.5 in every channel.
  EXPECT_EQ(yuvToRgb(100, 128, 128), (std::vector<float>{100.5f, 100.5f, 100.5f}));
}

TEST(ColorConversionApi, ArgbDropsAlphaInEveryOrder) {
  const std::vector<float> pixels{1, 2, 3, 4, 5, 6, 7, 8};  // two pixels
  struct Row {
    uint32_t inputOrder;
    bool reverse;
    std::vector<float> expected;
  };
  // Order 0 drops the first channel and order 1 drops the last; reverse_output flips the three
  // kept channels, as the four expected rows show.
  for (const Row& row : {Row{0, false, {2, 3, 4, 6, 7, 8}}, Row{0, true, {4, 3, 2, 8, 7, 6}},
                         Row{1, false, {1, 2, 3, 5, 6, 7}}, Row{1, true, {3, 2, 1, 7, 6, 5}}}) {
    const RunResult r = runOp({"ArgbToRgb",
                               {scalarU32("input_order", row.inputOrder), scalarBool("reverse_output", row.reverse)},
                               {tensorF32("in", {1, 1, 2, 4}, pixels)},
                               {outputF32("out", {1, 1, 2, 3})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), row.expected)) << row.inputOrder << row.reverse;
  }
  // uint8 pixels move as bytes.
  const RunResult r = runOp({"ArgbToRgb",
                             {scalarBool("reverse_output", false)},
                             {tensorU8("in", {1, 1, 2, 4}, {10, 20, 30, 40, 50, 60, 70, 80}, 1.0f, 0)},
                             {outputU8("out", {1, 1, 2, 3}, 1.0f, 0)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(r.output<uint8_t>(0), (std::vector<uint8_t>{20, 30, 40, 60, 70, 80}));
}

// ------------------------------------------------------------ correlation

TEST(Correlation1DApi, MatchesPlainLoop) {
  const uint32_t n = 2, h = 3, w = 7, c = 4;
  std::mt19937 rng(13);
  const std::vector<float> a = uniform(rng, n * h * w * c, -1, 1), b = uniform(rng, n * h * w * c, -1, 1);
  for (const auto& [displacement, shift] : {std::pair<uint32_t, int32_t>{2, 0}, {0, 0}, {1, 1}, {3, -2}}) {
    // There is one output channel per offset, so displacement 3 gives 7.
    const uint32_t d = 2 * displacement + 1;
    std::vector<float> expected;
    // Batch and rows are flattened into i because correlation runs only along the width of each
    // row.
    for (uint32_t i = 0; i < n * h; ++i) {
      for (uint32_t x = 0; x < w; ++x) {
        for (uint32_t k = 0; k < d; ++k) {
          // Offsets run from shift − displacement to shift + displacement. For displacement 3,
          // shift −2 and x = 0, k = 0 gives x2 = −5.
          const int64_t x2 = static_cast<int64_t>(x) + k - (static_cast<int64_t>(displacement) - shift);
          float sum = 0;
          // A position outside the row still yields an entry, with value 0; inside, the channel
          // dot product is averaged over c.
          if (x2 >= 0 && x2 < w) {
            for (uint32_t ch = 0; ch < c; ++ch) sum += a[(i * w + x) * c + ch] * b[(i * w + x2) * c + ch];
            sum /= c;
          }
          expected.push_back(sum);
        }
      }
    }
    const RunResult r = runOp({"Correlation1D",
                               {scalarU32("displacement", displacement), scalarI32("shift", shift)},
                               {tensorF32("a", {n, h, w, c}, a), tensorF32("b", {n, h, w, c}, b)},
                               {outputF32("out", {n, h, w, d})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), expected)) << displacement << " " << shift;
  }
}

// ------------------------------------------------------------ projection

std::vector<float> projectionReference(const std::vector<float>& image, const std::vector<float>& m, uint32_t n,
                                       uint32_t h, uint32_t w, uint32_t c, bool nearest) {
  std::vector<float> out;
  for (uint32_t i = 0; i < n; ++i) {
    // Each image has eight coefficients, and the ninth of the 3 × 3 matrix is taken as 1. They map
    // each output pixel (x, y) to a source position.
    const float* t = &m[8 * i];
    auto at = [&](double y, double x, uint32_t ch) {
      // The check is written as a negation so that NaN coordinates fail every comparison and read
      // as 0.
      if (!(y >= 0 && y <= h - 1 && x >= 0 && x <= w - 1)) return 0.0f;
      return image[((i * h + static_cast<uint32_t>(y)) * w + static_cast<uint32_t>(x)) * c + ch];
    };
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const float k = t[6] * x + t[7] * y + 1;
        const float sx = (t[0] * x + t[1] * y + t[2]) / k, sy = (t[3] * x + t[4] * y + t[5]) / k;
        for (uint32_t ch = 0; ch < c; ++ch) {
          // A zero denominator gives 0 for every channel.
          if (k == 0) {
            out.push_back(0);
          } else if (nearest) {
            out.push_back(at(std::round(sy), std::round(sx), ch));
          } else {
            // Bilinear blend of the four neighbours. Neighbours outside the image contribute 0, so
            // values fade toward the edges rather than clamping.
            const float y0 = std::floor(sy), x0 = std::floor(sx), fy = sy - y0, fx = sx - x0;
            out.push_back((1 - fy) * (1 - fx) * at(y0, x0, ch) + fy * (1 - fx) * at(y0 + 1, x0, ch) +
                          (1 - fy) * fx * at(y0, x0 + 1, ch) + fy * fx * at(y0 + 1, x0 + 1, ch));
          }
        }
      }
    }
  }
  return out;
}

TEST(ImageProjectionTransformApi, MatchesPlainLoop) {
  const uint32_t n = 3, h = 6, w = 5, c = 2;
  std::mt19937 rng(17);
  const std::vector<float> image = uniform(rng, n * h * w * c, -3, 3);
  // Identity, a shift of one column, and a rotation with perspective.
  const std::vector<float> matrices{1, 0, 0, 0, 1,    0,     0,    0,     1,    0,     1,     0,
                                    1, 0, 0, 0, 0.9f, -0.3f, 1.2f, 0.25f, 0.8f, -0.4f, 0.02f, -0.03f};
  for (uint32_t mode : {0u, 1u}) {
    const RunResult r = runOp({"ImageProjectionTransform",
                               {scalarU32("interpolation_mode", mode)},
                               {tensorF32("in", {n, h, w, c}, image), tensorF32("m", {n, 8}, matrices)},
                               {outputF32("out", {n, h, w, c})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    const std::vector<float> out = r.output<float>(0);
    // Mode 1 is nearest-neighbour in the reference, and mode 0 is bilinear.
    EXPECT_TRUE(nearFloats(out, projectionReference(image, matrices, n, h, w, c, mode == 1), {1e-5f, 1e-5f}));
    // The first matrix is the identity, so its image must come back unchanged, which checks the
    // kernel without relying on the reference.
    EXPECT_TRUE(nearFloats(std::vector<float>(out.begin(), out.begin() + h * w * c),
                           std::vector<float>(image.begin(), image.begin() + h * w * c)));
  }
}

TEST(ImageProjectionTransformApi, HugeAndNaNPositionsGiveZero) {
  const std::vector<float> image(1 * 2 * 2 * 1, 1.0f);
  for (uint32_t mode : {0u, 1u}) {
    const RunResult r =
        runOp({"ImageProjectionTransform",
               {scalarU32("interpolation_mode", mode)},
               {tensorF32("in", {1, 2, 2, 1}, image), tensorF32("m", {1, 8}, {1e30f, 0, 0, 0, NAN, 0, 0, 0})},
               {outputF32("out", {1, 2, 2, 1})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), {0, 0, 0, 0})) << mode;
  }
}

// ------------------------------------------------------------ glimpse

TEST(ExtractGlimpseApi, PlacementTable) {
  // Image values are their index + 1; zero noise marks the outside.
  const uint32_t h = 5, w = 6, c = 2;
  std::vector<float> image(h * w * c);
  // Adding one keeps every image value nonzero, so a 0 in the output can only come from outside
  // the image.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i + 1);
  struct Row {
    const char* label;
    bool centered, normalized;
    float oy, ox;
    int32_t gh, gw;
    int64_t y0, x0;  // expected top-left corner in the image
  };
  for (const Row& row : {
           // In the uncentred rows the corner is the offset minus half the size, truncated toward
           // zero. For example, 4.5 − 1.5 = 3, and 0.5 − 1 = −0.5 gives 0, not −1.
           Row{"centred on the image", true, true, 0, 0, 3, 2, 1, 2},
           Row{"top-left corner", false, false, 0, 0, 2, 4, -1, -2},
           Row{"normalized offsets", true, true, 0.4f, -0.5f, 2, 2, 2, 0},
           Row{"pixel offsets", false, false, 3, 4.5f, 2, 3, 2, 3},
           Row{"start truncates toward zero", false, false, 1, 0.5f, 1, 2, 0, 0},
           Row{"wider and taller than the image", true, false, 0, 0, 9, 10, -2, -2},
           Row{"outside entirely", false, false, 40, 40, 2, 2, 39, 39},
       }) {
    const RunResult r =
        runOp({"ExtractGlimpse",
               {tensorParamI32("size", {row.gh, row.gw}), scalarBool("centered", row.centered),
                scalarBool("normalized", row.normalized), scalarI32("noise", 2)},
               {tensorF32("in", {1, h, w, c}, image), tensorF32("offsets", {1, 2}, {row.oy, row.ox})},
               {outputF32("out", {1, static_cast<uint32_t>(row.gh), static_cast<uint32_t>(row.gw), c})}});
    ASSERT_TRUE(r.ok()) << row.label << r.describe();
    std::vector<float> expected;
    // Corners can be negative or past the image, hence the signed loop bounds.
    for (int64_t y = row.y0; y < row.y0 + row.gh; ++y) {
      for (int64_t x = row.x0; x < row.x0 + row.gw; ++x) {
        for (uint32_t ch = 0; ch < c; ++ch) {
          // The comparisons against the unsigned h and w promote to int64_t, so negative y and x
          // stay negative.
          const bool inside = y >= 0 && y < h && x >= 0 && x < w;
          expected.push_back(inside ? image[(y * w + x) * c + ch] : 0.0f);
        }
      }
    }
    EXPECT_TRUE(nearFloats(r.output<float>(0), expected)) << row.label;
  }
}

TEST(ExtractGlimpseApi, NoiseComesFromTheSeededGenerator) {
  // A 2 x 2 image of range [0, 1]; the 2 x 2 window at the top-left corner
  // holds one image pixel and three noise values u * (max - min) + min,
  // u = (r1 + r2 * 2^32) / 2^64 from consecutive outputs of MT19937 seeded
  // with 5489, whose first two outputs are 3499211612 and 581869302.
  const std::vector<float> image{0.0f, 1.0f, 0.25f, 0.75f};
  // With offsets (0, 0) uncentred, the 2 × 2 window's corner is (−1, −1). Only its last element is
  // image pixel (0, 0); the other three fall outside.
  auto run = [&](int32_t noise) {
    return runOp({"ExtractGlimpse",
                  {tensorParamI32("size", {2, 2}), scalarBool("centered", false), scalarBool("normalized", false),
                   scalarI32("noise", noise)},
                  {tensorF32("in", {1, 2, 2, 1}, image), tensorF32("offsets", {1, 2}, {0, 0})},
                  {outputF32("out", {1, 2, 2, 1})}});
  };
  const RunResult uniformNoise = run(0);
  ASSERT_TRUE(uniformNoise.ok()) << uniformNoise.describe();
  const std::vector<float> out = uniformNoise.output<float>(0);
  ASSERT_EQ(out.size(), 4u);
  // With the image spanning [0, 1], the noise u * (1 − 0) + 0 is u itself, so the first noise
  // value is the first two generator outputs combined.
  const double first = (3499211612.0 + 581869302.0 * 4294967296.0) / 18446744073709551616.0;
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(first));
  std::mt19937 generator(5489u);
  std::vector<float> expected;
  // Each noise value consumes two consecutive outputs, so the three outside positions use six
  // outputs in row-major order.
  for (int k = 0; k < 3; ++k) {
    const double lo = generator(), hi = generator();
    expected.push_back(static_cast<float>((lo + hi * 4294967296.0) / 18446744073709551616.0));
  }
  // The fourth expected value, 0, is image pixel (0, 0).
  EXPECT_TRUE(nearFloats(out, {expected[0], expected[1], expected[2], 0.0f}));
  EXPECT_TRUE(uniformNoise.executionsAgree());

  // Kind 1 draws between the mean (0.5) and the standard deviation.
  const RunResult spread = run(1);
  ASSERT_TRUE(spread.ok()) << spread.describe();
  // The mean of the four pixels is 0.5. Their squared deviations 0.25, 0.25, 0.0625 and 0.0625
  // average to 0.15625, giving a deviation of about 0.395.
  const float mean = 0.5f, deviation = std::sqrt((0.25f + 0.25f + 0.0625f + 0.0625f) / 4.0f);
  // The same first draw u is rescaled to start at the mean and end at the deviation: 0.5 + u *
  // (0.395 − 0.5).
  EXPECT_NEAR(spread.output<float>(0)[0], first * (deviation - mean) + mean, 1e-6);
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// The kernel samples float32 images only: an 8-bit image, of one pair or
// of pairs along its channels, is refused when the node is added (as
// validation refuses it), never first when the graph is finalized.
TEST(ExtractGlimpseApi, EightBitImagesAreRefusedWhenTheNodeIsAdded) {
  RunOptions options;
  // One execution with node validation on, so the validation result and the add-node status can
  // both be checked.
  options.executions = 1;
  options.validateNodes = true;
  const struct {
    const char* label;
    bool perAxis;
  } records[] = {{"one pair", false}, {"pairs along the channels", true}};
  for (const auto& record : records) {
    SCOPED_TRACE(record.label);
    TensorSpec in = tensorU8("in", {1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, 0.5f, -10);
    TensorSpec out = outputU8("out", {1, 3, 3, 2}, 0.5f, -10);
    if (record.perAxis) {
      // Along axis 3, each of the two channels gets its own scale and zero point, on both input
      // and output.
      in.quantizedPerAxis(3, {0.5f, 0.25f}, {-10, -100});
      out.quantizedPerAxis(3, {0.5f, 0.25f}, {-10, -100});
    }
    const OpCase op{"ExtractGlimpse",
                    {tensorParamI32("size", {3, 3}), scalarBool("centered", false), scalarBool("normalized", false),
                     scalarI32("noise", 2)},
                    {in, tensorF32("offsets", {1, 2}, {0, 0})},
                    {out}};
    const RunResult r = runGraphOn(cpuApi(), op.toGraph(), options);
    // Validation must have run exactly once and refused the node as not supported.
    ASSERT_EQ(r.validations.size(), 1u) << r.describe();
    EXPECT_EQ(r.validations[0].second, UME_BACKEND_ERROR_NOT_SUPPORTED) << r.describe();
    // The same status must come back from adding the node, so the refusal happens before the graph
    // is finalized.
    EXPECT_EQ(r.status("graphAddNode op"), UME_BACKEND_ERROR_NOT_SUPPORTED) << r.describe();
    // No outputs means the kernel never computed anything for the refused graph.
    EXPECT_TRUE(r.outputs.empty()) << "computed: " << r.describe();
  }
}

}  // namespace
}  // namespace ume::test

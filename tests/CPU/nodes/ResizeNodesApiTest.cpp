// The resize nodes through the API against plain loops written from the
// interpolation definitions of torch.nn.functional.interpolate: "nearest"
// (floor of x * in / out), "nearest-exact" (floor of (x + 0.5) * in / out),
// "bilinear" / "trilinear" and "bicubic" (A = -0.75) with align_corners
// false (half-pixel centres) and true, plus the asymmetric and
// one-output-sample mappings. uint8 results are the float sums truncated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// Coordinate mappings, named by the transformation codes of "Resize".
enum Mapping : uint32_t { kHalfPixel = 0, kHalfPixelOneIsZero = 1, kAlignCorners = 2, kAsymmetric = 3 };

// Maps output index x to the input coordinate u. Half pixel, in 2 and out 4: x = 1 gives (1.5 *
// 0.5) - 0.5 = 0.25. Align corners, in 3 and out 5: x = 1 gives (2 / 4) * 1 = 0.5. Asymmetric, in
// 6 and out 3: x = 1 gives 2.
float mapCoordinate(uint32_t mapping, int64_t x, int64_t in, int64_t out) {
  const float scale = static_cast<float>(in) / static_cast<float>(out);
  const auto fx = static_cast<float>(x);
  // With one output sample the corner scale would divide by out - 1 = 0, so both of these mappings
  // pin the coordinate to 0. Plain half pixel still uses the scale.
  if ((mapping == kHalfPixelOneIsZero || mapping == kAlignCorners) && out == 1) return 0.0f;
  if (mapping == kAlignCorners) return (static_cast<float>(in - 1) / static_cast<float>(out - 1)) * fx;
  if (mapping == kAsymmetric) return scale * fx;
  return (fx + 0.5f) * scale - 0.5f;
}

// Rounding of nearest sampling: 0 nearest with halves down, 1 halves up,
// 2 floor, 3 ceil; clamped into the input.
int64_t roundNearest(uint32_t rounding, float u, int64_t in) {
  double r = 0.0;
  // The fraction is taken in double from the float coordinate. With u = 2.5, case 0 picks floor
  // (2) and case 1 picks ceil (3); only exact halves separate them.
  const double fraction = static_cast<double>(u) - std::floor(static_cast<double>(u));
  switch (rounding) {
    case 0: r = fraction > 0.5 ? std::ceil(u) : std::floor(u); break;
    case 1: r = fraction >= 0.5 ? std::ceil(u) : std::floor(u); break;
    case 2: r = std::floor(u); break;
    default: r = std::ceil(u); break;
  }
  // The clamp covers half-pixel coordinates below 0 and past the end. For example, u = -0.25 with
  // floor gives -1, which becomes 0.
  return std::clamp<int64_t>(static_cast<int64_t>(r), 0, in - 1);
}

// The two samples of linear interpolation and their weights. Below the
// first sample the lower index stays at 0 with a negative fraction on one
// sample, which reads that sample (as clamping the coordinate to 0 does).
struct Taps {
  int64_t index[4];
  float weight[4];
  int count;
};

Taps linearTaps(float u, int64_t in) {
  const auto lower = static_cast<int64_t>(std::max(std::floor(u), 0.0f));
  const int64_t lo = std::min(lower, in - 1);
  const int64_t hi = std::min(static_cast<int64_t>(std::ceil(u)), in - 1);
  const float d = u - static_cast<float>(lo);
  // Only two taps are used; the unused slots keep index 0 and weight 0.
  return {{lo, std::max<int64_t>(hi, 0), 0, 0}, {1.0f - d, d, 0, 0}, 2};
}

// The piecewise cubic kernel with parameter a. It is 1 at distance 0 and 0 at distances 1 and 2,
// so integer coordinates reproduce the input sample exactly.
float cubicWeight(float t, float a) {
  t = std::fabs(t);
  if (t <= 1.0f) return ((a + 2.0f) * t - (a + 3.0f)) * t * t + 1.0f;
  if (t < 2.0f) return ((a * t - 5.0f * a) * t + 8.0f * a) * t - 4.0f * a;
  return 0.0f;
}

// floor(u) - 1 .. floor(u) + 2, clamped, weighted by the cubic kernel of
// the distance.
Taps cubicTaps(float u, int64_t in, float a) {
  // The four taps sit at distances t + 1, t, t - 1 and t - 2 from u. With u = 0.25 the indices -1,
  // 0, 1 and 2 clamp to 0, 0, 1 and 2, so the border sample is counted twice at edges.
  Taps taps{};
  taps.count = 4;
  const float lower = std::floor(u);
  const float t = u - lower;
  for (int i = 0; i < 4; ++i) {
    taps.index[i] = std::clamp<int64_t>(static_cast<int64_t>(lower) - 1 + i, 0, in - 1);
    taps.weight[i] = cubicWeight(t + 1.0f - static_cast<float>(i), a);
  }
  return taps;
}

enum class Interp { Nearest, Linear, Cubic };

struct Mode {
  const char* label;
  Interp interp;
  uint32_t mapping;
  uint32_t rounding;  // nearest only
  float cubicA = -0.75f;
};

// NHWC or NDHWC; `in` and `out` are the spatial extents.
struct Shape {
  const char* label;
  uint32_t batches, channels;
  std::vector<uint32_t> in, out;

  std::vector<uint32_t> dims(const std::vector<uint32_t>& spatial) const {
    std::vector<uint32_t> d{batches};
    d.insert(d.end(), spatial.begin(), spatial.end());
    d.push_back(channels);
    return d;
  }
  static size_t count(const std::vector<uint32_t>& d) {
    size_t n = 1;
    for (uint32_t v : d) n *= v;
    return n;
  }
};

// Nearest sampling becomes a single tap of weight 1, so all three interpolations share the Taps
// shape that reference consumes.
Taps tapsFor(const Mode& m, int64_t x, int64_t in, int64_t out) {
  const float u = mapCoordinate(m.mapping, x, in, out);
  if (m.interp == Interp::Nearest) return {{roundNearest(m.rounding, u, in), 0, 0, 0}, {1.0f, 0, 0, 0}, 1};
  if (m.interp == Interp::Cubic) return cubicTaps(u, in, m.cubicA);
  return linearTaps(u, in);
}

// The separable sum: innermost axis first for cubic (rows of columns), the
// corner order of the kernels for linear.
template <typename T>
std::vector<T> reference(const Mode& m, const Shape& s, const std::vector<T>& input) {
  // Walks batches, then output positions with the last spatial axis fastest, then channels
  // innermost. This matches the NHWC or NDHWC layout, so o fills the output in memory order.
  const size_t axes = s.in.size();
  std::vector<T> out(Shape::count(s.dims(s.out)));
  size_t o = 0;
  std::vector<uint32_t> pos(axes, 0);
  for (uint32_t b = 0; b < s.batches; ++b) {
    for (size_t flat = 0; flat < Shape::count(s.out); ++flat) {
      size_t rest = flat;
      // Splits the flat position into per-axis indices, last axis first. With out {7, 9}, flat 10
      // gives pos[1] = 1 and then pos[0] = 1.
      for (size_t a = axes; a-- > 0;) {
        pos[a] = static_cast<uint32_t>(rest % s.out[a]);
        rest /= s.out[a];
      }
      std::vector<Taps> taps;
      for (size_t a = 0; a < axes; ++a) taps.push_back(tapsFor(m, pos[a], s.in[a], s.out[a]));
      for (uint32_t c = 0; c < s.channels; ++c) {
        auto sample = [&](const std::vector<int64_t>& at) {
          size_t index = b;
          // Flattens batch and input indices with the input extents, then scales by channels and
          // adds c.
          for (size_t a = 0; a < axes; ++a) index = index * s.in[a] + static_cast<size_t>(at[a]);
          return static_cast<float>(input[index * s.channels + c]);
        };
        float value = 0.0f;
        if (m.interp == Interp::Nearest) {
          std::vector<int64_t> at;
          for (const Taps& t : taps) at.push_back(t.index[0]);
          value = sample(at);
        } else if (m.interp == Interp::Cubic) {
          // Only axes 0 and 1 are read, since cubic is only run on 2-D shapes here. Each row is
          // summed over columns with the column weights, then weighted by its row weight.
          for (int r = 0; r < 4; ++r) {
            float row = 0.0f;
            for (int q = 0; q < 4; ++q) {
              const float product = sample({taps[0].index[r], taps[1].index[q]}) * taps[1].weight[q];
              row += product;
            }
            const float product = row * taps[0].weight[r];
            value += product;
          }
        } else {
          // Corners: the lowest axis varies slowest for 2-D (y0x0, y0x1,
          // y1x0, y1x1); for 3-D the depth slowest, then width, then height.
          const size_t corners = size_t{1} << axes;
          // Each of the 2^axes corners picks the low or high tap on every axis. For 3-D, k = 2
          // means depth low, height low and width high.
          for (size_t k = 0; k < corners; ++k) {
            std::vector<int> bit(axes);
            if (axes == 2) {
              bit = {static_cast<int>(k >> 1), static_cast<int>(k & 1)};
            } else {
              bit = {static_cast<int>(k >> 2), static_cast<int>(k & 1), static_cast<int>((k >> 1) & 1)};
            }
            std::vector<int64_t> at(axes);
            float weight = 1.0f;
            for (size_t a = 0; a < axes; ++a) {
              at[a] = taps[a].index[bit[a]];
              weight = weight * taps[a].weight[bit[a]];
            }
            const float product = sample(at) * weight;
            value += product;
          }
        }
        // For bytes, positive sums are truncated toward zero (10.5 gives 10) and masked to 8 bits;
        // zero or negative sums give 0.
        if constexpr (sizeof(T) == 1) {
          out[o++] = value > 0.0f ? static_cast<T>(static_cast<uint32_t>(value) & 0xFF) : 0;
        } else {
          out[o++] = value;
        }
      }
    }
  }
  return out;
}

std::vector<float> floatInput(size_t n) {
  std::vector<float> v(n);
  // Values between -2.75 and 3.25 that vary from element to element and are never all equal, so a
  // wrong tap or weight changes the result.
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(0.61f * static_cast<float>(i)) * 3.0f + 0.25f;
  return v;
}

std::vector<uint8_t> byteInput(size_t n) {
  std::vector<uint8_t> v(n);
  // 53 is odd, so (i * 53 + 7) mod 256 runs through all 256 byte values before repeating.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 53 + 7) % 256);
  return v;
}

std::vector<ParamSpec> resizeParams(const Mode& m) {
  // Interpolation codes are 0 for nearest, 1 for linear and 2 for cubic. nearest_mode and
  // cubic_coeff are sent only for the interpolation that reads them.
  const uint32_t interpolation = m.interp == Interp::Nearest ? 0 : (m.interp == Interp::Linear ? 1 : 2);
  std::vector<ParamSpec> p{scalarU32("transformation_mode", m.mapping), scalarU32("interpolation_mode", interpolation)};
  if (m.interp == Interp::Nearest) p.push_back(scalarU32("nearest_mode", m.rounding));
  if (m.interp == Interp::Cubic) p.push_back(scalarF32("cubic_coeff", m.cubicA));
  return p;
}

// The rounding field is only meaningful for the nearest rows; the last row overrides the cubic
// parameter to check that cubic_coeff is honoured.
const Mode kModes2d[] = {
    {"nearest (floor, asymmetric)", Interp::Nearest, kAsymmetric, 2},
    {"nearest-exact (half pixel, halves up)", Interp::Nearest, kHalfPixel, 1},
    {"nearest half pixel, halves down", Interp::Nearest, kHalfPixel, 0},
    {"nearest align corners, ceil", Interp::Nearest, kAlignCorners, 3},
    {"nearest one-sample half pixel, floor", Interp::Nearest, kHalfPixelOneIsZero, 2},
    {"bilinear align_corners=False", Interp::Linear, kHalfPixel, 0},
    {"bilinear align_corners=True", Interp::Linear, kAlignCorners, 0},
    {"bilinear asymmetric", Interp::Linear, kAsymmetric, 0},
    {"bilinear one-sample half pixel", Interp::Linear, kHalfPixelOneIsZero, 0},
    {"bicubic align_corners=False", Interp::Cubic, kHalfPixel, 0},
    {"bicubic align_corners=True", Interp::Cubic, kAlignCorners, 0},
    {"bicubic asymmetric, A = -0.5", Interp::Cubic, kAsymmetric, 0, -0.5f},
};

// Upscale, downscale, identity, and a single output row that takes the out == 1 branch of
// mapCoordinate on one axis while upscaling the other.
const Shape kShapes2d[] = {
    {"3x4 up to 7x9", 2, 3, {3, 4}, {7, 9}},
    {"6x8 down to 3x5", 1, 2, {6, 8}, {3, 5}},
    {"5x5 unchanged", 1, 4, {5, 5}, {5, 5}},
    {"4x6 to one row, 2x upscaled width", 1, 1, {4, 6}, {1, 12}},
};

TEST(ResizeNodesApi, FloatFollowsEachInterpolationAndMapping) {
  for (const Mode& m : kModes2d) {
    for (const Shape& s : kShapes2d) {
      SCOPED_TRACE(std::string(m.label) + ", " + s.label);
      const std::vector<float> in = floatInput(Shape::count(s.dims(s.in)));
      const RunResult r =
          runOp({"Resize", resizeParams(m), {tensorF32("in", s.dims(s.in), in)}, {outputF32("out", s.dims(s.out))}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      EXPECT_TRUE(nearFloats(r.output<float>(0), reference(m, s, in), {1e-5f, 1e-5f}));
    }
  }
}

TEST(ResizeNodesApi, Uint8IsResizedAsPlainNumbersAndTruncated) {
  for (const Mode& m : kModes2d) {
    // Cubic modes are skipped here because uint8 cubic runs bilinearly, which the next test pins
    // down.
    if (m.interp == Interp::Cubic) continue;
    for (const Shape& s : kShapes2d) {
      SCOPED_TRACE(std::string(m.label) + ", " + s.label);
      const std::vector<uint8_t> in = byteInput(Shape::count(s.dims(s.in)));
      const RunResult r = runOp({"Resize",
                                 resizeParams(m),
                                 {tensorU8("in", s.dims(s.in), in, 0.5f, -3)},
                                 {outputU8("out", s.dims(s.out), 0.5f, -3)}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), reference(m, s, in), 0));
    }
  }
}

// Cubic on uint8 runs bilinearly; 10 and 11 halfway give 10, not 11.
TEST(ResizeNodesApi, Uint8CubicRunsBilinearly) {
  // Asymmetric mapping of 2 to 4 gives u = 0, 0.5, 1 and 1.5. Linear taps give 10, 10.5 truncated
  // to 10, 11, and 11 (1.5 clamps onto the last sample).
  const Shape s{"1x2 to 1x4", 1, 1, {1, 2}, {1, 4}};
  const std::vector<uint8_t> in{10, 11};
  const RunResult r = runOp({"Resize",
                             {scalarU32("interpolation_mode", 2), scalarU32("transformation_mode", kAsymmetric)},
                             {tensorU8("in", s.dims(s.in), in, 1.0f, 0)},
                             {outputU8("out", s.dims(s.out), 1.0f, 0)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), {10, 10, 11, 11}, 0));
}

TEST(ResizeNodesApi, ThreeDimensionalNearestAndTrilinear) {
  // The 3-D modes have no cubic entry; reference reads only two axes for cubic.
  const Mode modes[] = {
      {"nearest (floor, asymmetric)", Interp::Nearest, kAsymmetric, 2},
      {"nearest-exact", Interp::Nearest, kHalfPixel, 1},
      {"trilinear align_corners=False", Interp::Linear, kHalfPixel, 0},
      {"trilinear align_corners=True", Interp::Linear, kAlignCorners, 0},
      {"trilinear asymmetric", Interp::Linear, kAsymmetric, 0},
  };
  const Shape shapes[] = {
      {"2x3x4 to 3x5x2", 2, 3, {2, 3, 4}, {3, 5, 2}},
      {"3x2x2 to 6x4x4", 1, 2, {3, 2, 2}, {6, 4, 4}},
  };
  for (const Mode& m : modes) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(std::string(m.label) + ", " + s.label);
      const std::vector<float> in = floatInput(Shape::count(s.dims(s.in)));
      const RunResult f =
          runOp({"Resize", resizeParams(m), {tensorF32("in", s.dims(s.in), in)}, {outputF32("out", s.dims(s.out))}});
      ASSERT_TRUE(f.ok()) << f.describe();
      EXPECT_TRUE(nearFloats(f.output<float>(0), reference(m, s, in), {1e-5f, 1e-5f}));
      // byteInput takes the same element count, so the byte run uses the identical shape.
      const std::vector<uint8_t> bytes = byteInput(in.size());
      const RunResult u = runOp({"Resize",
                                 resizeParams(m),
                                 {tensorU8("in", s.dims(s.in), bytes, 1.0f, 0)},
                                 {outputU8("out", s.dims(s.out), 1.0f, 0)}});
      ASSERT_TRUE(u.ok()) << u.describe();
      EXPECT_TRUE(withinSteps(u.output<uint8_t>(0), reference(m, s, bytes), 0));
    }
  }
}

// Values of interpolate() on [[1, 2], [3, 4]] upscaled to 4x4.
TEST(ResizeNodesApi, KnownUpscalesOfATwoByTwoImage) {
  // Expected values are those of interpolate() for the same 2x2 image. The bilinear and bicubic
  // rows omit transformation_mode and still match align_corners=False, so omitting it gives the
  // half-pixel mapping. The nearest row omits interpolation_mode.
  const struct {
    const char* label;
    std::vector<ParamSpec> params;
    std::vector<float> expected;
  } cases[] = {
      {"nearest",
       {scalarU32("transformation_mode", kAsymmetric), scalarU32("nearest_mode", 2)},
       {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
      {"bilinear align_corners=False",
       {scalarU32("interpolation_mode", 1)},
       {1.0f, 1.25f, 1.75f, 2.0f, 1.5f, 1.75f, 2.25f, 2.5f, 2.5f, 2.75f, 3.25f, 3.5f, 3.0f, 3.25f, 3.75f, 4.0f}},
      {"bicubic align_corners=False",
       {scalarU32("interpolation_mode", 2)},
       {0.68359375f, 1.015625f, 1.5625f, 1.89453125f, 1.34765625f, 1.6796875f, 2.2265625f, 2.55859375f, 2.44140625f,
        2.7734375f, 3.3203125f, 3.65234375f, 3.10546875f, 3.4375f, 3.984375f, 4.31640625f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r =
        runOp({"Resize", c.params, {tensorF32("in", {1, 2, 2, 1}, {1, 2, 3, 4})}, {outputF32("out", {1, 4, 4, 1})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), c.expected, {1e-6f, 1e-6f}));
  }
}

// ResizeBilinear's flags against the same loops: half-pixel centres is the
// half-pixel mapping, align corners the corner mapping (with the plain
// scale for a single output sample), neither the asymmetric one.
TEST(ResizeNodesApi, BilinearFlagsMatchTheirMappings) {
  // With neither flag, each row compares against the asymmetric mapping, scale times x.
  const struct {
    const char* label;
    bool align, halfPixel;
    uint32_t mapping;
  } flags[] = {
      {"no flags", false, false, kAsymmetric},
      {"align_corners", true, false, kAlignCorners},
      {"half_pixel_centers", false, true, kHalfPixel},
  };
  const Shape shapes[] = {
      {"3x4 up to 7x9", 2, 3, {3, 4}, {7, 9}},
      {"6x8 down to 3x5", 1, 5, {6, 8}, {3, 5}},
      {"2x3 up to 4x6", 1, 2, {2, 3}, {4, 6}},
  };
  for (const auto& f : flags) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(std::string(f.label) + ", " + s.label);
      // Each flag row reuses the Resize reference with the linear interpolation and the mapping
      // listed for that flag.
      const Mode m{f.label, Interp::Linear, f.mapping, 0};
      const std::vector<ParamSpec> params{scalarBool("align_corners", f.align),
                                          scalarBool("half_pixel_centers", f.halfPixel)};
      const std::vector<float> in = floatInput(Shape::count(s.dims(s.in)));
      const RunResult r =
          runOp({"ResizeBilinear", params, {tensorF32("in", s.dims(s.in), in)}, {outputF32("out", s.dims(s.out))}});
      ASSERT_TRUE(r.ok()) << r.describe();
      EXPECT_TRUE(r.executionsAgree());
      EXPECT_TRUE(nearFloats(r.output<float>(0), reference(m, s, in), {1e-5f, 1e-5f}));
      const std::vector<uint8_t> bytes = byteInput(in.size());
      // Input and output share scale 0.25 and offset -100, so the reference works on the raw
      // bytes.
      const RunResult u = runOp({"ResizeBilinear",
                                 params,
                                 {tensorU8("in", s.dims(s.in), bytes, 0.25f, -100)},
                                 {outputU8("out", s.dims(s.out), 0.25f, -100)}});
      ASSERT_TRUE(u.ok()) << u.describe();
      EXPECT_TRUE(withinSteps(u.output<uint8_t>(0), reference(m, s, bytes), 0));
    }
  }
}

// The sampled rows of ResizeNearestNeighbor: floor without flags, rounding
// halves away from zero with align corners, floor of (x + 0.5) * scale
// with half-pixel centres.
TEST(ResizeNodesApi, NearestNeighborPicksTheDocumentedRows) {
  // Rows worked through: 3 to 5 with align corners uses scale 0.5, so x gives 0, 0.5, 1, 1.5, 2,
  // which round to 0, 1, 1, 2, 2. 5 to 3 with half pixel gives (x + 0.5) * 5/3 = 0.83, 2.5, 4.17,
  // which floor to 0, 2, 4.
  const struct {
    const char* label;
    bool align, halfPixel;
    uint32_t in, out;
    std::vector<uint32_t> rows;
  } cases[] = {
      {"2 to 4, no flags", false, false, 2, 4, {0, 0, 1, 1}},
      {"2 to 4, half pixel", false, true, 2, 4, {0, 0, 1, 1}},
      {"3 to 5, align corners", true, false, 3, 5, {0, 1, 1, 2, 2}},
      {"4 to 2, no flags", false, false, 4, 2, {0, 2}},
      {"5 to 3, half pixel", false, true, 5, 3, {0, 2, 4}},
      {"3 to 1, align corners", true, false, 3, 1, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Rows and columns both resized; two channels carry (row, column).
    std::vector<float> in;
    for (uint32_t y = 0; y < c.in; ++y) {
      for (uint32_t x = 0; x < c.in; ++x) {
        in.push_back(static_cast<float>(y));
        in.push_back(static_cast<float>(x));
      }
    }
    std::vector<float> expected;
    for (uint32_t y : c.rows) {
      for (uint32_t x : c.rows) {
        expected.push_back(static_cast<float>(y));
        expected.push_back(static_cast<float>(x));
      }
    }
    const std::vector<ParamSpec> params{scalarBool("align_corners", c.align),
                                        scalarBool("half_pixel_centers", c.halfPixel)};
    const RunResult r = runOp({"ResizeNearestNeighbor",
                               params,
                               {tensorF32("in", {1, c.in, c.in, 2}, in)},
                               {outputF32("out", {1, c.out, c.out, 2})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), expected, {0.0f, 0.0f}));
    // The values are small whole numbers, so converting floats to bytes keeps them exactly.
    std::vector<uint8_t> bytes(in.begin(), in.end());
    const RunResult u = runOp({"ResizeNearestNeighbor",
                               params,
                               {tensorU8("in", {1, c.in, c.in, 2}, bytes, 1.0f, 0)},
                               {outputU8("out", {1, c.out, c.out, 2}, 1.0f, 0)}});
    ASSERT_TRUE(u.ok()) << u.describe();
    EXPECT_TRUE(withinSteps(u.output<uint8_t>(0), std::vector<uint8_t>(expected.begin(), expected.end()), 0));
  }
}

// Many output pixels spread over the worker threads give the same bytes as
// the serial loop.
TEST(ResizeNodesApi, ParallelBilinearEqualsTheSerialLoopBitForBit) {
  // Two batches of 28x28x16 resized to 57x55 give enough output pixels to be split across worker
  // threads. The tolerance of 0 demands the same float results as the serial reference.
  const Shape s{"1x28x28x16 to 57x55", 2, 16, {28, 28}, {57, 55}};
  const Mode m{"bilinear half pixel", Interp::Linear, kHalfPixel, 0};
  const std::vector<float> in = floatInput(Shape::count(s.dims(s.in)));
  for (const char* op : {"Resize", "ResizeBilinear"}) {
    SCOPED_TRACE(op);
    const std::vector<ParamSpec> params =
        std::string(op) == "Resize" ? resizeParams(m) : std::vector<ParamSpec>{scalarBool("half_pixel_centers", true)};
    const RunResult r = runOp({op, params, {tensorF32("in", s.dims(s.in), in)}, {outputF32("out", s.dims(s.out))}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(r.executionsAgree());
    EXPECT_TRUE(nearFloats(r.output<float>(0), reference(m, s, in), {0.0f, 0.0f}));
  }
}

}  // namespace
}  // namespace ume::test

namespace ume::test {
namespace {

// The resizes sample each output position from a scaled input position: an
// input or output without batches, rows or columns is refused by the
// validation (an empty input read past its end into a non-empty output, and
// the kernels' sizes must be positive).
TEST(ResizeNodesApi, EmptyBatchOrSpatialDimensionsAreRefused) {
  // Each pair has a zero batch, row or column extent on the input, the output or both.
  const struct {
    std::vector<uint32_t> in, out;
  } shapes[] = {{{1, 0, 2, 1}, {1, 4, 4, 1}},
                {{1, 2, 0, 1}, {1, 4, 4, 1}},
                {{0, 2, 2, 1}, {0, 4, 4, 1}},
                {{1, 0, 2, 1}, {1, 0, 4, 1}},
                {{1, 2, 2, 1}, {1, 4, 0, 1}}};
  for (const char* op : {"Resize", "ResizeBilinear", "ResizeNearestNeighbor"}) {
    for (const auto& s : shapes) {
      SCOPED_TRACE(std::string(op) + " " + std::to_string(s.in[0]) + "x" + std::to_string(s.in[1]) + "x" +
                   std::to_string(s.in[2]) + " to " + std::to_string(s.out[1]) + "x" + std::to_string(s.out[2]));
      // The element count is the product of the extents, so inputs with a zero extent hold no
      // data.
      const std::vector<float> in(size_t{s.in[0]} * s.in[1] * s.in[2] * s.in[3], 1.0f);
      // No parameters are passed, so the refusal rests on the shapes alone.
      const RunResult r = runOp({op, {}, {tensorF32("in", s.in, in)}, {outputF32("out", s.out)}});
      EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
    }
  }
}

// An output extent past INT32_MAX is refused when the node is added, by the
// common operand checks: the kernels' size tensor held it as a negative int
// and only finalize refused it.
TEST(ResizeNodesApi, AnOutputExtentPastTheLargestDimensionIsRefusedWhenAdded) {
  for (const char* op : {"Resize", "ResizeBilinear", "ResizeNearestNeighbor"}) {
    SCOPED_TRACE(op);
    const RunResult r = runOp({op,
                               {},
                               {tensorU8("in", {1, 2, 2, 1}, {1, 2, 3, 4}, 1.0f, 0)},
                               {outputU8("out", {1, 0x80000000u, 1, 1}, 1.0f, 0)}});
    // Creating a tensor with that extent succeeds; the refusal comes only when the node is added.
    EXPECT_EQ(r.status("tensorCreate out"), UME_SUCCESS) << r.describe();
    EXPECT_EQ(r.status("graphAddNode op"), UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) << r.describe();
  }
}

}  // namespace
}  // namespace ume::test

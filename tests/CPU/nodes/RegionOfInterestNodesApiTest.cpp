// The region-of-interest nodes through the API. RoiAlign and RoiPooling
// are compared with torchvision's own roi_align and roi_pool results
// (goldens/roi.txt, written by goldens/make_roi_goldens.py) and with plain
// loops written from their definitions (NCHW there, NHWC here;
// spatial_scale = 1 / ratio; sampling_ratio = the sample counts), including
// aligned regions, adaptive sampling and uint8 maps with uint8 regions.
// Crop-and-resize,
// heat-map key points, batch permutation and the box transforms are
// compared with loops written from their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CPU/CpuCustomOp/support/BoxTransformReference.hpp"
#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// Draws n values from [lo, hi) in order from rng, so a fixed seed reproduces the same data.
std::vector<float> uniform(std::mt19937& rng, size_t n, float lo, float hi) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> values(n);
  for (float& v : values) v = d(rng);
  return values;
}

// NHWC map dimensions; `at` flattens (b, y, x, ch) as ((b * h + y) * w + x) * c + ch with no
// bounds check, so callers keep indices inside the map.
struct Map {
  uint32_t n, h, w, c;
  float at(const std::vector<float>& data, int64_t b, int64_t y, int64_t x, int64_t ch) const {
    return data[static_cast<size_t>(((b * h + y) * w + x) * c + ch)];
  }
};

// torchvision's bilinear_interpolate.
float bilinear(const Map& m, const std::vector<float>& data, int64_t b, float y, float x, int64_t ch) {
  // Samples more than one pixel outside the map contribute 0; samples between -1 and 0 are clamped
  // onto the border below.
  if (y < -1.0f || y > static_cast<float>(m.h) || x < -1.0f || x > static_cast<float>(m.w)) return 0.0f;
  y = std::max(y, 0.0f);
  x = std::max(x, 0.0f);
  int64_t yLow = static_cast<int64_t>(y), xLow = static_cast<int64_t>(x), yHigh, xHigh;
  // On the last row the two rows collapse and the fraction becomes 0. For example, with h = 4 and
  // y = 3.4, yLow = yHigh = 3 and ly = 0.
  if (yLow >= m.h - 1) {
    yHigh = yLow = m.h - 1;
    y = static_cast<float>(yLow);
  } else {
    yHigh = yLow + 1;
  }
  if (xLow >= m.w - 1) {
    xHigh = xLow = m.w - 1;
    x = static_cast<float>(xLow);
  } else {
    xHigh = xLow + 1;
  }
  // Bilinear weights: ly and lx are the distances past the low corner, and hy and hx their
  // complements.
  const float ly = y - yLow, lx = x - xLow, hy = 1 - ly, hx = 1 - lx;
  return hy * hx * m.at(data, b, yLow, xLow, ch) + hy * lx * m.at(data, b, yLow, xHigh, ch) +
         ly * hx * m.at(data, b, yHigh, xLow, ch) + ly * lx * m.at(data, b, yHigh, xHigh, ch);
}

// torchvision's roi_align, output NHWC per region.
std::vector<float> roiAlignReference(const Map& m, const std::vector<float>& data, const std::vector<float>& rois,
                                     const std::vector<int32_t>& batches, uint32_t ph, uint32_t pw, float scale,
                                     int samplingRatio, bool aligned) {
  std::vector<float> out;
  // Aligned regions shift every corner by half a pixel, so their coordinates are pixel centres.
  const float offset = aligned ? 0.5f : 0.0f;
  for (size_t r = 0; r < batches.size(); ++r) {
    const float* roi = &rois[4 * r];
    // Each region is (x1, y1, x2, y2) in image units; multiplying by scale maps it onto the map.
    const float x0 = roi[0] * scale - offset, y0 = roi[1] * scale - offset;
    float roiW = roi[2] * scale - offset - x0, roiH = roi[3] * scale - offset - y0;
    // Unaligned regions are widened to at least one pixel, while aligned regions may keep a zero
    // size.
    if (!aligned) {
      roiW = std::max(roiW, 1.0f);
      roiH = std::max(roiH, 1.0f);
    }
    const float binH = roiH / ph, binW = roiW / pw;
    // Adaptive grid: ceil(side / bins) samples per bin. For example, roiH = 5 with ph = 3 gives
    // ceil(1.67) = 2 rows of samples.
    const int gridH = samplingRatio > 0 ? samplingRatio : static_cast<int>(std::ceil(roiH / ph));
    const int gridW = samplingRatio > 0 ? samplingRatio : static_cast<int>(std::ceil(roiW / pw));
    // The divisor is at least 1, so a zero grid (an aligned zero-size region) gives 0 / 1 = 0.
    const float count = static_cast<float>(std::max(gridH * gridW, 1));
    for (uint32_t i = 0; i < ph; ++i) {
      for (uint32_t j = 0; j < pw; ++j) {
        for (uint32_t ch = 0; ch < m.c; ++ch) {
          float sum = 0.0f;
          for (int iy = 0; iy < gridH; ++iy) {
            // Each sample sits at the centre of its sub-cell within bin i.
            const float y = y0 + i * binH + (iy + 0.5f) * binH / gridH;
            for (int ix = 0; ix < gridW; ++ix) {
              const float x = x0 + j * binW + (ix + 0.5f) * binW / gridW;
              sum += bilinear(m, data, batches[r], y, x, ch);
            }
          }
          out.push_back(sum / count);
        }
      }
    }
  }
  return out;
}

// torchvision's roi_pool, output NHWC per region.
std::vector<float> roiPoolReference(const Map& m, const std::vector<float>& data, const std::vector<float>& rois,
                                    const std::vector<int32_t>& batches, uint32_t ph, uint32_t pw, float scale) {
  std::vector<float> out;
  for (size_t r = 0; r < batches.size(); ++r) {
    const float* roi = &rois[4 * r];
    // Corners are rounded to whole pixels before pooling, unlike RoiAlign.
    const int64_t x1 = std::lround(roi[0] * scale), y1 = std::lround(roi[1] * scale);
    const int64_t x2 = std::lround(roi[2] * scale), y2 = std::lround(roi[3] * scale);
    // Bin size from the inclusive pixel span, at least one pixel. For example, x1 = 2 and x2 = 5
    // span 4 pixels, so pw = 2 gives binW = 2.
    const float binH = static_cast<float>(std::max<int64_t>(y2 - y1 + 1, 1)) / ph;
    const float binW = static_cast<float>(std::max<int64_t>(x2 - x1 + 1, 1)) / pw;
    for (uint32_t i = 0; i < ph; ++i) {
      // Bin rows are floored at the start and ceiled at the end, then clamped to [0, h], so
      // neighbouring bins may overlap by a pixel.
      const int64_t hs = std::clamp<int64_t>(static_cast<int64_t>(std::floor(i * binH)) + y1, 0, m.h);
      const int64_t he = std::clamp<int64_t>(static_cast<int64_t>(std::ceil((i + 1) * binH)) + y1, 0, m.h);
      for (uint32_t j = 0; j < pw; ++j) {
        const int64_t ws = std::clamp<int64_t>(static_cast<int64_t>(std::floor(j * binW)) + x1, 0, m.w);
        const int64_t we = std::clamp<int64_t>(static_cast<int64_t>(std::ceil((j + 1) * binW)) + x1, 0, m.w);
        for (uint32_t ch = 0; ch < m.c; ++ch) {
          // A bin clamped to nothing yields 0; otherwise the maximum starts below every finite
          // value.
          float best = he <= hs || we <= ws ? 0.0f : -FLT_MAX;
          for (int64_t y = hs; y < he; ++y) {
            for (int64_t x = ws; x < we; ++x) best = std::max(best, m.at(data, batches[r], y, x, ch));
          }
          out.push_back(best);
        }
      }
    }
  }
  return out;
}

// Regions (x1, y1, x2, y2) in image units inside an image of `extent`,
// sides at least `minSide`.
std::vector<float> regions(std::mt19937& rng, size_t n, float extent, float minSide) {
  std::vector<float> boxes;
  for (size_t i = 0; i < n; ++i) {
    std::uniform_real_distribution<float> side(minSide, extent * 0.8f);
    const float w = side(rng), h = side(rng);
    std::uniform_real_distribution<float> x(0.0f, extent - w), y(0.0f, extent - h);
    const float x1 = x(rng), y1 = y(rng);
    boxes.insert(boxes.end(), {x1, y1, x1 + w, y1 + h});
  }
  return boxes;
}

struct AlignCase {
  const char* label;
  Map map;
  uint32_t ph, pw;
  float ratio;
  // Otherwise the same count is used for both directions.
  int samples;  // 0 adaptive
  bool aligned;
};

class RoiAlignApi : public ::testing::TestWithParam<AlignCase> {};

TEST_P(RoiAlignApi, FloatMatchesTorchvision) {
  const AlignCase& k = GetParam();
  std::mt19937 rng(7);
  const std::vector<float> data = uniform(rng, k.map.n * k.map.h * k.map.w * k.map.c, -2.0f, 2.0f);
  const uint32_t numRois = 5;
  // Regions are drawn in image units, h * ratio wide, and the reference scale of 1 / ratio maps
  // them back onto the map.
  const std::vector<float> rois = regions(rng, numRois, static_cast<float>(k.map.h) * k.ratio, 0.3f * k.ratio);
  std::vector<int32_t> batches;
  // Regions cycle through the batch images as r % n.
  for (uint32_t r = 0; r < numRois; ++r) batches.push_back(static_cast<int32_t>(r % k.map.n));
  std::vector<ParamSpec> params{tensorParamF32("img_size_ratio", {k.ratio, k.ratio}), scalarBool("aligned", k.aligned)};
  // Sample counts are only passed when fixed; the adaptive cases leave them out, so the node must
  // choose them per region.
  if (k.samples > 0) {
    params.push_back(scalarI32("num_samples_y", k.samples));
    params.push_back(scalarI32("num_samples_x", k.samples));
  }
  const RunResult r = runOp({"RoiAlign",
                             params,
                             {tensorF32("in", {k.map.n, k.map.h, k.map.w, k.map.c}, data),
                              tensorF32("rois", {numRois, 4}, rois), tensorI32("batches", {numRois}, batches)},
                             {outputF32("out", {numRois, k.ph, k.pw, k.map.c})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(nearFloats(
      r.output<float>(0),
      roiAlignReference(k.map, data, rois, batches, k.ph, k.pw, 1.0f / k.ratio, k.samples, k.aligned), {1e-4f, 1e-5f}));
}

TEST_P(RoiAlignApi, Uint8MatchesTorchvisionRequantized) {
  const AlignCase& k = GetParam();
  std::mt19937 rng(11);
  std::vector<uint8_t> q(k.map.n * k.map.h * k.map.w * k.map.c);
  // The map takes raw random codes, so the test does not depend on any float range.
  for (uint8_t& v : q) v = static_cast<uint8_t>(rng() % 256);
  // Corner codes step an eighth of a map pixel in image units. The largest corner, h * ratio,
  // becomes code 8 * h, which is at most 96 for these maps.
  const float inScale = 0.02f, roiScale = 0.125f * k.ratio, outScale = 0.015f;
  const int32_t inOffset = -128, outOffset = -120;
  const uint32_t numRois = 4;
  std::vector<uint8_t> roiQ;
  for (float v : regions(rng, numRois, static_cast<float>(k.map.h) * k.ratio, 0.3f * k.ratio)) {
    roiQ.push_back(quantizeU8(v, roiScale, 0));
  }
  for (uint32_t r = 0; r < numRois; ++r) {  // corners in order after rounding
    if (roiQ[4 * r] > roiQ[4 * r + 2]) std::swap(roiQ[4 * r], roiQ[4 * r + 2]);
    if (roiQ[4 * r + 1] > roiQ[4 * r + 3]) std::swap(roiQ[4 * r + 1], roiQ[4 * r + 3]);
  }
  std::vector<int32_t> batches;
  // A different region-to-image mapping than the float test, (r + 1) % n.
  for (uint32_t r = 0; r < numRois; ++r) batches.push_back(static_cast<int32_t>((r + 1) % k.map.n));
  std::vector<ParamSpec> params{tensorParamF32("img_size_ratio", {k.ratio, k.ratio}), scalarBool("aligned", k.aligned)};
  if (k.samples > 0) {
    params.push_back(scalarI32("num_samples_y", k.samples));
    params.push_back(scalarI32("num_samples_x", k.samples));
  }
  const RunResult r =
      runOp({"RoiAlign",
             params,
             {tensorU8("in", {k.map.n, k.map.h, k.map.w, k.map.c}, q, inScale, inOffset),
              tensorU8("rois", {numRois, 4}, roiQ, roiScale, 0), tensorI32("batches", {numRois}, batches)},
             {outputU8("out", {numRois, k.ph, k.pw, k.map.c}, outScale, outOffset)}});
  ASSERT_TRUE(r.ok()) << r.describe();
  // The reference reads the same dequantized map and corners the node sees, so only output
  // rounding separates the two results.
  const std::vector<float> expected =
      roiAlignReference(k.map, dequantize(q, inScale, inOffset), dequantize(roiQ, roiScale, 0), batches, k.ph, k.pw,
                        1.0f / k.ratio, k.samples, k.aligned);
  EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(expected, outScale, outOffset), 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, RoiAlignApi,
                         ::testing::Values(AlignCase{"Adaptive", {2, 12, 12, 3}, 3, 3, 1.0f, 0, false},
                                           AlignCase{"AdaptiveScaled", {1, 10, 10, 4}, 2, 4, 4.0f, 0, false},
                                           AlignCase{"FixedSamples", {2, 9, 9, 2}, 7, 7, 2.0f, 2, false},
                                           AlignCase{"Aligned", {2, 12, 12, 3}, 4, 4, 2.0f, 0, true},
                                           AlignCase{"AlignedFixed", {1, 8, 8, 5}, 3, 2, 1.0f, 3, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(RoiAlignApiEdges, ZeroSizeRegions) {
  // Aligned zero-width region: no samples, so the tile is 0 (not 0 / 0);
  // with allow_invalid_roi a zero-height region is 0 too.
  const std::vector<float> data(1 * 4 * 4 * 2, 3.0f);
  for (bool allowInvalid : {false, true}) {
    const RunResult r =
        runOp({"RoiAlign",
               {tensorParamF32("img_size_ratio", {1.0f, 1.0f}), scalarBool("aligned", true),
                scalarBool("allow_invalid_roi", allowInvalid)},
               {tensorF32("in", {1, 4, 4, 2}, data), tensorF32("rois", {2, 4}, {1, 1, 1, 3, 0.5f, 2, 3, 2}),
                tensorI32("batches", {2}, {0, 0})},
               {outputF32("out", {2, 2, 2, 2})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), std::vector<float>(16, 0.0f))) << allowInvalid;
  }
}

TEST(RoiAlignApiEdges, RegionChecksFailTheExecute) {
  const std::vector<float> data(1 * 4 * 4 * 1, 1.0f);
  struct Row {
    const char* label;
    std::vector<float> roi;
    int32_t batch;
  };
  // In turn: x1 below zero, x1 past x2, a NaN corner, and a batch index of 1 in a one-image map.
  for (const Row& row : {Row{"negative corner", {-1, 0, 2, 2}, 0}, Row{"reversed", {3, 0, 2, 2}, 0},
                         Row{"NaN corner", {NAN, 0, 2, 2}, 0}, Row{"batch past the map", {0, 0, 2, 2}, 1}}) {
    const RunResult r = runOp({"RoiAlign",
                               {tensorParamF32("img_size_ratio", {1.0f, 1.0f})},
                               {tensorF32("in", {1, 4, 4, 1}, data), tensorF32("rois", {1, 4}, row.roi),
                                tensorI32("batches", {1}, {row.batch})},
                               {outputF32("out", {1, 2, 2, 1})}});
    // The graph still builds; the region check fails at execute time, which is the step this
    // status names.
    EXPECT_EQ(r.status("graphExecute 1"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << row.label << r.describe();
  }
}

TEST(RoiPoolingApi, MatchesTorchvision) {
  struct Case {
    Map map;
    uint32_t ph, pw;
    float ratio;
  };
  for (const Case& k :
       {Case{{2, 12, 12, 3}, 3, 3, 1.0f}, Case{{1, 16, 16, 2}, 2, 5, 2.0f}, Case{{2, 7, 7, 4}, 4, 4, 0.5f}}) {
    std::mt19937 rng(3);
    const std::vector<float> data = uniform(rng, k.map.n * k.map.h * k.map.w * k.map.c, -5.0f, 5.0f);
    const uint32_t numRois = 6;
    // Small regions too: narrower than one pixel still pool one.
    const std::vector<float> rois = regions(rng, numRois, static_cast<float>(k.map.h - 1) * k.ratio, 0.2f);
    std::vector<int32_t> batches;
    for (uint32_t r = 0; r < numRois; ++r) batches.push_back(static_cast<int32_t>(r % k.map.n));
    const RunResult r = runOp({"RoiPooling",
                               {tensorParamF32("img_size_ratio", {k.ratio, k.ratio})},
                               {tensorF32("in", {k.map.n, k.map.h, k.map.w, k.map.c}, data),
                                tensorF32("rois", {numRois, 4}, rois), tensorI32("batches", {numRois}, batches)},
                               {outputF32("out", {numRois, k.ph, k.pw, k.map.c})}});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(
        nearFloats(r.output<float>(0), roiPoolReference(k.map, data, rois, batches, k.ph, k.pw, 1.0f / k.ratio)));
  }
}

// ------------------------------------------------------------ torchvision goldens

struct RoiGolden {
  std::string label;
  uint32_t op = 0;  // 0 RoiAlign, 1 RoiPooling
  uint32_t ph = 0, pw = 0;
  float ratio = 1.0f;
  int32_t samples = 0;
  uint32_t aligned = 0;
  GoldenArray input, rois, batchValues, expected;
  GoldenArray quant;  // in scale, in offset, roi scale, out scale, out offset; align cases only
  // Golden arrays hold floats, so batch indices are converted to int32 here.
  std::vector<int32_t> batches() const {
    return std::vector<int32_t>(batchValues.values.begin(), batchValues.values.end());
  }
};

std::vector<RoiGolden> loadRoiGoldens() {
  std::vector<RoiGolden> cases;
  for (const GoldenRecord& record : readGoldenRecords(std::string(UME_GOLDEN_DIR) + "/roi.txt")) {
    RoiGolden k;
    std::istringstream header(record.header);
    std::string key;
    // The header is the label followed by key/value pairs. Keys are read into `key` and discarded,
    // so the fields are taken strictly in this order.
    header >> k.label >> key >> k.op >> key >> k.ph >> k.pw >> key >> k.ratio >> key >> k.samples >> key >> k.aligned;
    k.input = record.array("input");
    k.rois = record.array("rois");
    k.batchValues = record.array("batches");
    k.expected = record.array("expected");
    k.quant = record.array("quant");
    cases.push_back(k);
  }
  return cases;
}

const std::vector<RoiGolden>& roiGoldens() {
  // Parsed once on first use and shared by both golden tests.
  static const std::vector<RoiGolden> cases = loadRoiGoldens();
  return cases;
}

// Pooling records receive only the ratio; aligned and the sample counts go to RoiAlign records
// alone, with counts only when positive.
std::vector<ParamSpec> roiParams(const RoiGolden& k) {
  std::vector<ParamSpec> params{tensorParamF32("img_size_ratio", {k.ratio, k.ratio})};
  if (k.op == 0) {
    params.push_back(scalarBool("aligned", k.aligned != 0));
    if (k.samples > 0) {
      params.push_back(scalarI32("num_samples_y", k.samples));
      params.push_back(scalarI32("num_samples_x", k.samples));
    }
  }
  return params;
}

TEST(RoiGoldensApi, FloatMatchesTorchvision) {
  const std::vector<RoiGolden>& cases = roiGoldens();
  // The file must hold nine records; a short or grown file fails here before any comparison.
  ASSERT_EQ(cases.size(), 9u);
  for (const RoiGolden& k : cases) {
    const RunResult r =
        runOp({k.op == 0 ? "RoiAlign" : "RoiPooling",
               roiParams(k),
               {tensorF32("in", k.input.dims, k.input.values), tensorF32("rois", k.rois.dims, k.rois.values),
                tensorI32("batches", k.batchValues.dims, k.batches())},
               {outputF32("out", k.expected.dims)}});
    ASSERT_TRUE(r.ok()) << k.label << r.describe();
    EXPECT_TRUE(nearFloats(r.output<float>(0), k.expected.values, {1e-4f, 1e-5f})) << k.label;
  }
}

TEST(RoiGoldensApi, Uint8AlignMatchesTorchvisionRequantized) {
  // The align cases' maps and corners are exact uint8 codes, so the only
  // difference from torchvision is the output's quantization.
  size_t checked = 0;
  for (const RoiGolden& k : roiGoldens()) {
    // Records without five quantization values are skipped; six of the nine carry them.
    if (k.quant.values.size() != 5) continue;
    ++checked;
    const float inScale = k.quant.values[0], roiScale = k.quant.values[2], outScale = k.quant.values[3];
    // Offsets are stored as floats in the golden file and cast to int32.
    const auto inOffset = static_cast<int32_t>(k.quant.values[1]), outOffset = static_cast<int32_t>(k.quant.values[4]);
    const RunResult r =
        runOp({"RoiAlign",
               roiParams(k),
               {tensorU8("in", k.input.dims, quantizeU8(k.input.values, inScale, inOffset), inScale, inOffset),
                tensorU8("rois", k.rois.dims, quantizeU8(k.rois.values, roiScale, 0), roiScale, 0),
                tensorI32("batches", k.batchValues.dims, k.batches())},
               {outputU8("out", k.expected.dims, outScale, outOffset)}});
    ASSERT_TRUE(r.ok()) << k.label << r.describe();
    EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), quantizeU8(k.expected.values, outScale, outOffset), 1)) << k.label;
  }
  EXPECT_EQ(checked, 6u);
}

// Crop and resize, as defined: box (y1, x1, y2, x2) with 0 and 1 the
// first and last pixel; outside samples take the extrapolation value.
std::vector<float> cropReference(const Map& m, const std::vector<float>& data, const std::vector<float>& boxes,
                                 const std::vector<int32_t>& index, uint32_t ch, uint32_t cw, bool nearest,
                                 float extrapolation) {
  std::vector<float> out;
  // Maps output index i to an input pixel coordinate between lo * last and hi * last. For example,
  // h = 6 (last = 5), a box from 0.1 to 0.9 and ch = 4 give 0.5, 1.83, 3.17 and 4.5; a crop of 1
  // takes the midpoint.
  auto position = [](uint32_t i, uint32_t crop, float lo, float hi, uint32_t extent) {
    const float last = static_cast<float>(extent - 1);
    if (crop == 1) return static_cast<float>(0.5 * static_cast<double>(lo + hi) * last);
    return static_cast<float>(i) * ((hi - lo) * last / static_cast<float>(crop - 1)) + lo * last;
  };
  for (size_t b = 0; b < index.size(); ++b) {
    const float* box = &boxes[4 * b];
    for (uint32_t y = 0; y < ch; ++y) {
      const float inY = position(y, ch, box[0], box[2], m.h);
      for (uint32_t x = 0; x < cw; ++x) {
        const float inX = position(x, cw, box[1], box[3], m.w);
        for (uint32_t c = 0; c < m.c; ++c) {
          // The negated test also sends NaN coordinates to the extrapolation value.
          if (!(inY >= 0 && inY <= m.h - 1 && inX >= 0 && inX <= m.w - 1)) {
            out.push_back(extrapolation);
          } else if (nearest) {
            // Nearest mode rounds each coordinate to the closest pixel.
            out.push_back(m.at(data, index[b], std::lround(inY), std::lround(inX), c));
          } else {
            const int64_t top = static_cast<int64_t>(std::floor(inY)), left = static_cast<int64_t>(std::floor(inX));
            // At an exact last-row or last-column coordinate the far neighbour is clamped to the
            // same pixel, and its weight is 0.
            const int64_t bottom = std::min<int64_t>(top + 1, m.h - 1), right = std::min<int64_t>(left + 1, m.w - 1);
            const float dy = inY - top, dx = inX - left;
            const float upper =
                m.at(data, index[b], top, left, c) * (1 - dx) + m.at(data, index[b], top, right, c) * dx;
            const float lower =
                m.at(data, index[b], bottom, left, c) * (1 - dx) + m.at(data, index[b], bottom, right, c) * dx;
            out.push_back(upper * (1 - dy) + lower * dy);
          }
        }
      }
    }
  }
  return out;
}

TEST(CropAndResizeApi, MatchesDefinition) {
  const Map m{2, 6, 7, 3};
  std::mt19937 rng(5);
  const std::vector<float> data = uniform(rng, m.n * m.h * m.w * m.c, -1.0f, 1.0f);
  // Inside, reaching past both edges, reversed, and a single pixel row.
  const std::vector<float> boxes{0.1f, 0.2f, 0.9f, 0.7f, -0.3f, -0.2f, 1.2f, 1.4f,
                                 0.8f, 0.9f, 0.2f, 0.1f, 0.5f,  0.5f,  0.5f, 0.75f};
  // Batch image per box; box b reads image index[b].
  const std::vector<int32_t> index{0, 1, 1, 0};
  struct Case {
    const char* label;
    uint32_t ch, cw, mode;
    float extrapolation;
  };
  // Mode 0 is bilinear and mode 1 nearest; each case gets its own crop size and extrapolation
  // value.
  for (const Case& k : {Case{"bilinear", 4, 5, 0, 0.0f}, Case{"nearest", 3, 6, 1, -1.5f},
                        Case{"crop size 1", 1, 1, 0, 9.0f}, Case{"extrapolation", 5, 3, 0, -7.0f}}) {
    const RunResult r =
        runOp({"CropAndResize",
               {tensorParamU32("resize_dims", {2}, {k.ch, k.cw}), scalarU32("interpolation_mode", k.mode),
                scalarF32("extrapolation_value", k.extrapolation)},
               {tensorF32("in", {m.n, m.h, m.w, m.c}, data), tensorF32("boxes", {4, 4}, boxes),
                tensorI32("index", {4}, index)},
               {outputF32("out", {4, k.ch, k.cw, m.c})}});
    ASSERT_TRUE(r.ok()) << k.label << r.describe();
    EXPECT_TRUE(
        nearFloats(r.output<float>(0), cropReference(m, data, boxes, index, k.ch, k.cw, k.mode == 1, k.extrapolation)))
        << k.label;
  }
}

TEST(CropAndResizeApi, NaNCoordinateTakesTheExtrapolationValue) {
  const std::vector<float> data(1 * 3 * 3 * 1, 2.0f);
  const RunResult r = runOp(
      {"CropAndResize",
       {tensorParamU32("resize_dims", {2}, {2, 2}), scalarF32("extrapolation_value", 5.0f)},
       {tensorF32("in", {1, 3, 3, 1}, data), tensorF32("boxes", {1, 4}, {NAN, 0, 1, 1}), tensorI32("index", {1}, {0})},
       {outputF32("out", {1, 2, 2, 1})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(nearFloats(r.output<float>(0), {5, 5, 5, 5}));
}

// Heat-map key points, as defined: the maximum refined by a quadratic fit
// over its reflected 3 x 3 neighbourhood, mapped into the box.
void keypointReference(const std::vector<float>& heat, const std::vector<int32_t>& boxes, uint32_t numBoxes, int n,
                       int numKeypoints, std::vector<float>* scores, std::vector<int32_t>* points) {
  for (uint32_t i = 0; i < numBoxes; ++i) {
    for (int j = 0; j < numKeypoints; ++j) {
      // The heat map is laid out [box, y, x, keypoint].
      auto at = [&](int y, int x) { return heat[((static_cast<size_t>(i) * n + y) * n + x) * numKeypoints + j]; };
      int best = 0;
      // Strict comparison, so ties keep the first maximum in row-major order.
      for (int k = 1; k < n * n; ++k) {
        if (at(k / n, k % n) > at(best / n, best % n)) best = k;
      }
      const int my = best / n, mx = best % n;
      // Reflects across the border. For example, at mx = 0 the missing column -1 reads column 1,
      // and column n reads column n - 2.
      auto reflect = [n](int c) { return c < 0 ? 1 : (c >= n ? n - 2 : c); };
      float p[3][3];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) p[r][c] = at(reflect(my - 1 + r), reflect(mx - 1 + c));
      }
      // Second differences in y and x around the peak, then the mixed term and the negative
      // gradient.
      const float dyy = p[0][1] - 2 * p[1][1] + p[2][1], dxx = p[1][0] - 2 * p[1][1] + p[1][2];
      const float dxy = (p[2][2] - p[2][0] - p[0][2] + p[0][0]) / 4;
      const float det = dyy * dxx - dxy * dxy, gx = -(p[1][2] - p[1][0]) / 2, gy = -(p[2][1] - p[0][1]) / 2;
      float dx = 0, dy = 0, score = p[1][1];
      // A step is taken only when the fitted Hessian is not close to singular; otherwise the
      // offset stays 0 and the score is the peak itself.
      if (std::fabs(det) >= dyy * dxx * 1e-5f + 1e-5f) {
        dx = (gx * dyy - dxy * gy) / det;
        dy = (gy * dxx - dxy * gx) / det;
        const float largest = std::max(std::fabs(dx), std::fabs(dy));
        // Offsets longer than 1.5 cells are scaled back to 1.5, keeping their direction.
        if (largest > 1.5f) {
          dx *= 1.5f / largest;
          dy *= 1.5f / largest;
        }
        // Score is the quadratic model evaluated at the chosen offset.
        score = (dxy * dx + dyy * dy) * dy / 2 + (dxy * dy + dxx * dx) * dx / 2 + p[1][1] - gx * dx - gy * dy;
      }
      const int32_t* box = &boxes[4 * i];
      scores->push_back(score);
      // Boxes are (x1, y1, x2, y2), and the point is truncated toward zero. For box 0, mx = 2 and
      // dx = 0 give 2.5 / 6 * 60 + 10 = 35.
      points->push_back(static_cast<int32_t>((mx + dx + 0.5f) / n * static_cast<float>(box[2] - box[0]) + box[0]));
      points->push_back(static_cast<int32_t>((my + dy + 0.5f) / n * static_cast<float>(box[3] - box[1]) + box[1]));
    }
  }
}

TEST(HeatMapMaxKeyPointApi, MatchesRefinement) {
  const uint32_t numBoxes = 3, n = 6, keypoints = 4;
  std::mt19937 rng(9);
  std::vector<float> heat = uniform(rng, numBoxes * n * n * keypoints, 0.0f, 1.0f);
  // Sharp peaks: one in a corner (reflection), one inside.
  heat[(0 * n + 0) * keypoints + 1] = 4.0f;
  // Box 1, keypoint 2, peak at y = 2 and x = 3, fully inside the map.
  heat[((static_cast<size_t>(n) + 2) * n + 3) * keypoints + 2] = 3.0f;
  const std::vector<int32_t> boxes{10, 20, 70, 90, 0, 0, 12, 12, 5, 5, 200, 100};
  const RunResult r =
      runOp({"HeatMapMaxKeyPoint",
             {},
             {tensorF32("heat", {numBoxes, n, n, keypoints}, heat), tensorI32("boxes", {numBoxes, 4}, boxes)},
             {outputF32("scores", {numBoxes, keypoints}), outputI32("points", {numBoxes, keypoints, 2})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<float> scores;
  std::vector<int32_t> points;
  keypointReference(heat, boxes, numBoxes, n, keypoints, &scores, &points);
  EXPECT_TRUE(nearFloats(r.output<float>(0), scores, {1e-5f, 1e-5f}));
  EXPECT_TRUE(equalInts(r.output<int32_t>(1), points));
}

TEST(BatchPermutationApi, ReordersRows) {
  const RunResult r = runOp({"BatchPermutation",
                             {},
                             {tensorF32("in", {3, 2}, {1, 2, 3, 4, 5, 6}), tensorI32("perm", {3}, {2, 0, 1})},
                             {outputF32("out", {3, 2})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  // Output row i is input row perm[i], so rows 2, 0 and 1 give {5, 6, 1, 2, 3, 4}.
  EXPECT_TRUE(nearFloats(r.output<float>(0), {5, 6, 1, 2, 3, 4}));
}

TEST(BoxTransformApi, AxisAlignedWithDefaultWeights) {
  // Weights 1: centre moves by dx * w, size scales by exp(dw); clipped to
  // the image (height 20, width 30).
  const RunResult r =
      runOp({"AxisAlignedBboxTransform",
             {},
             {tensorF32("boxes", {1, 4}, {2, 4, 12, 8}), tensorF32("deltas", {1, 4}, {0.1f, -0.5f, 0, std::log(2.0f)}),
              tensorI32("batches", {1}, {0}), tensorF32("info", {1, 2}, {20, 30})},
             {outputF32("out", {1, 4})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  // Centre (7 + 1, 6 - 2), width 10, height 4 doubled.
  EXPECT_TRUE(nearFloats(r.output<float>(0), {3, 0, 13, 8}));
}

// The rotated-box transform of a row set: rows are taken per batch in
// order, padding rows (centre y -1) are written -1 and not counted, every
// other row transforms each class as the shared reference does.
void bboxReference(const std::vector<float>& roi, const std::vector<float>& deltas, const std::vector<float>& info,
                   const std::vector<int32_t>& batch, uint32_t classes,
                   const tflite::ops::custom::BboxTransformParams& params, std::vector<float>* boxes,
                   std::vector<int32_t>* counts) {
  // Five values per region row and three per image (height, width, scale).
  const size_t rows = roi.size() / 5;
  const size_t batches = info.size() / 3;
  std::vector<size_t> perBatch(batches, 0);
  // Rows are assumed grouped by batch in ascending order, because `row` advances through them
  // sequentially.
  for (int32_t b : batch) ++perBatch[static_cast<size_t>(b)];
  boxes->assign(rows * classes * 5, 0.0f);
  counts->assign(batches, 0);
  size_t row = 0;
  for (size_t b = 0; b < batches; ++b) {
    for (size_t k = 0; k < perBatch[b]; ++k, ++row) {
      float* out = &(*boxes)[row * classes * 5];
      // A centre y of exactly -1 marks padding: all classes of that row are set to -1 and it is
      // left out of the count.
      if (roi[row * 5 + 1] == -1.0f) {
        std::fill(out, out + classes * 5, -1.0f);
        continue;
      }
      ++(*counts)[b];
      for (uint32_t c = 0; c < classes; ++c) {
        const std::vector<float> box =
            rotatedBoxReference(params, &roi[row * 5], &deltas[(row * classes + c) * 5], &info[b * 3]);
        std::copy(box.begin(), box.end(), out + c * 5);
      }
    }
  }
}

// Two batches (the second scaled by 2), two classes: an upright box grown
// past the image and clipped, a rotated box under angle bounds (and a
// width growth past the cap), a padding
// row, and a rotated box within the clip threshold. Output 1 counts the
// rows of each batch that are not padding.
TEST(BoxTransformApi, RotatedBoxesWithCountsPerBatch) {
  const std::vector<float> roi = {10, 8,  6,  4, 0,   // upright, batch 0
                                  20, 12, 8,  6, 30,  // rotated 30 degrees, batch 0
                                  0,  -1, 0,  0, 0,   // padding row, batch 1
                                  30, 20, 10, 8, 5};  // rotated 5 degrees, batch 1
  const std::vector<float> deltas = {0.1f, -0.2f, 0.5f, 3.0f,  0.0f,  -0.3f, 0.4f,  -1.0f, 0.2f, 0.1f,
                                     0.2f, 0.1f,  1.5f, -0.5f, 1.2f,  0.0f,  0.0f,  9.0f,  0.0f, -0.4f,
                                     0.5f, 0.5f,  0.5f, 0.5f,  0.5f,  0.0f,  0.0f,  0.0f,  0.0f, 0.0f,
                                     0.3f, -0.1f, 0.2f, 0.1f,  0.05f, -0.2f, 0.25f, 0.0f,  0.3f, -0.02f};
  const std::vector<float> info = {24, 32, 1, 60, 80, 2};  // height, width, scale per batch
  const std::vector<int32_t> batch = {0, 0, 1, 1};
  // The reference settings carry the same weights, angle bounds and clip threshold that the node
  // receives below.
  const tflite::ops::custom::BboxTransformParams settings{{1.0f, 1.0f, 2.0f, 2.0f}, true, true, -90, 90, 10.0f};
  std::vector<float> boxes;
  std::vector<int32_t> counts;
  bboxReference(roi, deltas, info, batch, 2, settings, &boxes, &counts);
  const RunResult r = runOp({"BboxTransform",
                             {tensorParamF32("weights", {1.0f, 1.0f, 2.0f, 2.0f}), scalarBool("apply_scale", true),
                              tensorParamI32("angle_bounds", {-90, 90}), scalarF32("angle_clip_threshold", 10.0f)},
                             {tensorF32("roi", {4, 5}, roi), tensorF32("deltas", {4, 10}, deltas),
                              tensorF32("info", {2, 3}, info), tensorI32("batch", {4}, batch)},
                             {outputF32("boxes", {4, 10}), outputI32("counts", {2})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(r.executionsAgree());
  EXPECT_TRUE(nearFloats(r.output<float>(0), boxes, {1e-5f, 1e-5f}));
  EXPECT_TRUE(equalInts(r.output<int32_t>(1), counts));
  // Batch 0 has two real rows, and batch 1 has one real row plus one padding row.
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 1}));
}

// Without the batch input every row belongs to the one image.
TEST(BoxTransformApi, RotatedBoxesOfOneImage) {
  const std::vector<float> roi = {4, 5, 3, 2, 0, 6, 7, 4, 4, -45};
  const std::vector<float> deltas = {0.2f, 0.1f, -0.5f, 0.5f, 0.0f, -0.1f, 0.3f, 0.0f, 1.0f, 0.3f};
  const std::vector<float> info = {16, 16, 1};
  const tflite::ops::custom::BboxTransformParams settings{{1.0f, 1.0f, 1.0f, 1.0f}, true, false, 0, 0, -1.0f};
  std::vector<float> boxes;
  std::vector<int32_t> counts;
  // Both rows are given batch 0 for the reference, while the node gets no batch input; its single
  // count must then cover both rows.
  bboxReference(roi, deltas, info, {0, 0}, 1, settings, &boxes, &counts);
  const RunResult r =
      runOp({"BboxTransform",
             {tensorParamF32("weights", {1.0f, 1.0f, 1.0f, 1.0f})},
             {tensorF32("roi", {2, 5}, roi), tensorF32("deltas", {2, 5}, deltas), tensorF32("info", {1, 3}, info)},
             {outputF32("boxes", {2, 5}), outputI32("counts", {1})}});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(nearFloats(r.output<float>(0), boxes, {1e-5f, 1e-5f}));
  EXPECT_TRUE(equalInts(r.output<int32_t>(1), counts));
}

}  // namespace
}  // namespace ume::test

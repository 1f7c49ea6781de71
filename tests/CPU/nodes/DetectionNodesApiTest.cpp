// The detection and proposal nodes through the API, on random inputs with
// distinct scores, against plain-loop references: decoding, score
// filtering, sorting and greedy suppression written out directly (a full
// sort where the kernels keep a bounded pool). Also: outputs keep their
// configured capacity while the row count shows in the API records, and
// the refusals that keep the kernels inside their tensors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/OpCompare.hpp"
#include "support/OpHarness.hpp"

namespace ume::test {
namespace {

// ---------------------------------------------------------------- helpers

TensorSpec outputU32(std::string name, std::vector<uint32_t> dims) {
  // Reuses outputF32's construction and changes only the data type; it is used for the count
  // outputs.
  TensorSpec t = outputF32(std::move(name), std::move(dims));
  t.dataType = UME_DATATYPE_UINT_32;
  return t;
}

// n distinct values spread over (lo, hi) in random order.
std::vector<float> distinctValues(std::mt19937& rng, size_t n, float lo, float hi) {
  // Each value is the centre of one of n equal bins over (lo, hi), placed by a shuffled rank, so
  // no two values match and sorting by score never meets a tie. For example, n = 4 over (0, 1)
  // gives 0.125, 0.375, 0.625 and 0.875 in random order.
  std::vector<size_t> rank(n);
  std::iota(rank.begin(), rank.end(), 0);
  std::shuffle(rank.begin(), rank.end(), rng);
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = lo + (hi - lo) * (static_cast<float>(rank[i]) + 0.5f) / n;
  return values;
}

// Independent draws; unlike distinctValues, these values may repeat.
std::vector<float> uniform(std::mt19937& rng, size_t n, float lo, float hi) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> values(n);
  for (float& v : values) v = d(rng);
  return values;
}

// Corner boxes (lo0, lo1, hi0, hi1) with sides in [minSide, maxSide],
// placed in [0, extent].
std::vector<float> cornerBoxes(std::mt19937& rng, size_t n, float extent, float minSide, float maxSide) {
  // Height and width are drawn first, so the corner range [0, extent - side] keeps every box
  // inside [0, extent]. Each box takes four draws from rng in a fixed order, so a given seed
  // reproduces the same boxes.
  std::uniform_real_distribution<float> side(minSide, maxSide);
  std::vector<float> boxes;
  for (size_t i = 0; i < n; ++i) {
    const float h = side(rng);
    const float w = side(rng);
    std::uniform_real_distribution<float> y(0.0f, extent - h);
    std::uniform_real_distribution<float> x(0.0f, extent - w);
    const float y0 = y(rng);
    const float x0 = x(rng);
    boxes.insert(boxes.end(), {y0, x0, y0 + h, x0 + w});
  }
  return boxes;
}

// Length of the shared part of [lo1, hi1] and [lo2, hi2], zero when they do not meet.
float overlap(float lo1, float hi1, float lo2, float hi2) {
  const float d = std::min(hi1, hi2) - std::max(lo1, lo2);
  return d > 0 ? d : 0;
}
// Takes a box as (lo0, lo1, hi0, hi1). The area is zero when either side is zero, and the
// references use that to skip degenerate boxes.
float area(const float* b) { return (b[2] - b[0]) * (b[3] - b[1]); }
// Overlap of a kept box a with a candidate b.
float iouOf(const float* a, const float* b) {
  const float inter = overlap(a[0], a[2], b[0], b[2]) * overlap(a[1], a[3], b[1], b[3]);
  return inter / (area(a) + area(b) - inter);
}

// Indices of `scores` sorted by score, highest first.
std::vector<int> byScore(const std::vector<float>& scores, const std::vector<int>& indices) {
  // stable_sort keeps the input order among equal scores. The indices point into `scores`, which
  // may be a whole batch slice or one anchor's class scores.
  std::vector<int> sorted = indices;
  std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) { return scores[a] > scores[b]; });
  return sorted;
}

template <typename T>
std::vector<T> slice(const std::vector<T>& v, size_t from, size_t count) {
  // from + count must not exceed v.size(); no check is made.
  return std::vector<T>(v.begin() + static_cast<std::ptrdiff_t>(from),
                        v.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Output `name` of execute run + 1, as elements of T.
template <typename T>
std::vector<T> runOutput(const RunResult& r, size_t run, const std::string& name) {
  // run counts executes from zero. An unknown name or a run past the last execute gives an empty
  // vector; otherwise the raw bytes are read as T, and any trailing partial element is dropped.
  for (size_t k = 0; k < r.outputNames.size() && run < r.outputs.size(); ++k) {
    if (r.outputNames[k] != name) continue;
    std::vector<T> values(r.outputs[run][k].size() / sizeof(T));
    std::memcpy(values.data(), r.outputs[run][k].data(), values.size() * sizeof(T));
    return values;
  }
  return {};
}

// ------------------------------------------------------ DetectionOutput

struct DetectionCase {
  const char* label;
  bool regular;    // nms_type
  bool quantized;  // uint8 scores, deltas and anchors
  uint32_t batches, anchors, classes;
  // Per-class cap on kept boxes in regular mode, where a negative value means no cap; in fast
  // mode, the number of classes written per detection.
  int32_t limit;  // detection_limit
  // In fast mode this is split into rows / limit detections of limit rows each.
  uint32_t rows;  // last dimension of output 0
  float threshold, iou, eta;
  uint32_t background;
  bool outputBackground, useBg;
};

// Holds real values for the reference in both modes. The q vectors are filled only for quantized
// cases, and in those cases they are what the op receives.
struct DetectionData {
  std::vector<float> scores, deltas, anchors;  // real values
  std::vector<uint8_t> qScores, qDeltas, qAnchors;
};

// Output scores use this same scale, so the reference can compare raw 8-bit score values.
constexpr float kScoreScale = 1.0f / 256;
constexpr float kDeltaScale = 0.02f;
// Passed to tensorU8 as offset -128. A delta byte q stands for (q - 128) * 0.02, so bytes 118 to
// 138 give deltas from -0.2 to 0.2.
constexpr int32_t kDeltaZeroPoint = 128;
// Anchor bytes 40 to 215 give centres of about 0.16 to 0.84, and bytes 25 to 90 give sides of
// about 0.10 to 0.35.
constexpr float kAnchorScale = 1.0f / 255;

// Seeded per call, so the same seed rebuilds the same data for both the op and the reference.
DetectionData detectionData(const DetectionCase& c, unsigned seed) {
  std::mt19937 rng(seed);
  DetectionData d;
  const size_t scoreCount = size_t{c.batches} * c.anchors * c.classes;
  if (c.quantized) {
    // Distinct 8-bit scores: a shuffled ramp.
    std::vector<int> ramp(scoreCount);
    // The integer ramp i * 255 / scoreCount is distinct while scoreCount is at most 255, because
    // consecutive entries then differ by at least one. The 160 scores of the uint8 regular case
    // step by about 1.6.
    for (size_t i = 0; i < scoreCount; ++i) ramp[i] = static_cast<int>((i * 255) / scoreCount);
    std::shuffle(ramp.begin(), ramp.end(), rng);
    for (int v : ramp) d.qScores.push_back(static_cast<uint8_t>(v));
    std::uniform_int_distribution<int> delta(118, 138);
    for (size_t i = 0; i < size_t{c.batches} * c.anchors * 4; ++i)
      d.qDeltas.push_back(static_cast<uint8_t>(delta(rng)));
    std::uniform_int_distribution<int> centre(40, 215), side(25, 90);
    for (size_t i = 0; i < size_t{c.batches} * c.anchors; ++i) {
      d.qAnchors.insert(d.qAnchors.end(), {static_cast<uint8_t>(centre(rng)), static_cast<uint8_t>(centre(rng)),
                                           static_cast<uint8_t>(side(rng)), static_cast<uint8_t>(side(rng))});
    }
    for (uint8_t q : d.qScores) d.scores.push_back(static_cast<float>(q));  // already in the output's domain
    for (uint8_t q : d.qDeltas) d.deltas.push_back(static_cast<float>(q - kDeltaZeroPoint) * kDeltaScale);
    for (uint8_t q : d.qAnchors) d.anchors.push_back(static_cast<float>(q) * kAnchorScale);
    return d;
  }
  // Float data: distinct scores in (0, 1), deltas in [-0.6, 0.6], and anchors as (centre0,
  // centre1, side0, side1) with centres in [0.15, 0.85] and sides in [0.1, 0.35].
  d.scores = distinctValues(rng, scoreCount, 0.0f, 1.0f);
  d.deltas = uniform(rng, size_t{c.batches} * c.anchors * 4, -0.6f, 0.6f);
  for (size_t i = 0; i < size_t{c.batches} * c.anchors; ++i) {
    const std::vector<float> a = uniform(rng, 4, 0.0f, 1.0f);
    d.anchors.insert(d.anchors.end(),
                     {0.15f + 0.7f * a[0], 0.15f + 0.7f * a[1], 0.1f + 0.25f * a[2], 0.1f + 0.25f * a[3]});
  }
  return d;
}

// Laid out like the op's outputs: scores and classes per batch and row, four box values per row,
// and one count per batch. Rows that are not written stay zero.
struct DetectionResult {
  std::vector<float> scores, boxes;
  std::vector<int32_t> classes;
  std::vector<int32_t> counts;
};

// Decoded boxes (ymin, xmin, ymax, xmax) of one batch, scale factors 10, 10, 5, 5.
std::vector<float> decodeBatch(const DetectionCase& c, const DetectionData& d, uint32_t b) {
  std::vector<float> boxes;
  for (uint32_t a = 0; a < c.anchors; ++a) {
    const float* e = &d.deltas[(size_t{b} * c.anchors + a) * 4];
    // Anchor a is read without a batch offset, so every batch uses the first c.anchors anchor
    // rows.
    const float* an = &d.anchors[size_t{a} * 4];
    // Anchors are (centre0, centre1, side0, side1). The first two deltas shift the centre by a
    // tenth of the side, and the last two scale the side by exp(delta / 5).
    const float yc = (e[0] * an[2]) / 10.0f + an[0];
    const float xc = (e[1] * an[3]) / 10.0f + an[1];
    const float hh = std::exp(e[2] / 5.0f) * an[2] * 0.5f;
    const float hw = std::exp(e[3] / 5.0f) * an[3] * 0.5f;
    float box[4] = {yc - hh, xc - hw, hh + yc, hw + xc};
    // Quantized boxes are always clamped to [0, 1]. Float boxes are clamped only when all four
    // coordinates lie in [-1, 2]: (-0.1, 0.2, 0.5, 1.1) becomes (0, 0.2, 0.5, 1), while a single
    // coordinate at 2.5 leaves the whole box unclamped.
    bool clip = c.quantized;
    if (!clip) clip = std::all_of(box, box + 4, [](float v) { return v >= -1.0f && v <= 2.0f; });
    for (float& v : box) v = clip ? std::min(std::max(v, 0.0f), 1.0f) : v;
    boxes.insert(boxes.end(), box, box + 4);
  }
  return boxes;
}

DetectionResult detectionReference(const DetectionCase& c, const DetectionData& d) {
  // Regular mode writes one class per detection and fast mode writes `limit` classes. So the 10
  // rows of the fast two-classes case hold 5 detections of 2 rows each.
  const uint32_t classesPerDetection = c.regular ? 1 : static_cast<uint32_t>(c.limit);
  const uint32_t maxDetections = c.regular ? c.rows : c.rows / classesPerDetection;
  const uint32_t rows = c.regular ? maxDetections : maxDetections * classesPerDetection;
  DetectionResult r;
  r.scores.assign(size_t{c.batches} * rows, 0.0f);
  r.boxes.assign(size_t{c.batches} * rows * 4, 0.0f);
  r.classes.assign(size_t{c.batches} * rows, 0);
  r.counts.assign(c.batches, 0);
  float threshold = c.threshold;
  // Quantized scores are raw bytes, so the threshold moves to that scale: 0.25 / (1/256) = 64.
  if (c.quantized) threshold = std::round(c.threshold / kScoreScale);
  for (uint32_t b = 0; b < c.batches; ++b) {
    const std::vector<float> boxes = decodeBatch(c, d, b);
    const std::vector<float> s = slice(d.scores, size_t{b} * c.anchors * c.classes, size_t{c.anchors} * c.classes);
    // Writes one row of batch b from the anchor's decoded box. Without output_background, every
    // class is reported one lower.
    auto write = [&](uint32_t row, float score, int32_t cls, uint32_t anchor) {
      const size_t at = size_t{b} * rows + row;
      r.scores[at] = score;
      std::copy_n(&boxes[size_t{anchor} * 4], 4, &r.boxes[at * 4]);
      r.classes[at] = c.outputBackground ? cls : cls - 1;
    };
    if (c.regular) {
      // Each (anchor, class) pair is encoded as anchor * classes + class, which is also its index
      // into s.
      std::vector<int> pairs;
      for (uint32_t a = 0; a < c.anchors; ++a) {
        // In regular mode, zero-area boxes never become candidates. The score test is inclusive
        // here but strict in fast mode.
        if (area(&boxes[size_t{a} * 4]) == 0.0f) continue;
        for (uint32_t k = 0; k < c.classes; ++k) {
          if (k == c.background && !c.useBg) continue;
          if (s[size_t{a} * c.classes + k] >= threshold) pairs.push_back(static_cast<int>(a * c.classes + k));
        }
      }
      float t = c.iou;  // every batch starts from the configured threshold
      std::vector<std::vector<uint32_t>> kept(c.classes);
      uint32_t selected = 0;
      for (int pair : byScore(s, pairs)) {
        // Once maxDetections rows are written, the rest of the sorted pairs are ignored.
        if (selected == maxDetections) break;
        const uint32_t a = static_cast<uint32_t>(pair) / c.classes;
        const uint32_t k = static_cast<uint32_t>(pair) % c.classes;
        // A class that already holds `limit` boxes skips any further pairs; a negative limit means
        // no cap.
        if (c.limit >= 0 && kept[k].size() == static_cast<size_t>(c.limit)) continue;
        bool suppressed = false;
        for (uint32_t other : kept[k]) {
          // Suppression needs an IoU strictly above the current threshold, and only boxes of the
          // same class are compared.
          if (iouOf(&boxes[size_t{other} * 4], &boxes[size_t{a} * 4]) > t) {
            suppressed = true;
            break;
          }
          // All classes of the batch share the threshold. It shrinks by eta after each comparison
          // that does not suppress, as long as it is above 0.5; with eta 0.5, for example, 0.9
          // becomes 0.45 after one such comparison.
          if (c.eta < 1.0f && t > 0.5f) t *= c.eta;
        }
        if (suppressed) continue;
        kept[k].push_back(a);
        write(selected++, s[static_cast<size_t>(pair)], static_cast<int32_t>(k), a);
      }
      r.counts[b] = static_cast<int32_t>(selected);
      continue;
    }
    // Fast mode: the best non-background class of each anchor.
    std::vector<float> best(c.anchors);
    std::vector<int> candidates;
    for (uint32_t a = 0; a < c.anchors; ++a) {
      // Class 0 is left out of the maximum whatever background_class_idx says; every fast-mode
      // case here sets it to 0.
      best[a] = *std::max_element(&s[size_t{a} * c.classes + 1], &s[size_t{a} * c.classes + c.classes]);
      if (best[a] > threshold) candidates.push_back(static_cast<int>(a));
    }
    std::vector<int> picks;
    std::vector<bool> removed(c.anchors, false);
    // Greedy pass in order of best score: each kept anchor removes every remaining candidate whose
    // IoU with it is at or above iou, across classes.
    for (int a : byScore(best, candidates)) {
      if (picks.size() == maxDetections) break;
      if (removed[static_cast<size_t>(a)]) continue;
      picks.push_back(a);
      for (int other : candidates) {
        if (other != a && !removed[static_cast<size_t>(other)] &&
            std::find(picks.begin(), picks.end(), other) == picks.end() &&
            iouOf(&boxes[static_cast<size_t>(a) * 4], &boxes[static_cast<size_t>(other) * 4]) >= c.iou) {
          removed[static_cast<size_t>(other)] = true;
        }
      }
    }
    uint32_t row = 0;
    for (int a : picks) {
      std::vector<int> classes(c.classes - 1);
      std::iota(classes.begin(), classes.end(), 1);
      // Ranking this anchor's scores over classes 1 and up gives the classes to write, in order.
      const std::vector<float> anchorScores = slice(s, static_cast<size_t>(a) * c.classes, c.classes);
      classes = byScore(anchorScores, classes);
      // A detection has at most classes - 1 rows. With limit 5 and three classes, each detection
      // writes 2 rows and the later rows of the batch stay zero.
      const uint32_t written = classesPerDetection < c.classes - 1 ? classesPerDetection : c.classes - 1;
      for (uint32_t i = 0; i < written; ++i) {
        write(row++, anchorScores[static_cast<size_t>(classes[i])], classes[i], static_cast<uint32_t>(a));
      }
    }
    // The count is the number of rows written, not the number of detections.
    r.counts[b] = static_cast<int32_t>(row);
  }
  return r;
}

// detection_limit is the last parameter and nms_type the fourth; the refusal cases rely on this
// when they edit params.back() and params[3].
OpCase detectionOpCase(const DetectionCase& c, const DetectionData& d) {
  OpCase op{"DetectionOutput",
            {tensorParamF32("delta_scaling_factors", {10, 10, 5, 5}), scalarF32("confidence_threshold", c.threshold),
             scalarF32("iou_threshold", c.iou), scalarU32("nms_type", c.regular ? 1 : 0),
             scalarU32("background_class_idx", c.background), scalarBool("use_bg_in_nms", c.useBg),
             scalarBool("output_background", c.outputBackground), scalarF32("nms_eta", c.eta),
             scalarI32("detection_limit", c.limit)},
            {},
            {}};
  const std::vector<uint32_t> scoreDims{c.batches, c.anchors, c.classes};
  const std::vector<uint32_t> deltaDims{c.batches, c.anchors, 4};
  const std::vector<uint32_t> anchorDims{c.batches * c.anchors, 4};
  if (c.quantized) {
    // The delta offset -128 makes a byte q stand for (q - 128) * 0.02, matching detectionData. The
    // output scores share the input score scale.
    op.inputs = {tensorU8("scores", scoreDims, d.qScores, kScoreScale, 0),
                 tensorU8("deltas", deltaDims, d.qDeltas, kDeltaScale, -kDeltaZeroPoint),
                 tensorU8("anchors", anchorDims, d.qAnchors, kAnchorScale, 0)};
    op.outputs.push_back(outputU8("outScores", {c.batches, c.rows}, kScoreScale, 0));
  } else {
    op.inputs = {tensorF32("scores", scoreDims, d.scores), tensorF32("deltas", deltaDims, d.deltas),
                 tensorF32("anchors", anchorDims, d.anchors)};
    op.outputs.push_back(outputF32("outScores", {c.batches, c.rows}));
  }
  // Boxes are float and classes int32 in both modes. Counts are uint32 but compared as int32,
  // which holds for non-negative counts.
  op.outputs.push_back(outputF32("outBoxes", {c.batches, c.rows, 4}));
  op.outputs.push_back(outputI32("outClasses", {c.batches, c.rows}));
  op.outputs.push_back(outputU32("outCounts", {c.batches}));
  return op;
}

// Fields in order: label, regular, quantized, batches, anchors, classes, limit, rows, threshold,
// iou, eta, background, outputBackground, useBg. The second case puts the background at class 2,
// lets it take part, and reports classes one lower.
const DetectionCase kDetectionCases[] = {
    {"regular, per-class cap 2", true, false, 2, 40, 5, 2, 12, 0.3f, 0.45f, 1.0f, 0, true, false},
    {"regular, no cap, background used, eta", true, false, 2, 30, 4, -1, 20, 0.1f, 0.6f, 0.9f, 2, false, true},
    {"regular, fewer candidates than rows", true, false, 1, 16, 3, -1, 40, 0.5f, 0.5f, 1.0f, 0, true, false},
    {"fast, two classes per detection", false, false, 2, 40, 6, 2, 10, 0.4f, 0.5f, 1.0f, 0, true, false},
    {"fast, limit above the classes", false, false, 1, 25, 3, 5, 15, 0.2f, 0.3f, 1.0f, 0, false, false},
    {"uint8 regular", true, true, 2, 20, 4, -1, 10, 0.25f, 0.5f, 1.0f, 0, true, false},
    {"uint8 fast", false, true, 1, 24, 5, 2, 12, 0.3f, 0.5f, 1.0f, 0, true, false},
};

TEST(DetectionOutputApi, MatchesThePlainLoopReference) {
  for (const DetectionCase& c : kDetectionCases) {
    SCOPED_TRACE(c.label);
    const DetectionData d = detectionData(c, 7);
    const RunResult r = runOp(detectionOpCase(c, d));
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(r.executionsAgree());
    const DetectionResult expected = detectionReference(c, d);
    if (c.quantized) {
      std::vector<uint8_t> expectedScores;
      for (float s : expected.scores) expectedScores.push_back(static_cast<uint8_t>(s));
      // Zero steps, so quantized scores must match exactly.
      EXPECT_TRUE(withinSteps(r.output<uint8_t>(0), expectedScores, 0));
    } else {
      EXPECT_TRUE(nearFloats(r.output<float>(0), expected.scores));
    }
    EXPECT_TRUE(nearFloats(r.output<float>(1), expected.boxes, {1e-5f, 1e-6f}));
    EXPECT_TRUE(equalInts(r.output<int32_t>(2), expected.classes));
    EXPECT_TRUE(equalInts(r.output<int32_t>(3), expected.counts));
    // Batch 0 must select something, so the comparisons above cannot pass on empty outputs alone.
    EXPECT_GT(expected.counts[0], 0);
  }
}

TEST(DetectionOutputApi, EveryBatchStartsFromTheConfiguredThreshold) {
  // Two identical batches of two same-class boxes overlapping at IoU 0.74.
  // Threshold 0.9 decays by 0.5 after the first comparison that keeps a
  // box: a batch starting from 0.9 keeps both boxes, one starting from the
  // decayed 0.45 would drop the second.
  DetectionCase c{"eta", true, false, 2, 2, 2, -1, 4, 0.1f, 0.9f, 0.5f, 0, true, false};
  DetectionData d;
  // In both batches each anchor has a background score of 0.05 and a class-1 score: 0.9 for anchor
  // 0 and 0.8 for anchor 1. The background takes no part in suppression.
  d.scores = {0.05f, 0.9f, 0.05f, 0.8f, 0.05f, 0.9f, 0.05f, 0.8f};
  d.deltas.assign(16, 0.0f);
  // With zero deltas the boxes are the anchors: two 0.2-sided squares 0.03 apart along the second
  // axis, with an IoU of about 0.74. The last two anchor rows are all zero and never read.
  d.anchors = {0.5f, 0.5f, 0.2f, 0.2f, 0.5f, 0.53f, 0.2f, 0.2f, 0, 0, 0, 0, 0, 0, 0, 0};
  const RunResult r = runOp(detectionOpCase(c, d));
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(equalInts(r.output<int32_t>(3), {2, 2}));
  EXPECT_TRUE(nearFloats(r.output<float>(0), {0.9f, 0.8f, 0, 0, 0.9f, 0.8f, 0, 0}));
}

// Each refusal edits a fresh copy of the fast-mode base case, which has limit 2 and 4 rows.
TEST(DetectionOutputApi, RefusesWhatWouldLeaveItsTensors) {
  DetectionCase base{"base", false, false, 1, 8, 3, 2, 4, 0.1f, 0.5f, 1.0f, 0, true, false};
  const DetectionData d = detectionData(base, 3);
  struct Refusal {
    const char* label;
    // Name of the API call whose status is checked, so a refusal can land at node creation or at
    // finalize.
    const char* step;
    Ume_ErrorHandle_t status;
    void (*change)(OpCase&);
  };
  const Refusal refusals[] = {
      // One encoding per anchor and class: the kernel reads one per anchor.
      {"share_location clear", "graphFinalize", UME_GRAPH_ERROR_INVALID_ARGUMENT,
       [](OpCase& op) {
         op.params.push_back(scalarBool("share_location", false));
         // 8 anchors times 3 classes gives 24 encodings, which is 96 floats.
         op.inputs[1] = tensorF32("deltas", {1, 24, 4}, std::vector<float>(96, 0.0f));
       }},
      {"detection_limit 0 in fast mode", "graphAddNode op", UME_GRAPH_ERROR_INVALID_ARGUMENT,
       [](OpCase& op) { op.params.back() = scalarI32("detection_limit", 0); }},
      {"negative detection_limit in fast mode", "graphFinalize", UME_GRAPH_ERROR_INVALID_ARGUMENT,
       [](OpCase& op) { op.params.back() = scalarI32("detection_limit", -3); }},
      {"negative detection_limit in regular mode keeps no cap", "graphFinalize", UME_SUCCESS,
       [](OpCase& op) {
         // Switches to regular mode, where a negative limit means no cap and finalize succeeds.
         op.params[3] = scalarU32("nms_type", 1);
         op.params.back() = scalarI32("detection_limit", -3);
       }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.label);
    OpCase op = detectionOpCase(base, d);
    refusal.change(op);
    const RunResult r = runOp(op);
    EXPECT_EQ(r.status(refusal.step), refusal.status) << r.describe();
  }
}

TEST(DetectionOutputApi, Uint8RefusesAnUnrepresentableRescale) {
  DetectionCase c{"uint8", false, true, 1, 8, 3, 2, 4, 0.1f, 0.5f, 1.0f, 0, true, false};
  const DetectionData d = detectionData(c, 5);
  OpCase op = detectionOpCase(c, d);
  // Score scale over output scale overflows to infinity.
  op.inputs[0] = tensorU8("scores", {1, 8, 3}, d.qScores, 3.0e38f, 0);
  op.outputs[0] = outputU8("outScores", {1, 4}, 1.0e-38f, 0);
  RunResult r = runOp(op);
  // Only some step has to fail; which one is left open.
  EXPECT_NE(r.firstFailure(), UME_SUCCESS) << r.describe();
  // Float deltas with uint8 scores carry no quantization to decode with.
  op = detectionOpCase(c, d);
  op.inputs[1] = tensorF32("deltas", {1, 8, 4}, std::vector<float>(32, 0.0f));
  r = runOp(op);
  EXPECT_NE(r.firstFailure(), UME_SUCCESS) << r.describe();
}

// ---------------------------------------------------- GenerateProposals

struct ProposalCase {
  // stride is both the anchor grid step and the img_size_ratio. In the reference, a preNms or
  // postNms below zero means no limit. capacity is the row count of the outputs.
  uint32_t batches, height, width, anchors;
  float stride, iou, minSize;
  int32_t preNms, postNms;
  uint32_t capacity;
};

struct ProposalData {
  std::vector<float> scores, deltas, anchors, imageInfo;
};

// Anchors are centred on the origin. Anchor a spans 4 + 6a on each side along the first axis and
// half that along the second, so anchor 0 is (-4, -2, 4, 2). Batch b's image is 3b shorter and 2b
// narrower than the grid: 37 by 46 for batch 1 of a 5 by 6 grid with stride 8. Anchors draw
// nothing from rng.
ProposalData proposalData(const ProposalCase& c, std::mt19937& rng) {
  ProposalData d;
  const size_t cells = size_t{c.batches} * c.height * c.width * c.anchors;
  d.scores = distinctValues(rng, cells, 0.0f, 1.0f);
  d.deltas = uniform(rng, cells * 4, -0.3f, 0.3f);
  for (uint32_t a = 0; a < c.anchors; ++a) {
    const float half = 4.0f + 6.0f * static_cast<float>(a);
    d.anchors.insert(d.anchors.end(), {-half, -half * 0.5f, half, half * 0.5f});
  }
  for (uint32_t b = 0; b < c.batches; ++b) {
    d.imageInfo.insert(d.imageInfo.end(), {c.stride * c.height - 3.0f * b, c.stride * c.width - 2.0f * b});
  }
  return d;
}

struct Proposals {
  std::vector<float> scores, boxes;
  std::vector<int32_t> batches;
};

// For each batch: decode every cell and anchor, keep the preNms best, drop boxes that are too
// small or whose centre lies outside the image, then run greedy suppression up to postNms picks.
// Rows of all batches are appended in batch order.
Proposals proposalReference(const ProposalCase& c, const ProposalData& d) {
  Proposals p;
  const size_t n = size_t{c.height} * c.width * c.anchors;
  for (uint32_t b = 0; b < c.batches; ++b) {
    const float imageHeight = d.imageInfo[2 * b];
    const float imageWidth = d.imageInfo[2 * b + 1];
    std::vector<float> boxes(n * 4);
    for (size_t i = 0; i < n; ++i) {
      // Candidates run over cells in row-major order, with the anchors of one cell consecutive.
      // The cell's column and row, times stride, shift the anchor.
      const size_t cell = i / c.anchors;
      const float* a = &d.anchors[(i % c.anchors) * 4];
      const float sx = static_cast<float>(cell % c.width) * c.stride;
      const float sy = static_cast<float>(cell / c.width) * c.stride;
      const float x1 = a[0] + sx, y1 = a[1] + sy, x2 = a[2] + sx, y2 = a[3] + sy;
      const float* t = &d.deltas[(b * n + i) * 4];
      const float bw = x2 - x1, bh = y2 - y1;
      // Deltas (dx, dy, dw, dh) move the centre by a fraction of the anchor's size and scale its
      // size by exp; the box is then clamped to the image.
      const float cx = bw * t[0] + (x1 + x2) * 0.5f, cy = t[1] * bh + (y1 + y2) * 0.5f;
      const float hw = bw * std::exp(t[2]) * 0.5f, hh = bh * std::exp(t[3]) * 0.5f;
      const float box[4] = {
          std::min(std::max(cx - hw, 0.0f), imageWidth), std::min(std::max(cy - hh, 0.0f), imageHeight),
          std::min(std::max(cx + hw, 0.0f), imageWidth), std::min(std::max(cy + hh, 0.0f), imageHeight)};
      std::copy_n(box, 4, &boxes[i * 4]);
    }
    const std::vector<float> s = slice(d.scores, b * n, n);
    std::vector<int> list(n);
    std::iota(list.begin(), list.end(), 0);
    list = byScore(s, list);
    // A non-positive preNms, or one at least n, keeps every candidate.
    if (c.preNms > 0 && static_cast<size_t>(c.preNms) < n) list.resize(static_cast<size_t>(c.preNms));
    std::vector<int> kept;
    for (int i : list) {
      const float* box = &boxes[static_cast<size_t>(i) * 4];
      const float w = box[2] - box[0], h = box[3] - box[1];
      // The centre test is strict: a box whose centre lies on the image's far edge is dropped.
      if (w >= c.minSize && h >= c.minSize && box[0] + w * 0.5f < imageWidth && box[1] + h * 0.5f < imageHeight) {
        kept.push_back(i);
      }
    }
    std::vector<bool> removed(n, false);
    int picks = 0;
    for (int i : kept) {
      // Only lower-scored boxes with an IoU at or above iou are removed. A negative postNms means
      // no cap.
      if (removed[static_cast<size_t>(i)]) continue;
      if (c.postNms >= 0 && picks == c.postNms) break;
      ++picks;
      for (int j : kept) {
        if (j != i && !removed[static_cast<size_t>(j)] && s[static_cast<size_t>(j)] < s[static_cast<size_t>(i)] &&
            iouOf(&boxes[static_cast<size_t>(i) * 4], &boxes[static_cast<size_t>(j) * 4]) >= c.iou) {
          removed[static_cast<size_t>(j)] = true;
        }
      }
      p.scores.push_back(s[static_cast<size_t>(i)]);
      p.boxes.insert(p.boxes.end(), &boxes[static_cast<size_t>(i) * 4], &boxes[static_cast<size_t>(i) * 4] + 4);
      // Each row records the batch it came from.
      p.batches.push_back(static_cast<int32_t>(b));
    }
  }
  return p;
}

// GenerateProposals whose scores also feed a second node through a NATIVE
// tensor, so that the per-node callback shows the rows of each execute.
GraphCase proposalGraph(const ProposalCase& c, const ProposalData& d) {
  GraphCase g;
  // roiScores is NATIVE so the Tanh node reads it, and the captured Tanh input shows how many rows
  // GenerateProposals produced.
  g.tensors = {tensorF32("scores", {c.batches, c.height, c.width, c.anchors}, d.scores),
               tensorF32("deltas", {c.batches, c.height, c.width, c.anchors * 4}, d.deltas),
               tensorF32("anchors", {c.anchors, 4}, d.anchors),
               tensorF32("imageInfo", {c.batches, 2}, d.imageInfo),
               outputF32("roiScores", {c.capacity}).as(UME_TENSOR_TYPE_NATIVE),
               outputF32("rois", {c.capacity, 4}),
               outputI32("roiBatches", {c.capacity}),
               outputF32("tanhScores", {c.capacity})};
  // The limits are passed as uint32, so -1 becomes 4294967295. That is above any candidate count,
  // which matches the reference's no-limit reading.
  g.nodes = {{"proposals",
              "GenerateProposals",
              {tensorParamF32("img_size_ratio", {c.stride, c.stride}), scalarF32("min_size", c.minSize),
               scalarU32("pre_nms_limit", static_cast<uint32_t>(c.preNms)),
               scalarU32("post_nms_limit", static_cast<uint32_t>(c.postNms)), scalarF32("iou_threshold", c.iou)},
              {"scores", "deltas", "anchors", "imageInfo"},
              {"roiScores", "rois", "roiBatches"}},
             {"tanh", "Tanh", {}, {"roiScores"}, {"tanhScores"}}};
  return g;
}

// Extends with pad, or truncates, to count elements.
std::vector<float> padded(std::vector<float> values, size_t count, float pad) {
  values.resize(count, pad);
  return values;
}

TEST(GenerateProposalsApi, MatchesTheReferenceAndShowsTheRowsOfEachExecute) {
  const ProposalCase c{2, 5, 6, 3, 8.0f, 0.5f, 6.0f, 60, 12, 40};
  std::mt19937 rng(21);
  // Three executes, each with its own inputs and so its own row count.
  std::vector<ProposalData> runs;
  RunOptions options;
  options.executions = 3;
  options.captureNodes = true;
  // All three runs draw from one rng, so each gets different scores and deltas; anchors use no rng
  // and so match across runs.
  for (int run = 0; run < 3; ++run) {
    ProposalCase varied = c;
    runs.push_back(proposalData(varied, rng));
    if (run == 1) {
      for (float& v : runs.back().deltas) v *= 0.2f;  // smaller moves, more overlap
    }
    // The elements from index 2 on are batch 1's height and width.
    if (run == 2) std::fill(runs.back().imageInfo.begin() + 2, runs.back().imageInfo.end(), 9.0f);  // tiny image
    options.runInputs.push_back({{"scores", toBytes(runs.back().scores)},
                                 {"deltas", toBytes(runs.back().deltas)},
                                 {"imageInfo", toBytes(runs.back().imageInfo)}});
  }
  // The graph is built with run 0's data; runInputs replace scores, deltas and imageInfo before
  // each execute.
  const RunResult r = runGraph(proposalGraph(c, runs[0]), options);
  ASSERT_TRUE(r.ok()) << r.describe();
  // One captured node list per execute.
  ASSERT_EQ(r.nodeRuns.size(), 3u);
  std::vector<size_t> counts;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const Proposals expected = proposalReference(c, runs[static_cast<size_t>(run)]);
    // Rows beyond the capacity are not written, so the expected count is clamped to it.
    const size_t rows = std::min<size_t>(expected.scores.size(), c.capacity);
    counts.push_back(rows);
    const std::vector<float> boxes = runOutput<float>(r, static_cast<size_t>(run), "rois");
    const std::vector<int32_t> batches = runOutput<int32_t>(r, static_cast<size_t>(run), "roiBatches");
    // Rows that are not written are expected to be zero.
    std::vector<float> expectedBoxes = padded(expected.boxes, size_t{c.capacity} * 4, 0.0f);
    EXPECT_TRUE(nearFloats(boxes, expectedBoxes, {1e-5f, 1e-5f}));
    std::vector<int32_t> expectedBatches = expected.batches;
    expectedBatches.resize(c.capacity, 0);
    EXPECT_TRUE(equalInts(batches, expectedBatches));
    // The consumer sees the rows of this execute; the capacity stays.
    const CapturedNode& tanh = r.nodeRuns[static_cast<size_t>(run)][1];
    ASSERT_EQ(tanh.inputs.size(), 1u);
    EXPECT_EQ(tanh.inputs[0].dims, std::vector<uint32_t>{static_cast<uint32_t>(rows)});
    EXPECT_EQ(runOutput<float>(r, static_cast<size_t>(run), "tanhScores").size(), size_t{c.capacity});
  }
  // Run 2 must give fewer rows than run 0, which shows the per-execute dims changing.
  EXPECT_NE(counts[0], counts[2]);
  EXPECT_LT(counts[2], counts[0]);
}

TEST(GenerateProposalsApi, CountsAboveTheCapacityAreClamped) {
  // IoU 0.95, min size 0 and no limits leave many of the 32 candidates, more than the 5 rows of
  // capacity.
  const ProposalCase c{1, 4, 4, 2, 8.0f, 0.95f, 0.0f, -1, -1, 5};
  std::mt19937 rng(5);
  const ProposalData d = proposalData(c, rng);
  RunOptions options;
  options.captureNodes = true;
  const RunResult r = runGraph(proposalGraph(c, d), options);
  ASSERT_TRUE(r.ok()) << r.describe();
  const Proposals expected = proposalReference(c, d);
  // Guards that the clamping case is actually reached.
  ASSERT_GT(expected.scores.size(), size_t{c.capacity});
  EXPECT_TRUE(nearFloats(r.output<float>("rois"), slice(expected.boxes, 0, size_t{c.capacity} * 4), {1e-5f, 1e-5f}));
  EXPECT_EQ(r.nodes[1].inputs[0].dims, std::vector<uint32_t>{c.capacity});
}

// ---------------------------------------------------- CollectRpnProposals

TEST(CollectRpnProposalsApi, KeepsTheBestRowsOfThePresentLevels) {
  // The scores of all 18 rows are distinct, so the global top 10 is unique.
  std::mt19937 rng(9);
  const uint32_t rows[5] = {6, 0, 4, 3, 5};  // level 1 absent
  std::vector<float> allScores = distinctValues(rng, 18, 0.0f, 1.0f);
  OpCase op{"CollectRpnProposals", {scalarU32("post_nms_top", 10)}, {}, {outputF32("out", {10, 5})}};
  std::vector<TensorSpec> boxes, scores;
  std::vector<std::vector<float>> levelRows, levelScores;
  size_t used = 0;
  for (uint32_t level = 0; level < 5; ++level) {
    const std::string n = std::to_string(level);
    if (rows[level] == 0) {
      // An absent level is a NULL tensor with placeholder dims and no data.
      TensorSpec nullBoxes = tensorF32("boxes" + n, {1, 5}, {}).as(UME_TENSOR_TYPE_NULL);
      TensorSpec nullScores = tensorF32("scores" + n, {1}, {}).as(UME_TENSOR_TYPE_NULL);
      boxes.push_back(nullBoxes);
      scores.push_back(nullScores);
      levelRows.emplace_back();
      levelScores.emplace_back();
      continue;
    }
    levelRows.push_back(uniform(rng, size_t{rows[level]} * 5, 0.0f, 50.0f));
    levelScores.push_back(slice(allScores, used, rows[level]));
    // Each level takes the next block of allScores, in level order.
    used += rows[level];
    boxes.push_back(tensorF32("boxes" + n, {rows[level], 5}, levelRows.back()));
    scores.push_back(tensorF32("scores" + n, {rows[level]}, levelScores.back()));
  }
  // All box tensors come first, then all score tensors, each in level order.
  op.inputs = boxes;
  op.inputs.insert(op.inputs.end(), scores.begin(), scores.end());
  op.params.push_back(scalarU32("rpn_min_level", 2));
  op.params.push_back(scalarU32("rpn_max_level", 5));
  const RunResult r = runOp(op);
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<float> rowData, rowScores;
  for (size_t level = 0; level < 5; ++level) {
    rowData.insert(rowData.end(), levelRows[level].begin(), levelRows[level].end());
    rowScores.insert(rowScores.end(), levelScores[level].begin(), levelScores[level].end());
  }
  std::vector<int> order(rowScores.size());
  std::iota(order.begin(), order.end(), 0);
  // The expected output is the 10 highest-scored five-column rows across levels, in descending
  // score.
  order = byScore(rowScores, order);
  std::vector<float> expected;
  for (size_t j = 0; j < 10; ++j) {
    const float* row = &rowData[static_cast<size_t>(order[j]) * 5];
    expected.insert(expected.end(), row, row + 5);
  }
  EXPECT_TRUE(nearFloats(r.output<float>(0), expected));
}

// ------------------------------------------------- DistributeFpnProposals

TEST(DistributeFpnProposalsApi, AssignsLevelsWithinEachOutput) {
  // Sides 224 (level 4), 112 (3), 1 (2, clamped), 448 (5), 0 (none), 56 (2).
  const float sides[] = {224, 112, 1, 448, 0, 56, 112};
  std::vector<float> rois;
  // Each roi is a square of the listed side with its corner at (10, 20) and a first column of 0.
  for (size_t i = 0; i < 7; ++i) rois.insert(rois.end(), {0.0f, 10.0f, 20.0f, 10.0f + sides[i], 20.0f + sides[i]});
  struct Layout {
    const char* label;
    uint32_t minLevel, maxLevel;
    std::vector<uint32_t> capacities;               // rows of outputs 1..
    std::vector<std::vector<size_t>> expectedRows;  // input rows per output
    // One entry per roi that got a level, in input order. Each entry is (level - 2) * 7 plus the
    // roi's position among rows of that level; a final -1 stands for the roi left without a level.
    // The 56-side roi is the second level-2 row, so its entry is 1.
    std::vector<int32_t> restore;
  };
  const Layout layouts[] = {
      {"levels 2 to 5",
       2,
       5,
       {3, 2, 2, 2},
       {{2, 5}, {1, 6}, {0}, {3}},
       {2 * 7 + 0, 1 * 7 + 0, 0 * 7 + 0, 3 * 7 + 0, 0 * 7 + 1, 1 * 7 + 1, -1}},
      // Level 2 rows are clamped up to 3; levels 3 and 4 map to outputs 2
      // and 3 and level 5 has no output; output 1 stays zero.
      {"levels 3 to 5",
       3,
       5,
       {2, 1, 2},
       {{}, {1}, {0}},
       {2 * 7 + 0, 1 * 7 + 0, 1 * 7 + 1, 3 * 7 + 0, 1 * 7 + 2, 1 * 7 + 3, -1}},
  };
  // Positions count past an output's capacity. In the second layout only the first level-3 row
  // fits its one-row output, yet restore still numbers the others 8, 9 and 10.
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    OpCase op{"DistributeFpnProposals",
              {scalarU32("roi_min_level", layout.minLevel), scalarU32("roi_max_level", layout.maxLevel)},
              {tensorF32("rois", {7, 5}, rois)},
              {outputI32("restore", {7})}};
    for (size_t k = 0; k < layout.capacities.size(); ++k) {
      op.outputs.push_back(outputF32("level" + std::to_string(k), {layout.capacities[k], 5}));
    }
    const RunResult r = runOp(op);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_TRUE(equalInts(r.output<int32_t>(0), layout.restore));
    for (size_t k = 0; k < layout.capacities.size(); ++k) {
      // Each level output expects its listed rows in order, followed by zeros.
      std::vector<float> expected(size_t{layout.capacities[k]} * 5, 0.0f);
      for (size_t j = 0; j < layout.expectedRows[k].size(); ++j) {
        std::copy_n(&rois[layout.expectedRows[k][j] * 5], 5, &expected[j * 5]);
      }
      EXPECT_TRUE(nearFloats(r.output<float>(k + 1), expected)) << "output " << k + 1;
    }
  }
}

// ------------------------------------------------------ BoxWithNmsLimit

struct SoftNmsCase {
  const char* label;
  int32_t kernel;  // 0 hard, 1 linear, 2 Gaussian
  float scoreThreshold, nmsScoreThreshold, iou, sigma;
  // This is pre_nms_limit. The reference takes at most limit boxes per class and keeps at most
  // limit rows per batch; a negative value means no limit.
  int32_t limit;
  std::vector<int32_t> splits;  // empty: no batch-split input
  uint32_t capacity;
};

struct SoftNmsData {
  uint32_t rois = 0, classes = 0;
  std::vector<float> boxes, scores;
  std::vector<int32_t> batches;
};

// Holds one corner box per roi and class, with roi j class k at (j * classes + k) * 4, inside [0,
// 40] with sides 8 to 20. batches is left for the caller to fill.
SoftNmsData softNmsData(uint32_t rois, uint32_t classes, std::mt19937& rng) {
  SoftNmsData d;
  d.rois = rois;
  d.classes = classes;
  const std::vector<float> corners = cornerBoxes(rng, size_t{rois} * classes, 40.0f, 8.0f, 20.0f);
  d.boxes = corners;  // (x1, y1, x2, y2) per roi and class
  d.scores = distinctValues(rng, size_t{rois} * classes, 0.0f, 1.0f);
  return d;
}

struct SoftNmsRows {
  std::vector<float> scores, boxes;
  std::vector<int32_t> classes, batches, batchCounts, keeps, classCounts;
};

// hard gives 0 and linear 1 - IoU once the IoU reaches iou, and both give 1 below it. Gaussian
// ignores iou and gives exp(-IoU² / sigma): IoU 0.5 with sigma 0.5 gives exp(-0.5), about 0.61.
float decay(const SoftNmsCase& c, float iou) {
  if (c.kernel == 0) return iou < c.iou ? 1.0f : 0.0f;
  if (c.kernel == 1) return iou < c.iou ? 1.0f : 1.0f - iou;
  return std::exp(((iou * -1.0f) * iou) / c.sigma);
}

// Scores are copied per batch and decayed in place, so the reported scores are the decayed ones.
// Without splits, all rois form one batch.
SoftNmsRows softNmsReference(const SoftNmsCase& c, const SoftNmsData& d) {
  const std::vector<int32_t> splits = c.splits.empty() ? std::vector<int32_t>{static_cast<int32_t>(d.rois)} : c.splits;
  SoftNmsRows rows;
  rows.classCounts.assign(d.classes, 0);
  size_t first = 0;
  for (size_t b = 0; b < splits.size(); ++b) {
    const size_t n = static_cast<size_t>(splits[b]);
    std::vector<float> s = slice(d.scores, first * d.classes, n * d.classes);
    const float* boxes = &d.boxes[first * d.classes * 4];
    std::vector<int> result;
    for (uint32_t k = 0; k < d.classes; ++k) {
      std::vector<int> left;
      for (size_t j = 0; j < n; ++j) {
        // Candidates need a score strictly above score_threshold.
        if (s[j * d.classes + k] > c.scoreThreshold) left.push_back(static_cast<int>(j * d.classes + k));
      }
      int taken = 0;
      // Each round keeps the best remaining box, decays every other box of the class by its
      // overlap with it, and drops those whose decayed score falls below nms_score_threshold; a
      // score equal to it survives.
      while (!left.empty() && (c.limit < 0 || taken < c.limit)) {
        auto best = std::max_element(left.begin(), left.end(), [&](int a, int e) { return s[a] < s[e]; });
        const int kept = *best;
        left.erase(best);
        result.push_back(kept);
        ++taken;
        std::vector<int> survivors;
        for (int other : left) {
          const float* a = boxes + static_cast<size_t>(kept) * 4;
          const float* o = boxes + static_cast<size_t>(other) * 4;
          s[static_cast<size_t>(other)] = decay(c, iouOf(a, o)) * s[static_cast<size_t>(other)];
          if (!(s[static_cast<size_t>(other)] < c.nmsScoreThreshold)) survivors.push_back(other);
        }
        left = survivors;
      }
    }
    // All kept boxes are ranked by decayed score and cut to limit, then regrouped by class, with
    // score descending inside each class.
    result = byScore(s, result);
    if (c.limit >= 0 && result.size() > static_cast<size_t>(c.limit)) result.resize(static_cast<size_t>(c.limit));
    std::stable_sort(result.begin(), result.end(), [&](int a, int e) {
      if (a % static_cast<int>(d.classes) != e % static_cast<int>(d.classes)) {
        return a % static_cast<int>(d.classes) < e % static_cast<int>(d.classes);
      }
      return s[static_cast<size_t>(a)] > s[static_cast<size_t>(e)];
    });
    int32_t written = 0;
    for (int idx : result) {
      // Capacity counts the rows of all batches together. A later batch can therefore write fewer
      // rows than it selected, and its batch count records only those written.
      if (rows.scores.size() == c.capacity) break;
      rows.scores.push_back(s[static_cast<size_t>(idx)]);
      rows.boxes.insert(rows.boxes.end(), boxes + static_cast<size_t>(idx) * 4,
                        boxes + static_cast<size_t>(idx) * 4 + 4);
      rows.classes.push_back(idx % static_cast<int>(d.classes));
      // The batch label comes from the batches input at the batch's first roi; keeps holds the
      // roi's index within its batch.
      rows.batches.push_back(d.batches[first]);
      rows.keeps.push_back(idx / static_cast<int>(d.classes));
      ++rows.classCounts[static_cast<size_t>(idx) % d.classes];
      ++written;
    }
    rows.batchCounts.push_back(written);
    first += n;
  }
  return rows;
}

// The three extra outputs exist only with a splits input. outScores is NATIVE, so the Tanh node
// after it shows the number of rows written.
GraphCase softNmsGraph(const SoftNmsCase& c, const SoftNmsData& d) {
  GraphCase g;
  g.tensors = {tensorF32("boxes", {d.rois, 4 * d.classes}, d.boxes), tensorF32("scores", {d.rois, d.classes}, d.scores),
               tensorI32("batches", {d.rois}, d.batches)};
  NodeSpec node{"nms",
                "BoxWithNmsLimit",
                {scalarI32("nms_kernel_method", c.kernel), scalarF32("nms_score_threshold", c.nmsScoreThreshold),
                 scalarF32("score_threshold", c.scoreThreshold), scalarI32("pre_nms_limit", c.limit),
                 scalarF32("iou_threshold", c.iou), scalarF32("sigma", c.sigma)},
                {"boxes", "scores", "batches"},
                {"outBoxes", "outScores", "outClasses", "outBatches"}};
  if (!c.splits.empty()) {
    g.tensors.push_back(tensorI32("splits", {static_cast<uint32_t>(c.splits.size())}, c.splits));
    node.inputs.push_back("splits");
  }
  g.tensors.push_back(outputF32("outBoxes", {c.capacity, 4}));
  g.tensors.push_back(outputF32("outScores", {c.capacity}).as(UME_TENSOR_TYPE_NATIVE));
  g.tensors.push_back(outputI32("outClasses", {c.capacity}));
  g.tensors.push_back(outputI32("outBatches", {c.capacity}));
  if (!c.splits.empty()) {
    g.tensors.push_back(outputI32("outBatchCounts", {static_cast<uint32_t>(c.splits.size())}));
    g.tensors.push_back(outputI32("outKeeps", {c.capacity}));
    g.tensors.push_back(outputI32("outClassCounts", {d.classes}));
    node.outputs.insert(node.outputs.end(), {"outBatchCounts", "outKeeps", "outClassCounts"});
  }
  g.tensors.push_back(outputF32("tanhScores", {c.capacity}));
  g.nodes = {node, {"tanh", "Tanh", {}, {"outScores"}, {"tanhScores"}}};
  return g;
}

// Fields: label, kernel, scoreThreshold, nmsScoreThreshold, iou, sigma, limit, splits, capacity.
// The last case selects more rows than its capacity of 7.
const SoftNmsCase kSoftNmsCases[] = {
    {"hard, two batches", 0, 0.2f, 0.01f, 0.3f, 0.5f, -1, {5, 7}, 40},
    {"linear, limit 3", 1, 0.1f, 0.2f, 0.2f, 0.5f, 3, {6, 6}, 30},
    {"gaussian", 2, 0.1f, 0.3f, 0.5f, 0.5f, -1, {4, 8}, 40},
    {"no batch split: one batch", 0, 0.3f, 0.01f, 0.4f, 0.5f, -1, {}, 40},
    {"capacity below the selections", 2, 0.0f, 0.05f, 0.5f, 0.8f, -1, {6, 6}, 7},
};

TEST(BoxWithNmsLimitApi, MatchesTheSoftSuppressionReference) {
  for (const SoftNmsCase& c : kSoftNmsCases) {
    SCOPED_TRACE(c.label);
    // Reseeded per case, so every case runs on the same boxes and scores.
    std::mt19937 rng(31);
    SoftNmsData d = softNmsData(12, 3, rng);
    const std::vector<int32_t> splits = c.splits.empty() ? std::vector<int32_t>{12} : c.splits;
    for (size_t b = 0; b < splits.size(); ++b)
      d.batches.insert(d.batches.end(), static_cast<size_t>(splits[b]), static_cast<int32_t>(b + 4));
    RunOptions options;
    options.captureNodes = true;
    const RunResult r = runGraph(softNmsGraph(c, d), options);
    ASSERT_TRUE(r.ok()) << r.describe();
    const SoftNmsRows expected = softNmsReference(c, d);
    const size_t rows = expected.scores.size();
    ASSERT_GT(rows, 0u);
    std::vector<float> expectedBoxes = expected.boxes;
    expectedBoxes.resize(size_t{c.capacity} * 4, 0.0f);
    EXPECT_TRUE(nearFloats(r.output<float>("outBoxes"), expectedBoxes));
    std::vector<float> tanhScores;
    // The Tanh output keeps its capacity; entries past the written rows are expected to be tanh(0)
    // = 0.
    for (size_t k = 0; k < c.capacity; ++k) tanhScores.push_back(std::tanh(k < rows ? expected.scores[k] : 0.0f));
    EXPECT_TRUE(nearFloats(r.output<float>("tanhScores"), tanhScores, {1e-4f, 1e-5f}));
    std::vector<int32_t> classes = expected.classes, batches = expected.batches;
    // Unwritten class, batch and keep rows are expected as -1, and unwritten box rows as 0.
    classes.resize(c.capacity, -1);
    batches.resize(c.capacity, -1);
    EXPECT_TRUE(equalInts(r.output<int32_t>("outClasses"), classes));
    EXPECT_TRUE(equalInts(r.output<int32_t>("outBatches"), batches));
    if (!c.splits.empty()) {
      std::vector<int32_t> keeps = expected.keeps;
      keeps.resize(c.capacity, -1);
      EXPECT_TRUE(equalInts(r.output<int32_t>("outBatchCounts"), expected.batchCounts));
      EXPECT_TRUE(equalInts(r.output<int32_t>("outKeeps"), keeps));
      EXPECT_TRUE(equalInts(r.output<int32_t>("outClassCounts"), expected.classCounts));
    }
    // The consumer sees the rows written; the capacity stays.
    EXPECT_EQ(r.nodes[1].inputs[0].dims, std::vector<uint32_t>{static_cast<uint32_t>(rows)});
  }
}

TEST(BoxWithNmsLimitApi, ThreeExecutesWithDifferentCountsAndAnEmptyOne) {
  // Score threshold 0.5 with every batch label 0; the scores are distinct and below 1.
  const SoftNmsCase c{"hard", 0, 0.5f, 0.01f, 0.3f, 0.5f, -1, {6, 6}, 30};
  std::mt19937 rng(41);
  SoftNmsData d = softNmsData(12, 3, rng);
  d.batches.assign(12, 0);
  RunOptions options;
  options.executions = 3;
  options.captureNodes = true;
  const float factors[] = {1.0f, 0.7f, 0.4f};  // the last leaves every score at or below 0.5
  std::vector<SoftNmsData> runs;
  for (float f : factors) {
    runs.push_back(d);
    for (float& v : runs.back().scores) v *= f;
    // Only scores change between executes; boxes, labels and splits stay as built.
    options.runInputs.push_back({{"scores", toBytes(runs.back().scores)}});
  }
  const RunResult r = runGraph(softNmsGraph(c, d), options);
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<size_t> counts;
  for (size_t run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const SoftNmsRows expected = softNmsReference(c, runs[run]);
    counts.push_back(expected.scores.size());
    EXPECT_EQ(r.nodeRuns[run][1].inputs[0].dims, std::vector<uint32_t>{static_cast<uint32_t>(expected.scores.size())});
    std::vector<int32_t> expectedClasses = expected.classes;
    expectedClasses.resize(c.capacity, -1);
    EXPECT_TRUE(equalInts(runOutput<int32_t>(r, run, "outClasses"), expectedClasses));
    EXPECT_TRUE(equalInts(runOutput<int32_t>(r, run, "outBatchCounts"), expected.batchCounts));
  }
  EXPECT_GT(counts[0], counts[1]);
  EXPECT_EQ(counts[2], 0u);  // padding and zero counts are still written
}

TEST(BoxWithNmsLimitApi, RefusesSplitsThatDoNotCoverTheCandidates) {
  // The splits add up to 10, while there are 12 rois.
  SoftNmsCase c{"splits", 0, 0.2f, 0.01f, 0.3f, 0.5f, -1, {5, 5}, 20};
  std::mt19937 rng(3);
  SoftNmsData d = softNmsData(12, 3, rng);
  d.batches.assign(12, 0);
  const RunResult r = runGraph(softNmsGraph(c, d));
  // Split values are data, so finalize accepts the graph and the first execute refuses it.
  EXPECT_EQ(r.status("graphFinalize"), UME_SUCCESS) << r.describe();
  EXPECT_EQ(r.status("graphExecute 1"), UME_GRAPH_ERROR_INVALID_ARGUMENT) << r.describe();
}

// -------------------------------------------------------- MultiClassNms

TEST(MultiClassNmsApi, SelectsAcrossClassesWithRefillAndCopiesFeatures) {
  // Three output rows per batch, for 30 boxes and 4 classes, with two feature values per box.
  const uint32_t batches = 2, boxes = 30, classes = 4, maxBoxes = 3, featureWidth = 2;
  std::mt19937 rng(17);
  // Crowded boxes: most candidates are suppressed, so the pool of 15 runs
  // dry and is refilled.
  std::vector<float> corners = cornerBoxes(rng, size_t{batches} * boxes, 14.0f, 8.0f, 12.0f);
  std::copy_n(corners.begin(), 4, corners.begin() + 4);  // a duplicate box
  corners[8] = corners[10];                              // a zero-area box
  const std::vector<float> scores = distinctValues(rng, size_t{batches} * boxes * classes, 0.0f, 1.0f);
  const std::vector<float> features = uniform(rng, size_t{batches} * boxes * featureWidth, -5.0f, 5.0f);
  const float iou = 0.3f, threshold = 0.05f;
  OpCase op{"MultiClassNms",
            {scalarF32("iou_threshold", iou), scalarF32("score_threshold", threshold)},
            {tensorF32("boxes", {batches, boxes, 4}, corners), tensorF32("scores", {batches, boxes, classes}, scores),
             tensorF32("features", {batches, boxes, featureWidth}, features)},
            {outputF32("outBoxes", {batches, maxBoxes, 4}), outputF32("outScores", {batches, maxBoxes}),
             outputI32("outClasses", {batches, maxBoxes}), outputU32("outCounts", {batches}),
             outputF32("outFeatures", {batches, maxBoxes, featureWidth})}};
  const RunResult r = runOp(op);
  ASSERT_TRUE(r.ok()) << r.describe();
  std::vector<float> eBoxes(size_t{batches} * maxBoxes * 4, 0.0f), eScores(size_t{batches} * maxBoxes, 0.0f);
  std::vector<float> eFeatures(size_t{batches} * maxBoxes * featureWidth, 0.0f);
  std::vector<int32_t> eClasses(size_t{batches} * maxBoxes, 0), eCounts(batches, 0);
  for (uint32_t b = 0; b < batches; ++b) {
    // The reference ranks all box and class pairs of the batch by score in one list, skipping
    // zero-area boxes and scores below threshold.
    const float* bb = &corners[size_t{b} * boxes * 4];
    const std::vector<float> s = slice(scores, size_t{b} * boxes * classes, size_t{boxes} * classes);
    std::vector<int> pairs;
    for (uint32_t k = 0; k < boxes; ++k) {
      if (area(bb + k * 4) == 0.0f) continue;
      for (uint32_t cl = 0; cl < classes; ++cl) {
        if (s[k * classes + cl] >= threshold) pairs.push_back(static_cast<int>(k * classes + cl));
      }
    }
    std::vector<std::pair<int, int>> kept;  // (box, class)
    for (int pair : byScore(s, pairs)) {
      if (kept.size() == maxBoxes) break;
      const int k = pair / static_cast<int>(classes), cl = pair % static_cast<int>(classes);
      bool suppressed = false;
      // Only kept boxes of the same class can suppress, and only with an IoU strictly above iou. A
      // same-class duplicate of a kept box has an IoU of 1 and is suppressed.
      for (const auto& [other, otherClass] : kept) {
        suppressed = suppressed || (otherClass == cl && iouOf(bb + other * 4, bb + k * 4) > iou);
      }
      if (suppressed) continue;
      const size_t row = size_t{b} * maxBoxes + kept.size();
      std::copy_n(bb + k * 4, 4, &eBoxes[row * 4]);
      eScores[row] = s[static_cast<size_t>(pair)];
      eClasses[row] = cl;
      // Features follow the box, so a box kept under two classes copies the same features to both
      // rows.
      std::copy_n(&features[(size_t{b} * boxes + static_cast<size_t>(k)) * featureWidth], featureWidth,
                  &eFeatures[row * featureWidth]);
      kept.emplace_back(k, cl);
    }
    // The count is the number of rows kept, at most maxBoxes.
    eCounts[b] = static_cast<int32_t>(kept.size());
  }
  EXPECT_TRUE(nearFloats(r.output<float>(0), eBoxes));
  EXPECT_TRUE(nearFloats(r.output<float>(1), eScores));
  EXPECT_TRUE(equalInts(r.output<int32_t>(2), eClasses));
  EXPECT_TRUE(equalInts(r.output<int32_t>(3), eCounts));
  EXPECT_TRUE(nearFloats(r.output<float>(4), eFeatures));
}

// ---------------------------------------------------- NonMaxSuppression

TEST(NonMaxSuppressionApi, WritesRowsConsecutivelyAndCountsThem) {
  const uint32_t batches = 2, classes = 3, boxes = 12;
  struct Limit {
    int32_t maxSelected;
    bool countOutput;
  };
  for (const Limit limit : {Limit{4, true}, Limit{20, true}, Limit{2, false}}) {
    SCOPED_TRACE(limit.maxSelected);
    std::mt19937 rng(23);
    const std::vector<float> corners = cornerBoxes(rng, size_t{batches} * boxes, 20.0f, 5.0f, 9.0f);
    // Scores are laid out per batch, then per class, then per box.
    const std::vector<float> scores = distinctValues(rng, size_t{batches} * classes * boxes, 0.0f, 1.0f);
    const float iou = 0.25f, threshold = 0.2f;
    // Output capacity is one slot per batch, class and box, up to maxSelected: 3 * 2 * min(4, 12)
    // = 24 rows. With 20 the 12 boxes cap it, giving 72.
    const uint32_t rows = classes * batches * std::min<uint32_t>(static_cast<uint32_t>(limit.maxSelected), boxes);
    OpCase op{
        "NonMaxSuppression",
        {scalarF32("iou_threshold", iou), scalarF32("score_threshold", threshold),
         scalarU32("max_boxes_selected", static_cast<uint32_t>(limit.maxSelected))},
        {tensorF32("boxes", {batches, boxes, 4}, corners), tensorF32("scores", {batches, classes, boxes}, scores)},
        {outputI32("indices", {rows, 3})}};
    // Without the count output the op must still run and fill the indices.
    if (limit.countOutput) op.outputs.push_back(outputU32("count", {1}));
    const RunResult r = runOp(op);
    ASSERT_TRUE(r.ok()) << r.describe();
    std::vector<int32_t> expected;
    for (uint32_t b = 0; b < batches; ++b) {
      const float* bb = &corners[size_t{b} * boxes * 4];
      for (uint32_t cl = 0; cl < classes; ++cl) {
        const std::vector<float> s = slice(scores, (size_t{b} * classes + cl) * boxes, boxes);
        std::vector<int> candidates;
        for (uint32_t k = 0; k < boxes; ++k) {
          // Candidates need a score at or above threshold and a nonzero area.
          if (s[k] >= threshold && area(bb + k * 4) != 0.0f) candidates.push_back(static_cast<int>(k));
        }
        std::vector<int> kept;
        for (int k : byScore(s, candidates)) {
          if (kept.size() == static_cast<size_t>(limit.maxSelected)) break;
          bool suppressed = false;
          for (int other : kept) suppressed = suppressed || iouOf(bb + other * 4, bb + k * 4) > iou;
          if (suppressed) continue;
          kept.push_back(k);
          // Rows are (batch, class, box index), written back to back in batch-then-class order;
          // the rest of the output stays zero.
          expected.insert(expected.end(), {static_cast<int32_t>(b), static_cast<int32_t>(cl), k});
        }
      }
    }
    const int32_t written = static_cast<int32_t>(expected.size() / 3);
    expected.resize(size_t{rows} * 3, 0);
    EXPECT_TRUE(equalInts(r.output<int32_t>(0), expected));
    if (limit.countOutput) {
      // The count equals the number of rows written.
      EXPECT_TRUE(equalInts(r.output<int32_t>(1), {written}));
    }
  }
}

}  // namespace
}  // namespace ume::test

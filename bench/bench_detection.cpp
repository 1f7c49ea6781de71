// The detection kernels through their kernel records, each beside a plain
// peer in the same run: detection output (1917 anchors x 91 classes, the
// usual single-shot detector head, regular and fast mode) against a full
// sort of every (anchor, class) pair with greedy per-class suppression,
// and non-maximum suppression of 10k boxes against a sort-and-suppress
// loop. Counters give each side's ms per call and kernel / peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "CPU/CpuCustomOp/DetectionOutput.hpp"
#include "CPU/CpuCustomOp/NonMaxSuppression.hpp"
#include "TfLiteCompat/Common.h"
#include "bench/support/KernelHost.hpp"
#include "bench/support/KernelPeerTiming.hpp"

namespace {

using ume::bench::millis;
using ume::bench::report;

// Boxes are read as two (low, high) pairs: entries 0 and 2 on one axis, 1 and 3 on the other. A
// negative overlap is clamped to zero, so disjoint boxes give 0. Two zero-area boxes give 0/0, a
// NaN, which compares false against any threshold and so never suppresses.
float iou(const float* a, const float* b) {
  const float h = std::max(0.0f, std::min(a[2], b[2]) - std::max(a[0], b[0]));
  const float w = std::max(0.0f, std::min(a[3], b[3]) - std::max(a[1], b[1]));
  const float inter = h * w;
  return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter);
}

// Sorts every qualifying index by score and keeps greedily, comparing with
// the kept boxes of the same group.
int sortAndSuppress(const std::vector<float>& scores, const std::vector<float>& boxes, int groups, float threshold,
                    float iouThreshold, int keep, std::vector<int>& order) {
  // The caller's vector is reused across iterations; clear keeps its capacity.
  order.clear();
  for (size_t i = 0; i < scores.size(); ++i) {
    // i is a flat index into scores. For detection that is anchor-major, with `groups` classes per
    // anchor.
    if (scores[i] >= threshold) order.push_back(static_cast<int>(i));
  }
  // Descending by score. std::sort is not stable, so equal scores come out in no fixed order.
  std::sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
  // Each group keeps its own list of kept box indices, so suppression never crosses groups.
  std::vector<std::vector<int>> kept(static_cast<size_t>(groups));
  int selected = 0;
  for (int i : order) {
    // `keep` caps the selections over all groups together, not per group.
    if (selected == keep) break;
    // With groups = 91, i = 200 gives box 2 and group 18, since 200 - 182 = 18.
    const int box = i / groups;
    std::vector<int>& same = kept[static_cast<size_t>(i % groups)];
    bool suppressed = false;
    for (int other : same)
      suppressed = suppressed || iou(&boxes[size_t(other) * 4], &boxes[size_t(box) * 4]) > iouThreshold;
    if (suppressed) continue;
    same.push_back(box);
    ++selected;
  }
  // Only the count is returned; the kept lists are dropped, so the peer's cost is all that matters
  // here.
  return selected;
}

void BM_DetectionOutput(benchmark::State& state) {
  const bool regular = state.range(0) != 0;
  // kClassesPerDetection is 1, so both modes size the outputs for 100 rows.
  constexpr int kAnchors = 1917, kClasses = 91, kDetections = 100, kClassesPerDetection = 1;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> scores(size_t{kAnchors} * kClasses), deltas(size_t{kAnchors} * 4), anchors(size_t{kAnchors} * 4);
  // A product of two uniforms leans toward zero (mean 0.25), so a score threshold rejects much of
  // the field.
  for (float& s : scores) s = unit(rng) * unit(rng);
  for (float& d : deltas) d = unit(rng) - 0.5f;
  for (int a = 0; a < kAnchors; ++a) {
    anchors[size_t(a) * 4 + 0] = unit(rng);
    anchors[size_t(a) * 4 + 1] = unit(rng);
    // Entries 2 and 3 of each anchor lie in [0.05, 0.35], so they are always positive.
    anchors[size_t(a) * 4 + 2] = 0.05f + 0.3f * unit(rng);
    anchors[size_t(a) * 4 + 3] = 0.05f + 0.3f * unit(rng);
  }
  const int rows = regular ? kDetections : kDetections * kClassesPerDetection;
  std::vector<float> outScores(rows), outBoxes(size_t(rows) * 4);
  std::vector<int32_t> outClasses(rows), outCount(1);
  tflite::ops::custom::DetectionOutputParams params{
      10, 10, 5, 5, kDetections, kClassesPerDetection, -1, 0.3f, 0.6f, true, 0, regular, true, 1.0f, false};
  ume::bench::KernelHost host(tflite::ops::custom::Register_DETECTION_OUTPUT());
  const int s = host.add(kTfLiteFloat32, {1, kAnchors, kClasses}, scores.data());
  const int d = host.add(kTfLiteFloat32, {1, kAnchors, 4}, deltas.data());
  const int a = host.add(kTfLiteFloat32, {kAnchors, 4}, anchors.data());
  const int o0 = host.add(kTfLiteFloat32, {1, rows}, outScores.data());
  const int o1 = host.add(kTfLiteFloat32, {1, rows, 4}, outBoxes.data());
  const int o2 = host.add(kTfLiteInt32, {1, rows}, outClasses.data());
  const int o3 = host.add(kTfLiteInt32, {1}, outCount.data());
  // The inputs go in the order scores, deltas, anchors, and the four outputs in the order they
  // were added; this order must match the kernel's tensor order.
  host.wire({s, d, a}, {o0, o1, o2, o3}, &params);
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("prepare failed");
    return;
  }
  // The peer works on the decoded boxes; decoding is the kernel's extra.
  std::vector<float> boxes(anchors);
  std::vector<int> order;
  double kernelMs = 0, peerMs = 0;
  for (auto _ : state) {
    // Kernel and peer are timed apart in the same iteration. DoNotOptimize keeps each result
    // alive.
    kernelMs += millis([&] { benchmark::DoNotOptimize(host.invoke() == kTfLiteOk); });
    peerMs += millis([&] {
      // One group per class, with the score and overlap thresholds taken from params, so both
      // sides filter by the same rules.
      benchmark::DoNotOptimize(sortAndSuppress(scores, boxes, kClasses, params.scoreThresholdScalar,
                                               params.ioUThresholdScalar, kDetections, order));
    });
  }
  report(state, kernelMs, peerMs);
}
// Arg(1) runs regular mode first, then Arg(0) runs fast mode.
BENCHMARK(BM_DetectionOutput)->Arg(1)->Arg(0)->ArgName("regular")->Unit(benchmark::kMillisecond);

void BM_NonMaxSuppression(benchmark::State& state) {
  constexpr int kBoxes = 10000;
  // The argument is the largest number of boxes either side may keep.
  const int keep = static_cast<int>(state.range(0));
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> boxes(size_t{kBoxes} * 4), scores(kBoxes);
  for (int i = 0; i < kBoxes; ++i) {
    // Corners are (x, y, x + w, y + h), with sides from 10 to 70 spread over about 1000 × 1000, so
    // most boxes overlap few others.
    const float x = 1000 * unit(rng), y = 1000 * unit(rng), w = 10 + 60 * unit(rng), h = 10 + 60 * unit(rng);
    boxes[size_t(i) * 4 + 0] = x;
    boxes[size_t(i) * 4 + 1] = y;
    boxes[size_t(i) * 4 + 2] = x + w;
    boxes[size_t(i) * 4 + 3] = y + h;
    scores[size_t(i)] = unit(rng);
  }
  // The kernel writes up to `keep` rows of three int32 indices.
  std::vector<int32_t> indices(size_t(keep) * 3), count(1);
  tflite::ops::custom::NmsParams params{0.5f, 0.0f, keep, keep};
  ume::bench::KernelHost host(tflite::ops::custom::Register_NMS());
  const int b = host.add(kTfLiteFloat32, {1, kBoxes, 4}, boxes.data());
  const int s = host.add(kTfLiteFloat32, {1, 1, kBoxes}, scores.data());
  const int o = host.add(kTfLiteInt32, {keep, 3}, indices.data());
  const int c = host.add(kTfLiteInt32, {1}, count.data());
  host.wire({b, s}, {o, c}, &params);
  if (host.prepare() != kTfLiteOk) {
    state.SkipWithError("prepare failed");
    return;
  }
  std::vector<int> order;
  double kernelMs = 0, peerMs = 0;
  for (auto _ : state) {
    kernelMs += millis([&] { benchmark::DoNotOptimize(host.invoke() == kTfLiteOk); });
    // With a single group, every index is a box index. A threshold of 0 admits every score, since
    // unit() never goes below 0.
    peerMs += millis([&] { benchmark::DoNotOptimize(sortAndSuppress(scores, boxes, 1, 0.0f, 0.5f, keep, order)); });
  }
  report(state, kernelMs, peerMs);
}
// With keep = 10000, no cap ends the loop early, so every box is visited.
BENCHMARK(BM_NonMaxSuppression)->Arg(100)->Arg(10000)->ArgName("keep")->Unit(benchmark::kMillisecond);

}  // namespace

// Pieces the detection and proposal kernels share: box overlap, the
// bounded candidate pool that is refilled when it runs dry, and the greedy
// suppression that swaps the best remaining entry to the front.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "TfLiteCompat/Common.h"

namespace tflite::ops::custom::detection {

// Overlap of [lo1, hi1] and [lo2, hi2]; 0 unless positive (NaN gives 0).
inline float overlapLength(float lo1, float hi1, float lo2, float hi2) {
  const float d = std::min(hi1, hi2) - std::max(lo1, lo2);
  return d > 0.0f ? d : 0.0f;
}

// Corner boxes (lo0, lo1, hi0, hi1): either (x1, y1, x2, y2) or
// (ymin, xmin, ymax, xmax); lengths are plain differences, no +1.
inline float boxArea(const float* box) { return (box[2] - box[0]) * (box[3] - box[1]); }

inline float intersection(const float* a, const float* b) {
  return overlapLength(a[0], a[2], b[0], b[2]) * overlapLength(a[1], a[3], b[1], b[3]);
}

inline float iou(const float* a, float areaA, const float* b, float areaB) {
  const float inter = intersection(a, b);
  return inter / (areaA + areaB - inter);
}

// A candidate of the class-aware suppressions: a score (float, or an 8-bit
// value held exactly), its class and its box.
struct Candidate {
  float score;
  int32_t cls;
  int32_t box;
};

// The candidate pool of the class-aware suppressions: at most `capacity`
// candidates are kept (a min-heap on score), so a batch with many
// qualifying pairs is never sorted whole. When the processing stack runs
// dry the caller scans again; pairs still marked queued (processed ones)
// do not return, pairs evicted from the heap do.
class CandidatePool {
public:
  // capacity >= 1; pairs = numBoxes * numClasses.
  void reset(size_t capacity, size_t numBoxes, size_t numClasses);

  // One pair of a scan, in the caller's order.
  void offer(float score, int32_t cls, int32_t box);
  // Moves the heap onto the processing stack (best on top); false when
  // the scan put nothing into the heap.
  bool drain();
  bool hasNext() const { return !m_stack.empty(); }
  Candidate next();

private:
  uint8_t& queued(int32_t box, int32_t cls) {
    return m_queued[static_cast<size_t>(box) * m_numClasses + static_cast<size_t>(cls)];
  }

  size_t m_capacity = 1;
  size_t m_numClasses = 1;
  std::vector<Candidate> m_heap;
  std::vector<Candidate> m_stack;
  std::vector<uint8_t> m_queued;
};

// Greedy suppression over `list` (indices into the caller's arrays): at
// most maxPicks times (all when negative) the best remaining entry (the
// first of equal scores in list order) is swapped to the front of the
// unprocessed part; every later entry whose overlap with it is >=
// threshold is removed by swapping in the last one. While nmsEta < 1 and
// the threshold is above 0.5, every comparison that keeps an entry decays
// the threshold by nmsEta. The list is cut to the picks.
template <typename ScoreFn, typename IouFn>
void greedySuppress(std::vector<int32_t>& list, int64_t maxPicks, float threshold, float nmsEta, ScoreFn score,
                    IouFn overlap) {
  size_t front = 0;
  size_t end = list.size();
  while (front < end && (maxPicks < 0 || static_cast<int64_t>(front) < maxPicks)) {
    size_t best = front;
    for (size_t i = front + 1; i < end; ++i) {
      if (score(list[i]) > score(list[best])) best = i;
    }
    std::swap(list[front], list[best]);
    for (size_t p = front + 1; p < end;) {
      if (overlap(list[front], list[p]) >= threshold) {
        std::swap(list[p], list[end - 1]);
        --end;
        continue;
      }
      if (nmsEta < 1.0f && threshold > 0.5f) threshold *= nmsEta;
      ++p;
    }
    ++front;
  }
  list.resize(front);
}

// Indices sorted by score, highest first. A stable merge sort: NaN scores
// (which order against nothing) can only misplace entries, never make the
// sort leave the range.
template <typename ScoreFn>
void sortByScoreDescending(std::vector<int32_t>& indices, ScoreFn score) {
  std::stable_sort(indices.begin(), indices.end(), [&](int32_t a, int32_t b) { return score(a) > score(b); });
}

// 4-byte integer tensors (int32, or uint32 where the support rows admit
// it) written as int32.
inline bool isInt32Wide(const TfLiteTensor* t) {
  return t != nullptr && (t->type == kTfLiteInt32 || t->type == kTfLiteUInt32);
}

// Resizes a bound output to the shape it must have; a graph tensor of
// another shape is refused by the context.
TfLiteStatus resizeOutput(TfLiteContext* context, TfLiteTensor* tensor, std::initializer_list<int> dims);

}  // namespace tflite::ops::custom::detection

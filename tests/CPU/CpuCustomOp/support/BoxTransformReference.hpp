// The rotated box transform as plain loops, shared by the kernel test and
// the API test.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "CPU/CpuCustomOp/BoxTransform.hpp"

namespace ume::test {

// A width or height grown by t: a quadratic near 0, exp beyond, capped at
// 62.5 times past ln 62.5.
inline float grownLength(float t, float v) {
  if (t > -1.0f && t < 1.0f) return (t * t * 0.5f + (t + 1.0f)) * v;
  if (static_cast<double>(t) > std::log(62.5)) return v * 62.5f;
  return std::exp(t) * v;
}

// One class of one rotated row, as the transform defines it: the row's
// five values, the class's five deltas and the batch's image info (height,
// width, scale).
inline std::vector<float> rotatedBoxReference(const tflite::ops::custom::BboxTransformParams& p, const float* row,
                                              const float* d, const float* info) {
  const float scale = info[2];
  const float after = p.applyScale ? scale : 1.0f;
  const float v[5] = {row[0] / scale, row[1] / scale, row[2] / scale, row[3] / scale, row[4]};
  float cx = v[2] * (d[0] / p.weights[0]) + v[0];
  float cy = v[3] * (d[1] / p.weights[1]) + v[1];
  float w = grownLength(d[2] / p.weights[2], v[2]);
  float h = grownLength(d[3] / p.weights[3], v[3]);
  float angle = v[4];
  if (v[4] != 0.0f) {
    angle = static_cast<float>(v[4] + d[4] * (180.0 / 3.1415927410125732));
    if (p.angleBoundOn) {
      const float period = static_cast<float>(p.angleBoundHi - p.angleBoundLo);
      if (angle < p.angleBoundLo)
        angle += period;
      else if (angle > p.angleBoundHi)
        angle -= period;
    }
  }
  if (v[4] == 0.0f || std::fabs(angle) <= p.angleClipThreshold) {
    const float wn = info[1] / scale, hn = info[0] / scale;
    auto clip = [](float x, float hi) { return std::max(std::min(x, hi), 0.0f); };
    const float x1 = clip(cx - (w - 1) * 0.5f, wn - 1), x2 = clip(cx + (w - 1) * 0.5f, wn - 1);
    const float y1 = clip(cy - (h - 1) * 0.5f, hn - 1), y2 = clip(cy + (h - 1) * 0.5f, hn - 1);
    cx = (x1 + x2) * 0.5f * after;
    cy = (y1 + y2) * 0.5f * after;
    w = x2 - x1 + 1;
    h = y2 - y1 + 1;
  } else {
    cx *= after;
    cy *= after;
  }
  return {cx, cy, w * after, h * after, angle};
}

}  // namespace ume::test

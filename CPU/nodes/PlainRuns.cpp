#include "CPU/nodes/PlainRuns.hpp"

#include <cstring>
#include <limits>

#include "CPU/CpuCustomOp/FloatBinaryWalks.hpp"

namespace ume::cpu {

namespace {

// A denormal as the zero of its sign: XNNPACK's float operators run with
// denormal inputs and results flushed. Integer masks, so the loops stay
// free of branches.
inline float flushDenormal(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits = (bits & 0x7f800000u) == 0 ? bits & 0x80000000u : bits;
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

inline float clampFlushed(float x, float lower, float upper) {
  const float y = x > lower ? x : lower;
  return y < upper ? y : upper;
}

}  // namespace

// A NaN bound compares false.
bool floatClampBoundsAccepted(float lower, float upper) { return lower < upper; }

void clampFloats(const float* input, float* output, size_t count, float lower, float upper) {
  const float low = flushDenormal(lower);
  const float high = flushDenormal(upper);
  for (size_t i = 0; i < count; ++i) output[i] = clampFlushed(flushDenormal(input[i]), low, high);
}

void addClampedFloats(const float* first, const float* second, float* output, size_t count, float lower, float upper) {
  const float low = flushDenormal(lower);
  const float high = flushDenormal(upper);
  for (size_t i = 0; i < count; ++i) {
    const float sum = flushDenormal(flushDenormal(first[i]) + flushDenormal(second[i]));
    output[i] = clampFlushed(sum, low, high);
  }
}

void addFloats(const float* first, const float* second, float* output, size_t count) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  tflite::ops::custom::floatBinaryRuns({tflite::ops::custom::FloatBinaryOp::kAdd, -kLargest, kLargest},
                                       static_cast<int64_t>(count), first, second, output);
}

void plainClamp(const PlainRun::Arguments& arguments, void* const* buffers) {
  clampFloats(static_cast<const float*>(buffers[0]), static_cast<float*>(buffers[1]), arguments.count, arguments.lower,
              arguments.upper);
}

void plainAddClamped(const PlainRun::Arguments& arguments, void* const* buffers) {
  addClampedFloats(static_cast<const float*>(buffers[0]), static_cast<const float*>(buffers[1]),
                   static_cast<float*>(buffers[2]), arguments.count, arguments.lower, arguments.upper);
}

void plainAdd(const PlainRun::Arguments& arguments, void* const* buffers) {
  addFloats(static_cast<const float*>(buffers[0]), static_cast<const float*>(buffers[1]),
            static_cast<float*>(buffers[2]), arguments.count);
}

void plainConcat(const PlainRun::Arguments& arguments, void* const* buffers) {
  const std::vector<uint64_t>& partBytes = static_cast<const ConcatBlocks*>(arguments.extra)->partBytes;
  const size_t parts = partBytes.size();
  auto* output = static_cast<unsigned char*>(buffers[parts]);
  for (uint64_t outer = 0; outer < arguments.count; ++outer) {
    for (size_t i = 0; i < parts; ++i) {
      const uint64_t bytes = partBytes[i];
      if (bytes == 0) continue;
      std::memcpy(output, static_cast<const unsigned char*>(buffers[i]) + outer * bytes, bytes);
      output += bytes;
    }
  }
}

}  // namespace ume::cpu

/*
 * Implements the float loops and plain-run bodies. clampFloats and addClampedFloats share the
 * hot-loop floatFlushedClamp, which gets a null second operand for the clamp alone. addFloats runs
 * floatBinaryRuns' add bounded by ±FLT_MAX. The plain* functions only unpack their buffer array
 * and arguments into those calls. plainConcat interleaves part blocks with memcpy.
 */
#include "CPU/nodes/PlainRuns.hpp"

#include <cstring>
#include <limits>

#include "CPU/CpuCustomOp/FloatBinaryWalks.hpp"
#include "CPU/CpuCustomOp/KernelIsa.hpp"

namespace ume::cpu {

// A NaN bound compares false.
bool floatClampBoundsAccepted(float lower, float upper) { return lower < upper; }

void clampFloats(const float* input, float* output, size_t count, float lower, float upper) {
  // The element count is passed as a signed 64-bit value.
  tflite::ops::custom::hotLoops().floatFlushedClamp(static_cast<int64_t>(count), input, nullptr, lower, upper, output);
}

void addClampedFloats(const float* first, const float* second, float* output, size_t count, float lower, float upper) {
  tflite::ops::custom::hotLoops().floatFlushedClamp(static_cast<int64_t>(count), first, second, lower, upper, output);
}

void addFloats(const float* first, const float* second, float* output, size_t count) {
  // These bounds turn an overflowing sum into the finite extreme; for example, FLT_MAX + FLT_MAX
  // gives FLT_MAX.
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
  // `extra` must point to a ConcatBlocks; the output buffer sits right after the parts, at index
  // parts.
  const std::vector<uint64_t>& partBytes = static_cast<const ConcatBlocks*>(arguments.extra)->partBytes;
  const size_t parts = partBytes.size();
  auto* output = static_cast<unsigned char*>(buffers[parts]);
  // Example: partBytes {8, 4} with count 2 writes part0[0..8], part1[0..4], part0[8..16],
  // part1[4..8], 24 bytes in all. A zero-byte part is skipped.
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

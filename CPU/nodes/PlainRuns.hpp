// The plain runs the nodes describe (PlainRun), and the float loops their
// own executes share with them, so that both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CPU/src/PlainRun.hpp"

namespace ume::cpu {

// Elements one pool task of a float loop takes: 16 KiB of output, enough
// tiles for every thread from a few tens of thousands of elements on. A run
// of at most one tile stays on the calling thread.
constexpr size_t kFloatTile = 4096;

// The float clamp XNNPACK computes, on the kernels' hot loops
// (floatFlushedClamp): XNNPACK runs with denormals flushed (a denormal input
// or bound counts as a zero of its sign), then takes y = x > lower ? x :
// lower, then y < upper ? y : upper; so a NaN gives the lower bound.
void clampFloats(const float* input, float* output, size_t count, float lower, float upper);
// The bounds XNNPACK's float clamp and sum take: neither a NaN, the lower
// below the upper.
bool floatClampBoundsAccepted(float lower, float upper);
// XNNPACK's float sum with bounds: the sum of the flushed operands, itself
// flushed, then clamped as clampFloats does.
void addClampedFloats(const float* first, const float* second, float* output, size_t count, float lower, float upper);
// The add kernel's unfused float sum: clamped to the finite floats, a NaN
// passed on.
void addFloats(const float* first, const float* second, float* output, size_t count);

// Buffers: input, output; arguments: count, lower, upper.
void plainClamp(const PlainRun::Arguments& arguments, void* const* buffers);
// Buffers: first, second, output; arguments: count, lower, upper.
void plainAddClamped(const PlainRun::Arguments& arguments, void* const* buffers);
// Buffers: first, second, output; arguments: count.
void plainAdd(const PlainRun::Arguments& arguments, void* const* buffers);

// A concatenation as copies: for each of `count` outer indices, each
// part's block of bytes in turn.
struct ConcatBlocks {
  std::vector<uint64_t> partBytes;
};
// Buffers: the parts, then the output; arguments: count (outer indices),
// extra (a ConcatBlocks).
void plainConcat(const PlainRun::Arguments& arguments, void* const* buffers);

}  // namespace ume::cpu

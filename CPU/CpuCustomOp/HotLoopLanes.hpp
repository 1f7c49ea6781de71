// Float lanes of one vector register of the instruction set the including
// source is built for. Only the hot-loop bodies include it, each variant's
// source for its own set, so the value differs from one variant to the next.
#pragma once

namespace tflite::ops::custom {

#if defined(__AVX512F__)
constexpr int kFloatLanes = 16;
#elif defined(__AVX__)
constexpr int kFloatLanes = 8;
#else
constexpr int kFloatLanes = 4;
#endif

}  // namespace tflite::ops::custom

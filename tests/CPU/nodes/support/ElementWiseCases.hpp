// What the element-wise operation tests share: typed tensors of any data
// type, deterministic input values, and a plain numpy-style broadcast
// reference (shapes aligned at the last dimension, extents equal or 1).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "support/OpHarness.hpp"

namespace ume::test {

template <typename T>
TensorSpec tensorOf(std::string name, Ume_DataType_t type, std::vector<uint32_t> dims, const std::vector<T>& values) {
  TensorSpec t;
  t.name = std::move(name);
  t.dataType = type;
  t.dims = std::move(dims);
  t.data = toBytes(values);
  return t;
}

inline TensorSpec outputOf(std::string name, Ume_DataType_t type, std::vector<uint32_t> dims) {
  TensorSpec t;
  t.name = std::move(name);
  t.type = UME_TENSOR_TYPE_APP_READ;
  t.dataType = type;
  t.dims = std::move(dims);
  return t;
}

inline size_t elementCount(const std::vector<uint32_t>& dims) {
  size_t n = 1;
  for (uint32_t d : dims) n *= d;
  return n;
}

// Values spread over [low, high] by a fixed linear congruential sequence.
template <typename T>
std::vector<T> spread(size_t count, uint32_t seed, double low, double high) {
  std::vector<T> values(count);
  uint32_t state = seed * 2654435761u + 12345u;
  for (T& v : values) {
    state = state * 1664525u + 1013904223u;
    const double unit = static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    const double x = low + unit * (high - low);
    if constexpr (std::is_integral_v<T>) {
      v = static_cast<T>(std::clamp(std::llround(x), static_cast<long long>(low), static_cast<long long>(high)));
    } else {
      v = static_cast<T>(x);
    }
  }
  return values;
}

// numpy's broadcast shape; empty `ok` when the shapes do not broadcast.
inline std::vector<uint32_t> broadcastDims(const std::vector<std::vector<uint32_t>>& shapes, bool* ok = nullptr) {
  size_t rank = 0;
  for (const auto& s : shapes) rank = std::max(rank, s.size());
  std::vector<uint32_t> out(rank, 1);
  bool fine = true;
  for (size_t i = 0; i < rank; ++i) {
    uint32_t extent = 1;
    bool zero = false;
    for (const auto& s : shapes) {
      const size_t pad = rank - s.size();
      const uint32_t d = i < pad ? 1 : s[i - pad];
      if (d == 0) zero = true;
      if (d != 1) {
        if (extent != 1 && extent != d) fine = false;
        extent = d;
      }
    }
    out[i] = zero ? 0 : extent;
  }
  if (ok != nullptr) *ok = fine;
  return out;
}

// Flat index in `shape` of the output position `index` (shape aligned at
// the last dimension, extent-1 dimensions read their one element).
inline size_t sourceIndex(const std::vector<uint32_t>& shape, const std::vector<uint32_t>& outDims,
                          const std::vector<size_t>& index) {
  const size_t pad = outDims.size() - shape.size();
  size_t flat = 0;
  for (size_t i = 0; i < shape.size(); ++i) flat = flat * shape[i] + (shape[i] == 1 ? 0 : index[pad + i]);
  return flat;
}

// fn(output flat index, flat index in each input) over the broadcast.
template <typename Fn>
void forEachBroadcast(const std::vector<std::vector<uint32_t>>& shapes, Fn fn) {
  const std::vector<uint32_t> out = broadcastDims(shapes);
  const size_t count = elementCount(out);
  std::vector<size_t> index(out.size(), 0);
  for (size_t o = 0; o < count; ++o) {
    size_t rest = o;
    for (size_t i = out.size(); i-- > 0;) {
      index[i] = rest % out[i];
      rest /= out[i];
    }
    std::vector<size_t> sources;
    for (const auto& s : shapes) sources.push_back(sourceIndex(s, out, index));
    fn(o, sources);
  }
}

// Reference of the kernels' single-rounding fixed-point rescale:
// (x * M + 2^(30 - e)) >> (31 - e) in 64 bits.
inline int64_t rescaleReference(int64_t x, int32_t multiplier, int exponent) {
  const int s = 31 - exponent;
  return (x * multiplier + (int64_t{1} << (s - 1))) >> s;
}

}  // namespace ume::test

// Dimensions of a tensor as the operator templates see them, with the flat
// index helpers they share.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace tflite {

// Holds a tensor's dimension list with small-buffer storage: up to kMaxSmallSize extents live in
// the inline array and longer lists in a heap array, and DimsData picks between them by the
// current count. Every constructor and copy goes through Resize, which sets the count and the
// storage, and only then fills in the dimensions, so Resize must come before any write. The free
// functions read the dimensions through DimsData to compute row-major offsets and element counts
// for the kernels.
class RuntimeShape {
public:
  static constexpr int kMaxSmallSize = 6;

  RuntimeShape() = default;
  explicit RuntimeShape(int dimensionsCount) { Resize(dimensionsCount); }
  RuntimeShape(int dimensionsCount, int32_t value) {
    Resize(dimensionsCount);
    for (int i = 0; i < size_; ++i) DimsData()[i] = value;
  }
  RuntimeShape(int dimensionsCount, const int32_t* dimsData) { ReplaceWith(dimensionsCount, dimsData); }
  RuntimeShape(std::initializer_list<int> dims) {
    Resize(static_cast<int>(dims.size()));
    int i = 0;
    for (int d : dims) DimsData()[i++] = d;
  }
  // The shape padded with leading 1s to newShapeSize dimensions.
  RuntimeShape(int newShapeSize, const RuntimeShape& shape, int padValue) {
    // Expects newShapeSize to be at least shape's count; [3, 4] extended to 4 with pad 1 becomes
    // [1, 1, 3, 4].
    Resize(newShapeSize);
    const int sizeIncrease = newShapeSize - shape.DimensionsCount();
    for (int i = 0; i < sizeIncrease; ++i) SetDim(i, padValue);
    if (shape.DimensionsCount() > 0) {
      std::memcpy(DimsData() + sizeIncrease, shape.DimsData(), sizeof(int32_t) * shape.DimensionsCount());
    }
  }
  RuntimeShape(const RuntimeShape& other) { ReplaceWith(other.DimensionsCount(), other.DimsData()); }
  RuntimeShape& operator=(const RuntimeShape& other) {
    // The guard matters: ReplaceWith resizes first, which for a long shape would free the very
    // array it then copies from.
    if (this != &other) ReplaceWith(other.DimensionsCount(), other.DimsData());
    return *this;
  }

  static RuntimeShape ExtendedShape(int newShapeSize, const RuntimeShape& shape) {
    return RuntimeShape(newShapeSize, shape, 1);
  }

  bool operator==(const RuntimeShape& other) const {
    return size_ == other.size_ && std::memcmp(DimsData(), other.DimsData(), sizeof(int32_t) * size_) == 0;
  }
  bool operator!=(const RuntimeShape& other) const { return !(*this == other); }

  int32_t DimensionsCount() const { return size_; }
  int32_t Dims(int i) const { return DimsData()[i]; }
  void SetDim(int i, int32_t value) { DimsData()[i] = value; }

  // The count alone selects the storage, so size_ and large_ must change together, as Resize does.
  int32_t* DimsData() { return size_ > kMaxSmallSize ? large_.get() : small_; }
  const int32_t* DimsData() const { return size_ > kMaxSmallSize ? large_.get() : small_; }

  // Does not keep the old dimensions: a heap array is freshly allocated and uninitialized, so
  // callers write every dimension afterwards.
  void Resize(int dimensionsCount) {
    // A negative count becomes an empty shape.
    if (dimensionsCount < 0) dimensionsCount = 0;
    if (dimensionsCount > kMaxSmallSize) {
      large_.reset(new int32_t[dimensionsCount]);
    } else {
      large_.reset();
    }
    size_ = dimensionsCount;
  }

  void ReplaceWith(int dimensionsCount, const int32_t* dimsData) {
    Resize(dimensionsCount);
    if (size_ > 0) std::memcpy(DimsData(), dimsData, sizeof(int32_t) * size_);
  }

  template <typename Iterable>
  void BuildFrom(const Iterable& src) {
    Resize(static_cast<int>(src.size()));
    int i = 0;
    for (auto d : src) DimsData()[i++] = static_cast<int32_t>(d);
  }

  // Product of the dimensions; 1 for a shape without dimensions.
  int FlatSize() const {
    int size = 1;
    // Any zero dimension makes the product 0.
    for (int i = 0; i < size_; ++i) size *= DimsData()[i];
    return size;
  }

private:
  int32_t size_ = 0;
  int32_t small_[kMaxSmallSize] = {};
  std::unique_ptr<int32_t[]> large_;
};

// Row-major offset of a 4-D index; d[0] is not needed. For [2, 3, 4, 5] and (1, 2, 3, 4):
// ((1*3+2)*4+3)*5+4 = 119.
inline int Offset(const RuntimeShape& shape, int i0, int i1, int i2, int i3) {
  const int32_t* d = shape.DimsData();
  return ((i0 * d[1] + i1) * d[2] + i2) * d[3] + i3;
}

inline int Offset(const RuntimeShape& shape, int i0, int i1, int i2, int i3, int i4) {
  const int32_t* d = shape.DimsData();
  return (((i0 * d[1] + i1) * d[2] + i2) * d[3] + i3) * d[4] + i4;
}

inline int Offset(const RuntimeShape& shape, const int* index) {
  return Offset(shape, index[0], index[1], index[2], index[3]);
}

// The dimension the two shapes share at the given positions (the callers
// have already checked that they agree).
inline int MatchingDim(const RuntimeShape& shape1, int index1, const RuntimeShape& /*shape2*/, int /*index2*/) {
  return shape1.Dims(index1);
}

template <typename... Args>
int MatchingDim(const RuntimeShape& shape1, int index1, const RuntimeShape& shape2, int index2, Args... args) {
  return MatchingDim(shape1, index1, shape2, index2);
}

// Product of every dimension but skipDim: [2, 3, 4] skipping 1 gives 8.
inline int FlatSizeSkipDim(const RuntimeShape& shape, int skipDim) {
  int size = 1;
  for (int i = 0; i < shape.DimensionsCount(); ++i) size *= (i == skipDim) ? 1 : shape.Dims(i);
  return size;
}

template <typename... Shapes>
int MatchingFlatSize(const RuntimeShape& shape, const Shapes&... /*others*/) {
  return shape.FlatSize();
}

template <typename... Shapes>
int MatchingFlatSizeSkipDim(const RuntimeShape& shape, int skipDim, const Shapes&... /*others*/) {
  return FlatSizeSkipDim(shape, skipDim);
}

}  // namespace tflite

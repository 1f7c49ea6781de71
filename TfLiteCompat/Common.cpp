/*
 * Provides C helpers for type names and for variable-length int and float arrays. Each array is
 * one malloc block holding a size header followed by its elements. Arrays created or copied here
 * must be released with the matching Free function, which calls free. Negative sizes are refused
 * at creation and counted as zero when sizes are computed. A null array counts as empty when
 * compared with raw data, but not when compared with another array.
 */
#include "TfLiteCompat/Common.h"

#include <cstdlib>
#include <cstring>

extern "C" {

const char* TfLiteTypeGetName(TfLiteType type) {
  switch (type) {
    case kTfLiteNoType: return "NOTYPE";
    case kTfLiteFloat32: return "FLOAT32";
    case kTfLiteUInt16: return "UINT16";
    case kTfLiteInt16: return "INT16";
    case kTfLiteInt32: return "INT32";
    case kTfLiteUInt32: return "UINT32";
    case kTfLiteUInt8: return "UINT8";
    case kTfLiteInt8: return "INT8";
    case kTfLiteInt64: return "INT64";
    case kTfLiteUInt64: return "UINT64";
    case kTfLiteBool: return "BOOL";
    case kTfLiteComplex64: return "COMPLEX64";
    case kTfLiteComplex128: return "COMPLEX128";
    case kTfLiteString: return "STRING";
    case kTfLiteFloat16: return "FLOAT16";
    case kTfLiteFloat64: return "FLOAT64";
    case kTfLiteResource: return "RESOURCE";
    case kTfLiteVariant: return "VARIANT";
    case kTfLiteInt4: return "INT4";
  }
  // Values outside the listed enumerators fall through the switch to here.
  return "Unknown type";
}

size_t TfLiteIntArrayGetSizeInBytes(int size) {
  // Size 3 gives the header plus 3 * sizeof(int) bytes; a negative size counts as zero elements.
  return sizeof(TfLiteIntArray) + sizeof(int) * static_cast<size_t>(size < 0 ? 0 : size);
}

TfLiteIntArray* TfLiteIntArrayCreate(int size) {
  // Returns null for a negative size or a failed malloc; only size is set, and the elements are
  // left uninitialised.
  if (size < 0) return nullptr;
  auto* array = static_cast<TfLiteIntArray*>(std::malloc(TfLiteIntArrayGetSizeInBytes(size)));
  if (array != nullptr) array->size = size;
  return array;
}

TfLiteIntArray* TfLiteIntArrayCopy(const TfLiteIntArray* src) {
  if (src == nullptr) return nullptr;
  TfLiteIntArray* copy = TfLiteIntArrayCreate(src->size);
  // An empty source skips memcpy; a failed allocation returns null, just as a null source does.
  if (copy != nullptr && src->size > 0)
    std::memcpy(copy->data, src->data, sizeof(int) * static_cast<size_t>(src->size));
  return copy;
}

int TfLiteIntArrayEqualsArray(const TfLiteIntArray* a, int b_size, const int b_data[]) {
  // A null array matches only an empty one, and b_data is then never read.
  if (a == nullptr) return b_size == 0;
  if (a->size != b_size) return 0;
  for (int i = 0; i < a->size; ++i) {
    if (a->data[i] != b_data[i]) return 0;
  }
  return 1;
}

int TfLiteIntArrayEqual(const TfLiteIntArray* a, const TfLiteIntArray* b) {
  // Identical pointers, both null included, are equal; exactly one null is unequal even when the
  // other array is empty.
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return TfLiteIntArrayEqualsArray(a, b->size, b->data);
}

// free does nothing on a null pointer.
void TfLiteIntArrayFree(TfLiteIntArray* a) { std::free(a); }

size_t TfLiteFloatArrayGetSizeInBytes(int size) {
  return sizeof(TfLiteFloatArray) + sizeof(float) * static_cast<size_t>(size < 0 ? 0 : size);
}

TfLiteFloatArray* TfLiteFloatArrayCreate(int size) {
  if (size < 0) return nullptr;
  auto* array = static_cast<TfLiteFloatArray*>(std::malloc(TfLiteFloatArrayGetSizeInBytes(size)));
  if (array != nullptr) array->size = size;
  return array;
}

TfLiteFloatArray* TfLiteFloatArrayCopy(const TfLiteFloatArray* src) {
  if (src == nullptr) return nullptr;
  TfLiteFloatArray* copy = TfLiteFloatArrayCreate(src->size);
  if (copy != nullptr && src->size > 0)
    std::memcpy(copy->data, src->data, sizeof(float) * static_cast<size_t>(src->size));
  return copy;
}

void TfLiteFloatArrayFree(TfLiteFloatArray* a) { std::free(a); }

}  // extern "C"

/*
 * Implements the fake host's tensor bookkeeping and the C callbacks a kernel calls. The
 * constructor points context.impl_ back at the object and installs static functions that recover
 * it through self. Tensors live in one vector that addTensors grows and then re-points
 * context.tensors at, so a tensor pointer taken before an add may no longer be valid after it.
 * Caller-added tensors are read-only views of caller memory, arena and dynamic tensors get
 * malloc'd buffers that the destructor frees, and temporaries get float scratch from
 * provideScratch. Quantization records sit in a deque, so addresses stored in tensors stay valid
 * as more are added.
 */
#include "TfLiteCompat/support/FakeKernelContext.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace ume::test {

namespace {

// Valid only because the constructor stores this in impl_; every callback depends on it.
FakeKernelContext* self(TfLiteContext* context) { return static_cast<FakeKernelContext*>(context->impl_); }

// Any type not listed, float32 and int32 among them, counts as 4 bytes.
size_t elementSize(TfLiteType type) {
  switch (type) {
    case kTfLiteUInt8:
    case kTfLiteInt8:
    case kTfLiteBool: return 1;
    case kTfLiteInt16:
    case kTfLiteUInt16:
    case kTfLiteFloat16: return 2;
    case kTfLiteInt64:
    case kTfLiteUInt64:
    case kTfLiteFloat64: return 8;
    default: return 4;
  }
}

// Dynamic and arena tensors (persistent ones too) get their buffer from
// the host, as the backend's adapter gives them one.
bool ownsBuffer(const TfLiteTensor& t) {
  // Read-only tensors point at caller memory and temporaries at host scratch, so neither appears
  // here and neither is freed.
  return t.allocation_type == kTfLiteArenaRw || t.allocation_type == kTfLiteArenaRwPersistent ||
         t.allocation_type == kTfLiteDynamic;
}

}  // namespace

// With 16 reserved, the first 16 tensors keep their addresses as tensors are added.
FakeKernelContext::FakeKernelContext() {
  context.impl_ = this;
  context.ReportError = &FakeKernelContext::reportError;
  context.ResizeTensor = &FakeKernelContext::resizeTensor;
  context.AddTensors = &FakeKernelContext::addTensors;
  context.GetExternalContext = &FakeKernelContext::getExternalContext;
  context.recommended_num_threads = 4;
  node.inputs = TfLiteIntArrayCreate(0);
  node.outputs = TfLiteIntArrayCreate(0);
  node.temporaries = TfLiteIntArrayCreate(0);
  tensors.reserve(16);
}

// Every tensor's dims are freed, but a buffer only when resizeTensor could have allocated it.
FakeKernelContext::~FakeKernelContext() {
  for (TfLiteTensor& t : tensors) {
    TfLiteIntArrayFree(t.dims);
    if (ownsBuffer(t)) std::free(t.data.raw);
  }
  for (Quantization& q : m_quantizations) {
    TfLiteFloatArrayFree(q.affine.scale);
    TfLiteIntArrayFree(q.affine.zero_point);
  }
  TfLiteIntArrayFree(node.inputs);
  TfLiteIntArrayFree(node.outputs);
  TfLiteIntArrayFree(node.temporaries);
}

int FakeKernelContext::addFloatTensor(std::initializer_list<int> dims, float* data) {
  return addTensor(kTfLiteFloat32, dims, data);
}

int FakeKernelContext::addTensor(TfLiteType type, std::initializer_list<int> dims, void* data) {
  return addTensor(type, std::vector<int>(dims), data);
}

// Goes through the same addTensors callback that kernels use, so indices stay contiguous. The byte
// size is the product of dims times the element width, e.g. float {2, 3} gives 6 * 4 = 24; an
// empty dims list gives a count of 1. Marking the tensor read-only fixes its shape in
// resizeTensor, which then never frees the caller's data.
int FakeKernelContext::addTensor(TfLiteType type, const std::vector<int>& dims, void* data) {
  int index = 0;
  addTensors(&context, 1, &index);
  // The reference is taken only after addTensors, because the push may move the vector's storage.
  TfLiteTensor& t = tensors[index];
  t.type = type;
  t.dims = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  int i = 0;
  size_t count = 1;
  for (int d : dims) {
    t.dims->data[i++] = d;
    count *= static_cast<size_t>(d);
  }
  t.bytes = count * elementSize(type);
  t.data.data = data;
  t.allocation_type = kTfLiteMmapRo;
  return index;
}

void FakeKernelContext::quantize(int index, float scale, int32_t zeroPoint) {
  Quantization& q = m_quantizations.emplace_back();
  q.affine.scale = TfLiteFloatArrayCreate(1);
  q.affine.scale->data[0] = scale;
  q.affine.zero_point = TfLiteIntArrayCreate(1);
  q.affine.zero_point->data[0] = zeroPoint;
  TfLiteTensor& t = tensors[index];
  // The legacy params mirror the single scale and zero point held in the affine record.
  t.params = {scale, zeroPoint};
  t.quantization = {kTfLiteAffineQuantization, &q.affine};
}

void FakeKernelContext::quantizePerChannel(int index, const std::vector<float>& scales,
                                           const std::vector<int32_t>& zeroPoints, int dimension) {
  Quantization& q = m_quantizations.emplace_back();
  q.affine.scale = TfLiteFloatArrayCreate(static_cast<int>(scales.size()));
  for (size_t i = 0; i < scales.size(); ++i) q.affine.scale->data[i] = scales[i];
  q.affine.zero_point = TfLiteIntArrayCreate(static_cast<int>(zeroPoints.size()));
  for (size_t i = 0; i < zeroPoints.size(); ++i) q.affine.zero_point->data[i] = zeroPoints[i];
  q.affine.quantized_dimension = dimension;
  TfLiteTensor& t = tensors[index];
  // Empty vectors leave params at scale 0 and zero point 0.
  t.params = {scales.empty() ? 0.0f : scales[0], zeroPoints.empty() ? 0 : zeroPoints[0]};
  t.quantization = {kTfLiteAffineQuantization, &q.affine};
}

// Fills only temporaries still at kTfLiteMemNone with dims set. Each gets its own float vector in
// the deque, whose elements keep their addresses as more are added. The size is counted in floats,
// whatever the tensor's type.
void FakeKernelContext::provideScratch() {
  for (int i = 0; node.temporaries != nullptr && i < node.temporaries->size; ++i) {
    TfLiteTensor& t = tensors[node.temporaries->data[i]];
    if (t.allocation_type != kTfLiteMemNone || t.dims == nullptr) continue;
    size_t count = 1;
    for (int d = 0; d < t.dims->size; ++d) count *= static_cast<size_t>(t.dims->data[d]);
    scratch.emplace_back(count);
    t.data.f = scratch.back().data();
    t.bytes = count * sizeof(float);
  }
}

void FakeKernelContext::replace(TfLiteIntArray*& array, std::initializer_list<int> indices) {
  TfLiteIntArrayFree(array);
  array = TfLiteIntArrayCreate(static_cast<int>(indices.size()));
  int i = 0;
  for (int index : indices) array->data[i++] = index;
}

// vsnprintf cuts a message longer than 1023 characters; each call adds exactly one entry.
void FakeKernelContext::reportError(TfLiteContext* context, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  self(context)->messages.emplace_back(buffer);
}

// Shapes of read-only tensors are fixed; other tensors take any shape.
// Dynamic and arena tensors get (or grow) their own buffer, as the
// backend's adapter gives them one.
TfLiteStatus FakeKernelContext::resizeTensor(TfLiteContext* context, TfLiteTensor* tensor, TfLiteIntArray* newSize) {
  (void)context;
  // A read-only tensor still takes the new dims, but any change of shape returns an error.
  const bool fixed = tensor->allocation_type == kTfLiteMmapRo;
  const bool same = TfLiteIntArrayEqual(tensor->dims, newSize) != 0;
  if (ownsBuffer(*tensor)) {
    size_t bytes = elementSize(tensor->type);
    for (int i = 0; i < newSize->size; ++i) bytes *= static_cast<size_t>(newSize->data[i]);
    // Reallocates only when the buffer is missing or too small, without copying the old contents;
    // shrinking keeps the block but records the smaller size. A zero-byte shape still gets a
    // one-byte block, so data.raw is not null.
    if (tensor->data.raw == nullptr || tensor->bytes < bytes) {
      std::free(tensor->data.raw);
      tensor->data.raw = static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes));
    }
    tensor->bytes = bytes;
  }
  // Takes ownership of newSize in every case, the error case included.
  TfLiteIntArrayFree(tensor->dims);
  tensor->dims = newSize;
  return (fixed && !same) ? kTfLiteError : kTfLiteOk;
}

TfLiteStatus FakeKernelContext::addTensors(TfLiteContext* context, int count, int* firstNewIndex) {
  FakeKernelContext* host = self(context);
  // The first new index is the old size: with 2 tensors present, adding 1 reports index 2.
  if (firstNewIndex != nullptr) *firstNewIndex = static_cast<int>(host->tensors.size());
  for (int i = 0; i < count; ++i) {
    // Zero-initialised, so the allocation type is kTfLiteMemNone, which is what provideScratch
    // looks for.
    TfLiteTensor tensor{};
    tensor.buffer_handle = -1;
    host->tensors.push_back(tensor);
  }
  // Re-pointed after every add, because push_back may have moved the storage.
  context->tensors = host->tensors.data();
  context->tensors_size = host->tensors.size();
  return kTfLiteOk;
}

TfLiteExternalContext* FakeKernelContext::getExternalContext(TfLiteContext* context, TfLiteExternalContextType type) {
  // Only the CPU backend context is served; any other type gets null.
  return type == kTfLiteCpuBackendContext ? &self(context)->cpuBackendContext : nullptr;
}

}  // namespace ume::test

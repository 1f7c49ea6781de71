/*
 * Hosts one TfLite kernel record outside an interpreter: the context's callbacks are static
 * functions that find the host again through impl_, and tensors live in one vector that the
 * context is repointed at whenever it grows. The expected order is construction, add and quantize
 * for each operand, wire (which runs the record's init), then prepare and invoke; the destructor
 * runs the record's free only if wire ran. Temporaries that the record resizes get aligned memory
 * owned by the host. The file also fills deterministic inputs from seeded generators.
 */
#include "bench/support/KernelHost.hpp"

#include <cstdlib>
#include <cstring>

namespace ume::bench {

namespace {

// Any type not listed, float32 and int32 among them, counts as 4 bytes.
size_t elementSize(TfLiteType type) {
  switch (type) {
    case kTfLiteUInt8:
    case kTfLiteInt8:
    case kTfLiteBool: return 1;
    case kTfLiteInt16: return 2;
    case kTfLiteInt64: return 8;
    default: return 4;
  }
}

// Null or empty dims give the size of one element, e.g. int16 with dims {2, 3} gives 2 * 2 * 3 =
// 12 bytes.
size_t byteCount(TfLiteType type, const TfLiteIntArray* dims) {
  size_t bytes = elementSize(type);
  for (int i = 0; dims != nullptr && i < dims->size; ++i) bytes *= static_cast<size_t>(dims->data[i]);
  return bytes;
}

TfLiteIntArray* makeArray(const std::vector<int>& values) {
  TfLiteIntArray* array = TfLiteIntArrayCreate(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) array->data[i] = values[i];
  return array;
}

}  // namespace

KernelHost::KernelHost(const TfLiteRegistration* record) : kernel(record) {
  // Room for the operands and a few temporaries without moving them.
  m_tensors.reserve(16);
  // Lets the static callbacks recover this host through self.
  context.impl_ = this;
  context.ReportError = reportError;
  context.AddTensors = addTensors;
  context.ResizeTensor = resizeTensor;
  context.GetExternalContext = externalContext;
  context.recommended_num_threads = 4;
}

KernelHost::~KernelHost() {
  // Frees with the user_data that init returned, and only once wire has run init.
  if (m_initialized && kernel->free != nullptr) kernel->free(&context, node.user_data);
  // Dims of every tensor, temporaries included, are freed here; the caller's data is not.
  for (TfLiteTensor& t : m_tensors) TfLiteIntArrayFree(t.dims);
  for (TfLiteAffineQuantization* q : m_quantizations) {
    TfLiteFloatArrayFree(q->scale);
    TfLiteIntArrayFree(q->zero_point);
    delete q;
  }
  // Also frees blocks that a temporary outgrew, which are kept here until destruction.
  for (void* p : m_allocations) std::free(p);
  TfLiteIntArrayFree(node.inputs);
  TfLiteIntArrayFree(node.outputs);
  TfLiteIntArrayFree(node.temporaries);
}

int KernelHost::add(TfLiteType type, const std::vector<int>& dims, void* data) {
  int index = 0;
  (void)addTensors(&context, 1, &index);
  TfLiteTensor& t = tensor(index);
  t.type = type;
  t.dims = makeArray(dims);
  t.data.data = data;
  t.bytes = byteCount(type, t.dims);
  // Marks a caller's tensor, so that resizeTensor only confirms its shape.
  t.allocation_type = kTfLiteMmapRo;
  return index;
}

void KernelHost::quantize(int index, float scale, int32_t zeroPoint) {
  auto* q = new TfLiteAffineQuantization{};
  q->scale = TfLiteFloatArrayCreate(1);
  q->scale->data[0] = scale;
  q->zero_point = TfLiteIntArrayCreate(1);
  q->zero_point->data[0] = zeroPoint;
  m_quantizations.push_back(q);
  TfLiteTensor& t = tensor(index);
  // Sets both the single scale and zero point and the affine quantization that points to the
  // host-owned q.
  t.params = {scale, zeroPoint};
  t.quantization = {kTfLiteAffineQuantization, q};
}

void KernelHost::wire(const std::vector<int>& inputs, const std::vector<int>& outputs, void* builtinData) {
  node.inputs = makeArray(inputs);
  node.outputs = makeArray(outputs);
  node.temporaries = TfLiteIntArrayCreate(0);
  node.builtin_data = builtinData;
  // Init gets no buffer and length 0; user_data stays null when the record has no init.
  if (kernel->init != nullptr) node.user_data = kernel->init(&context, nullptr, 0);
  m_initialized = true;
}

TfLiteStatus KernelHost::addTensors(TfLiteContext* c, int count, int* first) {
  KernelHost* host = self(c);
  *first = static_cast<int>(host->m_tensors.size());
  // Past the 16 reserved slots, growth can move every tensor, invalidating pointers to them taken
  // earlier; context->tensors is therefore repointed below.
  host->m_tensors.resize(host->m_tensors.size() + static_cast<size_t>(count), TfLiteTensor{});
  c->tensors = host->m_tensors.data();
  c->tensors_size = host->m_tensors.size();
  return kTfLiteOk;
}

// The caller's tensors keep their shape; a temporary gets memory of the new
// size, 64-byte aligned (kept while it is large enough: some records resize
// a temporary at every invoke).
TfLiteStatus KernelHost::resizeTensor(TfLiteContext* c, TfLiteTensor* t, TfLiteIntArray* size) {
  // Every path takes ownership of `size`: it is either freed or kept as the new dims.
  if (t->allocation_type == kTfLiteMmapRo) {
    const bool same = TfLiteIntArrayEqual(t->dims, size) != 0;
    TfLiteIntArrayFree(size);
    return same ? kTfLiteOk : kTfLiteError;
  }
  KernelHost* host = self(c);
  // The index comes from the pointer's offset, so `t` must lie within this host's tensors.
  const size_t index = static_cast<size_t>(t - host->m_tensors.data());
  // Covers tensors added since the last resize, with 0 bytes of capacity for each.
  if (host->m_capacities.size() < host->m_tensors.size()) host->m_capacities.resize(host->m_tensors.size(), 0);
  const size_t bytes = byteCount(t->type, size);
  if (host->m_capacities[index] < bytes) {
    // aligned_alloc needs a size that is a multiple of the alignment, so e.g. 100 bytes rounds up
    // to 128; a size of 0 never allocates, since a capacity of 0 already covers it.
    void* data = std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    if (data == nullptr) {
      TfLiteIntArrayFree(size);
      return kTfLiteError;
    }
    // The outgrown block stays allocated and is only freed in the destructor.
    host->m_allocations.push_back(data);
    host->m_capacities[index] = bytes;
    t->data.data = data;
  }
  TfLiteIntArrayFree(t->dims);
  t->dims = size;
  t->bytes = bytes;
  return kTfLiteOk;
}

TfLiteExternalContext* KernelHost::externalContext(TfLiteContext* c, TfLiteExternalContextType type) {
  // Only the CPU backend context is offered; any other type gets null.
  return type == kTfLiteCpuBackendContext ? &self(c)->m_backendContext : nullptr;
}

std::vector<float> uniformFloats(size_t n, uint32_t seed, uint32_t levels, int offset, float divisor) {
  std::mt19937 rng(seed);
  std::vector<float> values(n);
  // With levels 1000, offset 0 and divisor 100, rng() % 1000 spans 0..999, giving 0.00..9.99.
  for (float& v : values) v = static_cast<float>(static_cast<int>(rng() % levels) + offset) / divisor;
  return values;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> values(n);
  for (uint8_t& v : values) v = static_cast<uint8_t>(rng());
  return values;
}

std::vector<uint8_t> imageBytes(size_t n, bool u8, uint32_t seed) {
  if (u8) return randomBytes(n, seed);
  // The result is 4n bytes, the floats' bytes in host order.
  const std::vector<float> values = uniformFloats(n, seed, 1000, 0, 100.0f);
  std::vector<uint8_t> bytes(n * sizeof(float));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

}  // namespace ume::bench

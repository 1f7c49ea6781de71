/*
 * Hosts one kernel written on the TfLite interface inside a CPU graph node. The adapter owns a
 * TfLiteContext, a TfLiteNode and a growable TfLiteTensor array, and the context's callbacks reach
 * the adapter again through context->impl_. addInput and addOutput append TfLite tensors that
 * carry a graph tensor's type, shape, buffer and affine quantization; setTensor and bindTensorData
 * later repoint those buffers. Resize requests for tensors with no allocation record scratch
 * tensors with the graph's kernel memory manager, and invoke borrows a pool block for each one
 * around the kernel call. freeKernel releases the dimension and quantization arrays, the kernel's
 * own state, and then the context and node.
 */
#include "CPU/src/TfliteAdapter.hpp"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/CpuTensor.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/Prefetch.hpp"
#include "CPU/src/QuantizationConventions.hpp"
#include "CPU/src/TensorDataTypes.hpp"
#include "common/Logger.hpp"

namespace ume::cpu {

namespace {

// This is only a starting capacity: addTensors can grow the array past it, and every grow moves
// every tensor.
constexpr size_t kReservedTensors = 16;

// Callbacks receive only the context, and the constructor sets impl_ to the owning adapter, so
// each of them forwards to that adapter.
TfliteAdapter* adapterOf(const TfLiteContext* context) { return static_cast<TfliteAdapter*>(context->impl_); }

TfLiteStatus resizeTensorCallback(TfLiteContext* context, TfLiteTensor* tensor, TfLiteIntArray* newSize) {
  return adapterOf(context)->resizeTensor(tensor, newSize);
}

TfLiteStatus addTensorsCallback(TfLiteContext* context, int count, int* firstNewIndex) {
  return adapterOf(context)->addTensors(count, firstNewIndex);
}

// Returns success and leaves the output pointers untouched, so a kernel that calls it gets no node
// or registration filled in.
TfLiteStatus getNodeAndRegistrationCallback(TfLiteContext*, int, TfLiteNode**, TfLiteRegistration**) {
  return kTfLiteOk;
}

TfLiteExternalContext* getExternalContextCallback(TfLiteContext* context, TfLiteExternalContextType type) {
  return adapterOf(context)->getExternalContext(type);
}

void setExternalContextCallback(TfLiteContext* context, TfLiteExternalContextType type,
                                TfLiteExternalContext* external) {
  adapterOf(context)->setExternalContext(type, external);
}

TfLiteIntArray* emptyIntArray() { return TfLiteIntArrayCreate(0); }

// Byte size of a shape; false when the type has no element size or a
// dimension is negative.
bool shapeBytes(TfLiteType type, const TfLiteIntArray* dims, size_t& bytes) {
  const uint32_t elementSize = tfLiteElementSize(type);
  if (elementSize == 0 || dims == nullptr) return false;
  size_t total = elementSize;
  for (int i = 0; i < dims->size; ++i) {
    if (dims->data[i] < 0) return false;
    total *= static_cast<size_t>(dims->data[i]);
  }
  bytes = total;
  return true;
}

// Only affine params are freed: both arrays and the struct that makeAffineQuantization allocated
// with the C allocators. The record is then reset to none, so a second call frees nothing.
void freeQuantization(TfLiteQuantization& quantization) {
  if (quantization.type == kTfLiteAffineQuantization && quantization.params != nullptr) {
    auto* affine = static_cast<TfLiteAffineQuantization*>(quantization.params);
    TfLiteFloatArrayFree(affine->scale);
    TfLiteIntArrayFree(affine->zero_point);
    std::free(affine);
  }
  quantization.type = kTfLiteNoQuantization;
  quantization.params = nullptr;
}

// The affine record of an operand's quantization, or null where it reads as
// none. Zero points are the negated offsets.
TfLiteAffineQuantization* makeAffineQuantization(const OperandQuantization& q) {
  if (q.isNone()) return nullptr;
  // The count is cast to int for the TfLite array creators, and a value that turns negative is
  // refused.
  const auto count = static_cast<int>(q.count());
  if (count < 0) return nullptr;
  auto* affine = static_cast<TfLiteAffineQuantization*>(std::calloc(1, sizeof(TfLiteAffineQuantization)));
  if (affine == nullptr) return nullptr;
  affine->scale = TfLiteFloatArrayCreate(count);
  affine->zero_point = TfLiteIntArrayCreate(count);
  if (affine->scale == nullptr || affine->zero_point == nullptr) {
    TfLiteFloatArrayFree(affine->scale);
    TfLiteIntArrayFree(affine->zero_point);
    std::free(affine);
    return nullptr;
  }
  // Per-tensor quantization reports dimension 0; per-axis quantization reports the operand's axis.
  affine->quantized_dimension = q.isPerAxis() ? q.axis : 0;
  for (int i = 0; i < count; ++i) {
    affine->scale->data[i] = q.scaleAt(static_cast<uint32_t>(i));
    affine->zero_point->data[i] = static_cast<int32_t>(zeroPointOfOffset(q.offsetAt(static_cast<uint32_t>(i))));
  }
  return affine;
}

void reportFailedCheck(const char* condition) { log::logCheckFailed(condition); }

}  // namespace

// Every callback a kernel may call is set here, after impl_, which each forwarding callback
// dereferences. The node starts with empty, non-null index arrays, which freeKernel frees.
TfliteAdapter::TfliteAdapter() : context(new TfLiteContext{}), node(new TfLiteNode{}) {
  tensors.reserve(kReservedTensors);
  context->impl_ = this;
  context->ResizeTensor = resizeTensorCallback;
  context->ReportError = reportError;
  context->AddTensors = addTensorsCallback;
  context->GetNodeAndRegistration = getNodeAndRegistrationCallback;
  context->recommended_num_threads = 4;
  context->GetExternalContext = getExternalContextCallback;
  context->SetExternalContext = setExternalContextCallback;
  node->inputs = emptyIntArray();
  node->outputs = emptyIntArray();
  node->temporaries = emptyIntArray();
}

TfliteAdapter::~TfliteAdapter() {
  if (context) freeKernel();
}

void TfliteAdapter::setNodeInfo(Ume_GraphHandle_t graph, std::string nodeName) {
  graphHandle = graph;
  name = std::move(nodeName);
}

TfLiteTensor* TfliteAdapter::getTensor(int index) {
  if (index < 0 || static_cast<size_t>(index) >= tensors.size()) return nullptr;
  return &tensors[static_cast<size_t>(index)];
}

// The type and shape are converted first, so an unsupported tensor returns 1 before the array
// grows. The new tensor is marked kTfLiteMmapRo, which sends later resize requests for it to
// resizeTensor's fixed-shape branch.
int TfliteAdapter::addTfLiteTensor(const std::shared_ptr<CpuTensor>& tensor, int& index) {
  TfLiteType type = kTfLiteNoType;
  if (toTfLiteType(tensor->getDataType(), type) != 0) return 1;
  TfLiteIntArray* dims = toTfLiteIntArray(tensor->getRank(), tensor->getDimensions());
  if (dims == nullptr) return 1;
  Ume_Tensor_t record{};
  record.version = UME_TENSOR_VERSION_1;
  tensor->getApiTensor(record);

  int newIndex = 0;
  // addTensors may reallocate the array, so the tensor is referenced only after this call.
  addTensors(1, &newIndex);
  TfLiteTensor& t = tensors[static_cast<size_t>(newIndex)];
  t.allocation_type = kTfLiteMmapRo;
  t.type = type;
  t.is_variable = true;
  t.quantization = {kTfLiteNoQuantization, nullptr};
  size_t bytes = 0;
  // A shape whose size cannot be computed leaves bytes at 0.
  shapeBytes(type, dims, bytes);
  t.bytes = bytes;
  t.dims = dims;
  // Quantization is copied only while the record still reads as version 1 after getApiTensor has
  // filled it.
  if (record.version == UME_TENSOR_VERSION_1) {
    if (TfLiteAffineQuantization* affine = makeAffineQuantization(cpuQuantization(record))) {
      t.quantization = {kTfLiteAffineQuantization, affine};
      // The single legacy scale and zero point take the first channel's values; a zero-count
      // record leaves them zeroed.
      if (affine->scale->size > 0) {
        t.params.scale = affine->scale->data[0];
        t.params.zero_point = affine->zero_point->data[0];
      }
    }
  }
  index = newIndex;
  return 0;
}

// An absent optional input, or a graph tensor of type NULL, is recorded with kTfLiteOptionalTensor
// and gets no TfLite tensor. Only a missing required input fails.
int TfliteAdapter::addInput(std::shared_ptr<CpuTensor> tensor, bool optional) {
  if (!tensor) {
    if (!optional) return 1;
    inputs.push_back({nullptr, kTfLiteOptionalTensor});
    return 0;
  }
  if (tensor->getType() == UME_TENSOR_TYPE_NULL) {
    inputs.push_back({std::move(tensor), kTfLiteOptionalTensor});
    return 0;
  }
  int index = 0;
  if (addTfLiteTensor(tensor, index) != 0) return 1;
  // The TfLite tensor points straight at the graph tensor's buffer, and no data is copied.
  tensors[static_cast<size_t>(index)].data.data = tensor->getData();
  inputs.push_back({std::move(tensor), index});
  return 0;
}

// Outputs the kernel does not write go to memoryOutputs with index 0 and no TfLite tensor, while a
// missing optional output is not recorded at all.
int TfliteAdapter::addOutput(std::shared_ptr<CpuTensor> tensor, bool kernelOutput, bool optional) {
  if (!tensor) return optional ? 0 : 1;
  if (!kernelOutput) {
    memoryOutputs.push_back({std::move(tensor), 0});
    return 0;
  }
  int index = 0;
  if (addTfLiteTensor(tensor, index) != 0) return 1;
  tensors[static_cast<size_t>(index)].data.data = tensor->getData();
  outputs.push_back({std::move(tensor), index});
  return 0;
}

// Repoints an existing slot at another graph tensor. The dims are replaced only when both the type
// and the shape convert, but the data pointer is updated either way. An unknown index, a null
// tensor or a NULL-type tensor is ignored, and 0 is still returned.
int TfliteAdapter::setTensor(const std::shared_ptr<CpuTensor>& tensor, int index) {
  TfLiteTensor* t = getTensor(index);
  if (t == nullptr || !tensor || tensor->getType() == UME_TENSOR_TYPE_NULL) return 0;
  TfLiteType type = kTfLiteNoType;
  if (toTfLiteType(tensor->getDataType(), type) == 0) {
    if (TfLiteIntArray* dims = toTfLiteIntArray(tensor->getRank(), tensor->getDimensions())) {
      TfLiteIntArrayFree(t->dims);
      t->dims = dims;
    }
  }
  t->data.data = tensor->getData();
  return 0;
}

// Records the address ranges the arrays have now. A later addTensors or binding can reallocate a
// vector, after which the list no longer describes it.
void TfliteAdapter::listRunState(std::vector<MemoryRegion>& regions) const {
  regions.push_back({tensors.data(), tensors.size() * sizeof(TfLiteTensor)});
  regions.push_back({inputs.data(), inputs.size() * sizeof(TensorBinding)});
  regions.push_back({outputs.data(), outputs.size() * sizeof(TensorBinding)});
  if (node) regions.push_back({node.get(), sizeof(TfLiteNode)});
  if (context) regions.push_back({context.get(), sizeof(TfLiteContext)});
}

// Refreshes every bound TfLite tensor's data pointer from its graph tensor, so a run sees the
// graph tensors' current buffers.
int TfliteAdapter::bindTensorData() {
  for (const auto* list : {&inputs, &outputs}) {
    for (size_t i = 0; i < list->size(); ++i) {
      const TensorBinding& binding = (*list)[i];
      // A node of many inputs walks tensors far apart: the ones a few
      // places on are fetched while this one binds.
      if (i + kBindAhead < list->size()) prefetchForRead((*list)[i + kBindAhead].tensor.get());
      // Optional bindings have no TfLite tensor to update, and memoryOutputs are not walked here.
      if (!binding.tensor || binding.tensor->getType() == UME_TENSOR_TYPE_NULL) continue;
      if (TfLiteTensor* t = getTensor(binding.index)) t->data.data = binding.tensor->getData();
    }
  }
  return 0;
}

std::vector<int32_t> TfliteAdapter::getTensorIndices(const std::vector<TensorBinding>& bindings) {
  std::vector<int32_t> indices;
  indices.reserve(bindings.size());
  for (const TensorBinding& binding : bindings) indices.push_back(binding.index);
  return indices;
}

// firstNewIndex receives the old size. The context's pointer and size are republished on every
// call, even with count 0, because kernels reach tensors through context->tensors and insert may
// have moved the array.
TfLiteStatus TfliteAdapter::addTensors(int count, int* firstNewIndex) {
  if (firstNewIndex != nullptr) *firstNewIndex = static_cast<int>(tensors.size());
  if (count > 0) {
    TfLiteTensor blank{};
    blank.buffer_handle = -1;
    tensors.insert(tensors.end(), static_cast<size_t>(count), blank);
  }
  context->tensors = tensors.data();
  context->tensors_size = tensors.size();
  return kTfLiteOk;
}

// Takes ownership of newSize on every path: it is either stored as the tensor's dims or freed, so
// the caller must not free it.
TfLiteStatus TfliteAdapter::resizeTensor(TfLiteTensor* tensor, TfLiteIntArray* newSize) {
  if (tensor == nullptr || newSize == nullptr) {
    TfLiteIntArrayFree(newSize);
    return kTfLiteError;
  }
  switch (tensor->allocation_type) {
    case kTfLiteMemNone: {
      size_t bytes = 0;
      if (!shapeBytes(tensor->type, newSize, bytes)) {
        TfLiteIntArrayFree(newSize);
        return kTfLiteError;
      }
      // The tensor's position in this adapter's array becomes the scratch index that invoke uses.
      const ptrdiff_t position = tensor - tensors.data();
      if (position < 0 || static_cast<size_t>(position) >= tensors.size()) {
        // Scratch memory is handed to tensors of this kernel's own array.
        TfLiteIntArrayFree(newSize);
        reportFailedCheck("scratchTensor");
        return kTfLiteError;
      }
      std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle);
      if (!graph) {
        TfLiteIntArrayFree(newSize);
        reportFailedCheck("umeGraph");
        return kTfLiteError;
      }
      if (!graph->m_kernelMemMgr) {
        TfLiteIntArrayFree(newSize);
        reportFailedCheck("kernelMemMgr");
        return kTfLiteError;
      }
      // Only the size requirement is registered here, under this node's name, and the tensor's
      // data is left as it is.
      graph->m_kernelMemMgr->addKernelRequirement(name, bytes);
      TfLiteIntArrayFree(tensor->dims);
      tensor->dims = newSize;
      const int index = static_cast<int>(position);
      bool known = false;
      // A tensor that is resized again is listed only once, so invoke takes one block for it per
      // run.
      for (int scratch : scratchTensors) known = known || scratch == index;
      if (!known) scratchTensors.push_back(index);
      return kTfLiteOk;
    }
    case kTfLiteArenaRw:
    case kTfLiteArenaRwPersistent:
    // Arena and dynamic tensors get heap memory owned by the adapter. Example: a first request for
    // 64 bytes mallocs 64; a request for 32 keeps that buffer and sets bytes to 32; a later
    // request for 48 reallocs, because 32 < 48. String tensors keep their data and take only the
    // new dims.
    case kTfLiteDynamic: {
      if (tensor->type != kTfLiteString) {
        size_t bytes = 0;
        if (!shapeBytes(tensor->type, newSize, bytes)) {
          TfLiteIntArrayFree(newSize);
          return kTfLiteError;
        }
        if (tensor->data.data == nullptr && tensor->bytes == 0) {
          tensor->data.data = std::malloc(bytes);
        } else if (tensor->bytes < bytes) {
          void* grown = std::realloc(tensor->data.data, bytes);
          if (grown == nullptr) {
            TfLiteIntArrayFree(newSize);
            return kTfLiteError;
          }
          tensor->data.data = grown;
        }
        tensor->bytes = bytes;
      }
      TfLiteIntArrayFree(tensor->dims);
      tensor->dims = newSize;
      return kTfLiteOk;
    }
    default: {
      // Tensors bound to graph tensors have a fixed shape: a request is
      // granted only when it names that shape again.
      size_t newBytes = 0;
      size_t oldBytes = 0;
      if (!shapeBytes(tensor->type, newSize, newBytes)) newBytes = 0;
      if (!shapeBytes(tensor->type, tensor->dims, oldBytes)) oldBytes = 0;
      // Example: dims {1, 4} asked for as {1, 4} is granted, and {2, 3, 1} asked for as {2, 3}
      // passes as a matching prefix of equal size. {4, 1} has the same byte count but differs per
      // dimension, so it is refused. The new dims are stored even on refusal.
      bool granted = tensor->dims != nullptr && newBytes == oldBytes && newSize->size <= tensor->dims->size;
      for (int i = 0; granted && i < newSize->size; ++i) granted = newSize->data[i] == tensor->dims->data[i];
      TfLiteIntArrayFree(tensor->dims);
      tensor->dims = newSize;
      if (granted) return kTfLiteOk;
      reportFailedCheck("status == kTfLiteOk");
      return kTfLiteError;
    }
  }
}

// Type values at or past kTfLiteMaxExternalContexts get null. The context itself is kept on the
// graph, found through CpuGraph::forRun as invoke finds it, so kernels of one graph share it.
TfLiteExternalContext* TfliteAdapter::getExternalContext(TfLiteExternalContextType type) const {
  if (static_cast<unsigned>(type) >= static_cast<unsigned>(kTfLiteMaxExternalContexts)) return nullptr;
  std::shared_ptr<CpuGraph> held;
  CpuGraph* graph = CpuGraph::forRun(graphHandle, held);
  return graph != nullptr ? graph->m_externalContext.get(type) : nullptr;
}

void TfliteAdapter::setExternalContext(TfLiteExternalContextType type, TfLiteExternalContext* external) {
  if (static_cast<unsigned>(type) >= static_cast<unsigned>(kTfLiteMaxExternalContexts)) return;
  // An unknown graph handle makes this a silent no-op.
  if (std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle)) graph->m_externalContext.set(type, external);
}

// Multiplies the element size by each of the count dims. A null bytes pointer is reported through
// the context's ReportError, while a type with no element size fails without a report.
TfLiteStatus TfliteAdapter::bytesRequired(TfLiteType type, const int* dims, size_t count, size_t* bytes) {
  if (bytes == nullptr) {
    context->ReportError(context.get(), "%s:%d %s was not true.", "TfliteAdapter", __LINE__, "bytes != nullptr");
    return kTfLiteError;
  }
  const uint32_t elementSize = tfLiteElementSize(type);
  if (elementSize == 0) return kTfLiteError;
  size_t total = elementSize;
  for (size_t i = 0; i < count; ++i) total *= static_cast<size_t>(dims[i]);
  *bytes = total;
  return kTfLiteOk;
}

// Messages go to logger 0 at error level and are formatted only when that logger admits errors.
// The context argument is not read, which lets invoke call this with its own context.
void TfliteAdapter::reportError(TfLiteContext* /*context*/, const char* format, ...) {
  std::shared_ptr<log::Logger> logger = log::lookupLogger(0);
  if (!logger || !logger->admits(UME_LOG_LEVEL_ERROR)) return;
  va_list args;
  va_start(args, format);
  logger->logVa(UME_LOG_LEVEL_ERROR, format, args);
  va_end(args);
}

namespace {

// True when the node has outputs and none of them holds an element: there
// is nothing to compute, and a kernel handed an empty shape could still walk
// (and write) a collapsed one.
bool outputsAreEmpty(const TfLiteNode& node, const std::vector<TfLiteTensor>& tensors) {
  // A node with no outputs, an output index outside the array, or an output with null dims all
  // count as not empty, so the kernel still runs.
  if (node.outputs == nullptr || node.outputs->size == 0) return false;
  for (int k = 0; k < node.outputs->size; ++k) {
    const int index = node.outputs->data[k];
    if (index < 0 || static_cast<size_t>(index) >= tensors.size()) return false;
    const TfLiteIntArray* dims = tensors[static_cast<size_t>(index)].dims;
    if (dims == nullptr) return false;
    bool empty = false;
    // An output is empty only when some dimension is 0; a rank-0 output has no dimensions and so
    // counts as not empty.
    for (int d = 0; d < dims->size; ++d) empty = empty || dims->data[d] == 0;
    if (!empty) return false;
  }
  return true;
}

}  // namespace

int TfliteAdapter::invoke() {
  // An op whose outputs are all empty runs and touches no memory.
  if (node && outputsAreEmpty(*node, tensors)) return kTfLiteOk;
  std::shared_ptr<CpuGraph> held;
  CpuGraph* graph = CpuGraph::forRun(graphHandle, held);
  if (graph == nullptr) {
    reportFailedCheck("umeGraph");
    return kTfLiteError;
  }
  // A local shared_ptr keeps the pool alive across the kernel call.
  std::shared_ptr<NativeMemoryManager> pool = graph->m_kernelMemMgr;
  if (!pool) {
    reportFailedCheck("kernelMemMgr");
    return kTfLiteError;
  }
  // Each scratch tensor takes a block of its recorded byte size for this run, and its data pointer
  // still points at that block after the run.
  for (int index : scratchTensors) {
    TfLiteTensor& scratch = tensors[static_cast<size_t>(index)];
    if (!pool->hasFreeBlocks()) return kTfLiteError;
    std::shared_ptr<MemoryBlock> block = pool->acquireBlock(scratch.bytes);
    if (!block) return kTfLiteError;
    scratch.data.data = block->data;
  }
  TfLiteStatus status = kTfLiteError;
  // A kernel that throws (a parallel region that failed, an allocation
  // refused) has failed: its scratch blocks still go back.
  try {
    // A registration without invoke leaves the status as an error.
    if (registration != nullptr && registration->invoke != nullptr) {
      status = registration->invoke(context.get(), node.get());
    }
  } catch (const std::exception& e) {
    reportError(context.get(), "Kernel invoke failed: %s", e.what());
    status = kTfLiteError;
  } catch (...) {
    reportError(context.get(), "Kernel invoke failed");
    status = kTfLiteError;
  }
  // Every scratch tensor's block goes back to the pool, whatever the kernel returned.
  for (int index : scratchTensors) {
    TfLiteTensor& scratch = tensors[static_cast<size_t>(index)];
    pool->returnBlock(scratch.data.data, scratch.bytes);
  }
  return status;
}

// dims is nulled so that freeKernel's final sweep over all tensors does not free the same array
// twice; freeQuantization resets its record the same way.
void TfliteAdapter::releaseTensorArrays(TfLiteTensor& tensor) {
  TfLiteIntArrayFree(tensor.dims);
  tensor.dims = nullptr;
  freeQuantization(tensor.quantization);
}

// The order matters: the arrays of bound tensors and temporaries are freed first, then every
// remaining tensor, then the node's index arrays, then the kernel's own free. A second call
// returns at once, because context is reset at the end.
void TfliteAdapter::freeKernel() {
  if (!context) return;
  for (const auto* list : {&inputs, &outputs}) {
    for (const TensorBinding& binding : *list) {
      if (TfLiteTensor* t = getTensor(binding.index)) releaseTensorArrays(*t);
    }
  }
  if (node->temporaries != nullptr) {
    for (int i = 0; i < node->temporaries->size; ++i) {
      TfLiteTensor* t = getTensor(node->temporaries->data[i]);
      if (t == nullptr) continue;
      // Scratch data belongs to the graph's kernel pool.
      if (t->data.data != nullptr && t->allocation_type != kTfLiteMemNone) std::free(t->data.data);
      t->data.data = nullptr;
      releaseTensorArrays(*t);
    }
  }
  // Tensors the kernel added and sized without listing them as temporaries
  // still hold dimension arrays the adapter took over.
  for (TfLiteTensor& t : tensors) releaseTensorArrays(t);
  TfLiteIntArrayFree(node->inputs);
  TfLiteIntArrayFree(node->outputs);
  TfLiteIntArrayFree(node->temporaries);
  node->inputs = node->outputs = node->temporaries = nullptr;
  // The kernel's free runs while the context still exists, since it is passed that context along
  // with node->user_data.
  if (registration != nullptr && registration->free != nullptr) registration->free(context.get(), node->user_data);
  context.reset();
  node.reset();
  // With context now null, the destructor does not run freeKernel again.
  tensors.clear();
}

}  // namespace ume::cpu

/*
 * Turns one API tensor record into the backend's own copy and manages the memory its data lives
 * in. Initialisation validates the record, then copies the name, quantization arrays and
 * dimensions into blocks from the tensor's allocator, works out the byte size and, for a STATIC
 * tensor, copies its data. The data pointer is then in one of three states: owned (allocated here
 * for STATIC data or input copies, and freed here), borrowed from the application, or a block of
 * the graph's memory pool, taken by acquireMemory or holdBlock and handed back by the last
 * consumer's releaseConsumer. freeData undoes all of it, and the destructor calls it. The owner
 * links are used only to pick the handle that log lines go to.
 */
#include "CPU/src/CpuTensor.hpp"

#include <algorithm>
#include <cstring>

#include "CPU/src/ApiLog.hpp"
#include "CPU/src/CpuContext.hpp"
#include "CPU/src/CpuGraph.hpp"
#include "CPU/src/CpuRegistries.hpp"
#include "CPU/src/NativeMemoryManager.hpp"
#include "CPU/src/TensorDataTypes.hpp"
#include "common/HandleRegistry.hpp"
#include "common/Logger.hpp"
#include "common/QuantizationRecords.hpp"
#include "common/RecordFields.hpp"
#include "common/TensorRecord.hpp"

namespace ume::cpu {

namespace {

// Returns null for a zero count, so a scalar keeps null dimensions. A null source still yields a
// copy, zero-filled by the allocator.
uint32_t* copyUint32s(DataAllocator& allocator, const uint32_t* source, uint64_t count) {
  if (count == 0) return nullptr;
  auto* copy = static_cast<uint32_t*>(allocator.allocate(count * sizeof(uint32_t)));
  if (copy != nullptr && source != nullptr) std::memcpy(copy, source, count * sizeof(uint32_t));
  return copy;
}

}  // namespace

CpuTensor::CpuTensor() = default;

CpuTensor::~CpuTensor() {
  // A tensor whose initialisation failed, or that was never released with
  // its owner, still owns its copies; give them back.
  freeData();
}

uint64_t CpuTensor::logHandle() const {
  // A context tensor logs under its context's handle, and a graph tensor under its graph's
  // context. It logs under 0 once the graph is gone.
  if (m_ownerKind == static_cast<int32_t>(Mode::Context)) return getOwnerHandle(m_ownerContext.lock());
  const std::shared_ptr<CpuGraph> graph = m_ownerGraph.lock();
  return graph ? getOwnerHandle(graph->getContext()) : 0;
}

Ume_ErrorHandle_t CpuTensor::initContextTensor(Ume_Tensor_t& record, std::shared_ptr<CpuContext> context) {
  // The owner is stored before initFromApi runs, so the lines that validation logs already reach
  // the owner's handle.
  m_ownerKind = static_cast<int32_t>(Mode::Context);
  m_ownerContext = std::move(context);
  return api::logIfFailed(initFromApi(record, Mode::Context), "status == UME_SUCCESS");
}

Ume_ErrorHandle_t CpuTensor::initGraphTensor(Ume_Tensor_t& record, std::shared_ptr<CpuGraph> graph) {
  m_ownerKind = static_cast<int32_t>(Mode::Graph);
  m_ownerGraph = std::move(graph);
  return api::logIfFailed(initFromApi(record, Mode::Graph), "status == UME_SUCCESS");
}

// The record is taken by value, so nothing in it changes here. The first failed check decides both
// the returned status and the single line logged.
Ume_ErrorHandle_t CpuTensor::validate(Ume_Tensor_t record, Mode mode) {
  const uint32_t id = recordId(record);
  const uint64_t handle = logHandle();
  auto refuse = [&](Ume_ErrorHandle_t status, const char* fmt) {
    log::logMessage(handle, UME_LOG_LEVEL_ERROR, fmt, id);
    return status;
  };
  // Every enum field is checked as a word before any is read as its enum.
  if (const char* field = unknownTensorField(record)) {
    log::logMessage(handle, UME_LOG_LEVEL_ERROR, "Tensor with ID: %u is misconfigured: undefined %s", id, field);
    return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  }
  const Ume_TensorV1_t& t = record.v1;
  // Only a NULL-type tensor may leave memType undefined.
  if (!isTensorV1(record) || (t.memType == UME_TENSORMEMTYPE_UNDEFINED && t.type != UME_TENSOR_TYPE_NULL)) {
    return refuse(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM, "Tensor with ID: %u is misconfigured: invalid memType");
  }
  // STRING data is refused in every mode, and an undefined data type is refused unless the tensor
  // is NULL-type.
  if ((t.dataType == UME_DATATYPE_UNDEFINED && t.type != UME_TENSOR_TYPE_NULL) || t.dataType == UME_DATATYPE_STRING) {
    return refuse(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM, "Tensor with ID: %u is misconfigured: invalid dataType");
  }
  if (mode == Mode::Context && t.type == UME_TENSOR_TYPE_NATIVE) {
    return refuse(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
                  "Tensor with ID: %u is misconfigured: context tensor cannot be of type UME_TENSOR_TYPE_NATIVE");
  }
  if (mode == Mode::Graph && t.type == UME_TENSOR_TYPE_APP_READWRITE) {
    return refuse(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
                  "Tensor with ID: %u is misconfigured, Graph tensor cannot be of type UME_TENSOR_TYPE_APP_READWRITE");
  }
  // Only STATIC tensors may carry a memory handle at creation. Other types get their data bound at
  // run time.
  if (t.type != UME_TENSOR_TYPE_STATIC) {
    if (t.memHandle != nullptr) {
      return refuse(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
                    "Tensor with ID: %u is misconfigured: Non-static tensors cannot have a valid buffer");
    }
  } else {
    if (t.memType == UME_TENSORMEMTYPE_RAW && t.clientBuf.data == nullptr) {
      return refuse(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM,
                    "Tensor with ID: %u is misconfigured: invalid clientBuf.data");
    }
    if (t.memType == UME_TENSORMEMTYPE_MEMHANDLE && t.memHandle == nullptr) {
      return refuse(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM, "Tensor with ID: %u is misconfigured: invalid memHandle");
    }
    // Static data is copied from a raw buffer; no memory handle is ever
    // registered with this backend, so no other memType can supply data.
    if (t.memType != UME_TENSORMEMTYPE_RAW) {
      return refuse(UME_TENSOR_ERROR_UNSUPPORTED_TENSOR_PARAM,
                    "Tensor with ID: %u is misconfigured: static data must be a raw buffer");
    }
  }
  if (t.name == nullptr) {
    return refuse(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM, "Tensor with ID: %u is misconfigured: invalid name");
  }
  // A rank-0 scalar may come with null dimensions.
  if (t.rank != 0 && t.dimensions == nullptr) {
    return refuse(UME_TENSOR_ERROR_INVALID_TENSOR_PARAM, "Tensor with ID: %u is misconfigured: NULL dimensions");
  }
  if (const char* problem = perAxisProblem(t)) {
    log::logMessage(handle, UME_LOG_LEVEL_ERROR, "Tensor with ID: %u is misconfigured: %s", id, problem);
    return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  }
  return UME_SUCCESS;
}

// When a step fails, what is already allocated stays with the tensor and is freed by freeData or
// the destructor.
Ume_ErrorHandle_t CpuTensor::initFromApi(Ume_Tensor_t& record, Mode mode) {
  UME_API_ENSURE_STATUS(validate(record, mode), "status == UME_SUCCESS");
  const Ume_TensorV1_t& source = record.v1;

  // The name is copied with its terminator, so the tensor's name stays valid after the caller's
  // string is gone.
  const size_t nameLength = std::strlen(source.name);
  auto* name = static_cast<char*>(m_allocator.allocate(nameLength + 1));
  if (name == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
  std::memcpy(name, source.name, nameLength + 1);
  m_tensor.name = name;

  // The id is written back into the caller's record, which is how the application learns it.
  m_tensor.id = nextCounterValue(name, nameLength);
  record.v1.id = m_tensor.id;

  // Quantization: the fixed words always, per-axis arrays as own copies.
  const Ume_QuantizeParams_t& q = source.quantizeParams;
  Ume_QuantizeParams_t& own = m_tensor.quantizeParams;
  own = q;  // the union's words; per-axis pointers are replaced below
  // A failed copy returns an allocation error. The per-axis arrays already copied are left for
  // freeQuantizeArrays.
  if (!copyPerAxisArrays(own, q, [this](size_t bytes) { return m_allocator.allocate(bytes); })) {
    return UME_COMMON_ERROR_MEM_ALLOC;
  }

  m_tensor.type = source.type;
  m_tensor.dataFormat = source.dataFormat;
  m_tensor.dataType = source.dataType;
  m_tensor.rank = source.rank;
  // The copy failing while the rank is non-zero is the one case treated as out of memory.
  m_tensor.dimensions = copyUint32s(m_allocator, source.dimensions, source.rank);
  if (source.rank != 0 && m_tensor.dimensions == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
  m_elementCount = countElements();
  // The tensor's own copy is always a raw buffer, whatever memType the caller gave.
  m_tensor.memType = UME_TENSORMEMTYPE_RAW;

  // A NULL-type tensor keeps a byte size of 0 and gets no data.
  if (source.type != UME_TENSOR_TYPE_NULL) {
    const Ume_ErrorHandle_t sized = getTensorByteSize(&record, m_byteSize);
    if (sized != UME_SUCCESS) {
      m_byteSize = 0;
      return sized;
    }
  }

  if (source.type == UME_TENSOR_TYPE_STATIC) {
    // The buffer must hold the whole tensor before anything is read from it.
    if (source.clientBuf.dataSize < m_byteSize) {
      log::logMessage(logHandle(), UME_LOG_LEVEL_ERROR,
                      "Tensor with ID: %u is misconfigured: clientBuf.dataSize %u is smaller than %llu bytes",
                      m_tensor.id, source.clientBuf.dataSize, static_cast<unsigned long long>(m_byteSize));
      return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
    }
    // The tensor owns this copy, so later input copies may write into it. The caller's buffer is
    // never kept.
    m_data = m_allocator.allocate(m_byteSize);
    m_memoryBlock = nullptr;
    if (m_data == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
    m_ownsData = true;
    if (source.clientBuf.data != nullptr) {
      std::memcpy(m_data, source.clientBuf.data, m_byteSize);
    } else {
      log::logMessage(logHandle(), UME_LOG_LEVEL_ERROR, "Failed to setData for: %u", m_tensor.id);
    }
    m_tensor.clientBuf.data = m_data;
  }
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuTensor::getApiTensor(Ume_Tensor_t& record) {
  // Only a version-1 record is filled. The tensor's own clientBuf is refreshed from m_data either
  // way.
  const bool v1 = record.version == UME_TENSOR_VERSION_1;
  if (v1) {
    Ume_TensorV1_t& out = record.v1;
    out.id = m_tensor.id;
    out.name = m_tensor.name;
    out.type = m_tensor.type;
    out.dataFormat = m_tensor.dataFormat;
    out.dataType = m_tensor.dataType;
    out.rank = m_tensor.rank;
    out.quantizeParams = m_tensor.quantizeParams;
    // Once setValidRows has run, callers see the valid first dimension and not the configured one.
    out.dimensions = m_validDimensions != nullptr ? m_validDimensions : m_tensor.dimensions;
    out.memType = m_tensor.memType;
  }
  m_tensor.clientBuf.data = m_data;
  // The byte size is reported in the record's 32-bit dataSize field.
  m_tensor.clientBuf.dataSize = static_cast<uint32_t>(m_byteSize);
  if (v1) record.v1.clientBuf = m_tensor.clientBuf;
  return UME_SUCCESS;
}

// The source must hold at least getByteSize bytes; exactly that many are copied.
Ume_ErrorHandle_t CpuTensor::copyDataIn(const void* source) {
  const uint64_t handle = logHandle();
  if (source == nullptr) {
    log::logMessage(handle, UME_LOG_LEVEL_ERROR, "Data cannot be NULL for tensor: %u", m_tensor.id);
    return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  }
  log::logMessage(handle, UME_LOG_LEVEL_DEBUG, "Setting data pointer for tensor ID: %u", m_tensor.id);
  if (m_data == nullptr || !m_ownsData) {
    // A pointer borrowed for an earlier output binding is not ours to fill.
    void* copy = m_allocator.allocate(m_byteSize + kInputSlackBytes);
    if (copy == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
    m_data = copy;
    m_memoryBlock = nullptr;
    m_ownsData = true;
  }
  std::memcpy(m_data, source, m_byteSize);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuTensor::setDataPointer(void* pointer) {
  if (pointer == nullptr) {
    log::logMessage(logHandle(), UME_LOG_LEVEL_ERROR, "Data cannot be NULL for tensor: %u", m_tensor.id);
    return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  }
  // Every execute binds every application tensor: the owner chain is only
  // walked when a logger could take the line.
  if (log::anyLoggerMayAdmit(UME_LOG_LEVEL_DEBUG)) {
    log::logMessage(logHandle(), UME_LOG_LEVEL_DEBUG, "Setting data pointer for tensor ID: %u", m_tensor.id);
  }
  // An earlier owned copy is freed before the application's pointer is borrowed. The application's
  // buffer itself is never freed here.
  if (m_ownsData) m_allocator.deallocate(m_data);
  m_ownsData = false;
  m_data = pointer;
  m_memoryBlock = nullptr;
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuTensor::readInPlace(const void* source) {
  // Borrowed like an output buffer; the nodes that may read an input in
  // place only read it (the graph decides which at finalize).
  return setDataPointer(const_cast<void*>(source));
}

// A buffer is allocated only when the tensor has none. Otherwise the current buffer is overwritten
// with getByteSize bytes.
Ume_ErrorHandle_t CpuTensor::setData(const void* source) {
  if (source == nullptr) {
    log::logMessage(logHandle(), UME_LOG_LEVEL_ERROR, "Failed to setData for: %u", m_tensor.id);
    return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  }
  if (m_data == nullptr) {
    m_data = m_allocator.allocate(m_byteSize);
    m_memoryBlock = nullptr;
    if (m_data == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
    m_ownsData = true;
  }
  std::memcpy(m_data, source, m_byteSize);
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuTensor::acquireMemory(Ume_GraphHandle_t graphHandle) {
  // A tensor that already has data, whether owned, borrowed or a pool block, is left as it is.
  if (m_data != nullptr) return UME_SUCCESS;
  // Runs for every NATIVE output of every execute: the owner chain is only
  // walked when a logger could take the line.
  if (log::anyLoggerMayAdmit(UME_LOG_LEVEL_DEBUG)) {
    log::logMessage(logHandle(), UME_LOG_LEVEL_DEBUG, "Acquiring memory for tensor: %u", m_tensor.id);
  }
  std::shared_ptr<CpuGraph> held;
  // held keeps the graph alive until this call returns.
  CpuGraph* graph = CpuGraph::forRun(graphHandle, held);
  if (graph == nullptr) {
    // The line's format is fixed as "%u": it shows the handle's low 32 bits.
    log::logMessage(logHandle(), UME_LOG_LEVEL_ERROR, "Invalid graph handle: %u", static_cast<uint32_t>(graphHandle));
    return UME_GRAPH_ERROR_INVALID_HANDLE;
  }
  if (!graph->m_tensorMemMgr) {
    log::logMessage(logHandle(), UME_LOG_LEVEL_ERROR, "Invalid memory manager");
    return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  }
  // The pool supplies a block of at least getByteSize bytes. The tensor keeps the block so that
  // releaseConsumer can return it whole.
  MemoryBlock* block = graph->m_tensorMemMgr->takeBlock(m_byteSize);
  if (block == nullptr || block->data == nullptr) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
  m_memoryBlock = block;
  m_data = block->data;
  return UME_SUCCESS;
}

void CpuTensor::releaseConsumer(Ume_GraphHandle_t graphHandle) {
  // The counter is decremented before it is read, and only the call that takes it from 1 to 0 goes
  // on. With a count of 3, the third call frees the memory. Memory is only given back for NATIVE
  // tensors.
  const int32_t before = m_consumerCount--;
  if (before != 1 || m_tensor.type != UME_TENSOR_TYPE_NATIVE) return;
  if (log::anyLoggerMayAdmit(UME_LOG_LEVEL_DEBUG)) {
    log::logMessage(logHandle(), UME_LOG_LEVEL_DEBUG, "Decrementing ref count for Native tensor: %u", m_tensor.id);
  }
  std::shared_ptr<CpuGraph> held;
  CpuGraph* graph = CpuGraph::forRun(graphHandle, held);
  if (graph != nullptr && graph->m_tensorMemMgr && m_data != nullptr) {
    // m_memoryBlock is set exactly while m_data lies in it.
    if (m_memoryBlock != nullptr) {
      graph->m_tensorMemMgr->giveBack(m_memoryBlock);
    } else {
      // Memory that was not taken as a block is handed back by its address and size.
      graph->m_tensorMemMgr->returnBlock(m_data, m_byteSize);
    }
    m_memoryBlock = nullptr;
    m_data = nullptr;
  }
}

void CpuTensor::freeQuantizeArrays() {
  releasePerAxisArrays(m_tensor.quantizeParams, [this](void* block) { m_allocator.deallocate(block); });
}

// Only owned memory is freed. A borrowed or pool pointer is just dropped, because the application
// or the pool still owns it.
void CpuTensor::clearDataPointer() {
  if (m_ownsData) m_allocator.deallocate(m_data);
  m_ownsData = false;
  m_data = nullptr;
  m_memoryBlock = nullptr;
}

void CpuTensor::holdBlock(MemoryBlock* block) {
  clearDataPointer();
  // A null block leaves the tensor with no data.
  if (block == nullptr) return;
  m_memoryBlock = block;
  m_data = block->data;
}

// Each freed pointer is set to null, and the owner links are dropped last.
Ume_ErrorHandle_t CpuTensor::freeData() {
  clearDataPointer();
  m_tensor.clientBuf.data = nullptr;
  m_allocator.deallocate(m_tensor.dimensions);
  m_tensor.dimensions = nullptr;
  m_elementCount = 0;
  m_allocator.deallocate(m_validDimensions);
  m_validDimensions = nullptr;
  freeQuantizeArrays();
  m_allocator.deallocate(const_cast<char*>(m_tensor.name));
  m_tensor.name = nullptr;
  m_ownerContext.reset();
  m_ownerGraph.reset();
  return UME_SUCCESS;
}

Ume_ErrorHandle_t CpuTensor::setValidRows(uint32_t rows) {
  // A scalar has no rows to limit.
  if (m_tensor.rank == 0 || m_tensor.dimensions == nullptr) return UME_TENSOR_ERROR_INVALID_TENSOR_PARAM;
  if (m_validDimensions == nullptr) {
    // The configured dimensions are copied on the first call only. Later calls just rewrite the
    // first entry.
    m_validDimensions = copyUint32s(m_allocator, m_tensor.dimensions, m_tensor.rank);
    if (m_validDimensions == nullptr) return UME_COMMON_ERROR_MEM_ALLOC;
  }
  // With configured dimensions {10, 4}, 12 rows shows {10, 4} and 3 rows shows {3, 4}.
  m_validDimensions[0] = std::min(rows, m_tensor.dimensions[0]);
  return UME_SUCCESS;
}

void CpuTensor::listRunState(std::vector<MemoryRegion>& regions) const {
  regions.push_back({this, sizeof(*this)});
  if (m_tensor.dimensions != nullptr) regions.push_back({m_tensor.dimensions, m_tensor.rank * sizeof(uint32_t)});
  // Only STATIC data is listed, because other data arrives with each run.
  if (m_tensor.type == UME_TENSOR_TYPE_STATIC && m_data != nullptr) regions.push_back({m_data, m_byteSize});
}

uint64_t CpuTensor::countElements() const {
  // A scalar (rank 0) holds one element, as its byte size says.
  if (m_tensor.rank == 0) return 1;
  if (m_tensor.dimensions == nullptr) return 0;
  uint64_t count = 1;
  // The product of every dimension: {2, 3, 4} gives 24, and any zero dimension gives 0.
  for (uint32_t i = 0; i < m_tensor.rank; ++i) count *= m_tensor.dimensions[i];
  return count;
}

std::shared_ptr<CpuTensor> getGraphTensor(Ume_GraphHandle_t graphHandle, uint32_t tensorId) {
  // Returns empty for an unknown graph handle.
  std::shared_ptr<CpuGraph> graph = lookupGraph(graphHandle);
  return graph ? graph->getTensor(tensorId) : nullptr;
}

}  // namespace ume::cpu

// The backend's own object for one context or graph tensor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CPU/src/DataAllocator.hpp"
#include "CPU/src/IUmeNode.hpp"
#include "api/UmeError.h"
#include "api/UmeTensor.h"
#include "common/QuantizationRecords.hpp"

namespace ume::cpu {

class CpuContext;
class CpuGraph;
struct MemoryBlock;

// Bytes past an input's end that kernels reading whole vectors may load
// (XNNPACK's XNN_EXTRA_BYTES is 16): an input copy carries them, and an
// application buffer is read in place only when it declares them too.
constexpr uint64_t kInputSlackBytes = 16;

class CpuTensor {
public:
  enum class Mode : int { Graph = 0, Context = 1 };

  CpuTensor();
  ~CpuTensor();
  CpuTensor(const CpuTensor&) = delete;
  CpuTensor& operator=(const CpuTensor&) = delete;

  // Both write the new id into the caller's record.
  Ume_ErrorHandle_t initContextTensor(Ume_Tensor_t& record, std::shared_ptr<CpuContext> context);
  Ume_ErrorHandle_t initGraphTensor(Ume_Tensor_t& record, std::shared_ptr<CpuGraph> graph);
  Ume_ErrorHandle_t initFromApi(Ume_Tensor_t& record, Mode mode);
  Ume_ErrorHandle_t validate(Ume_Tensor_t record, Mode mode);

  Ume_ErrorHandle_t getApiTensor(Ume_Tensor_t& record);
  Ume_ErrorHandle_t copyDataIn(const void* source);
  // Points the tensor at an application input buffer, which is then only
  // read: no copy, and nothing of the application's is ever freed.
  Ume_ErrorHandle_t readInPlace(const void* source);
  Ume_ErrorHandle_t setDataPointer(void* pointer);
  Ume_ErrorHandle_t setData(const void* source);
  Ume_ErrorHandle_t acquireMemory(Ume_GraphHandle_t graph);
  void releaseConsumer(Ume_GraphHandle_t graph);
  void setConsumerCount(int32_t count) { m_consumerCount = count; }
  int32_t getConsumerCount() const { return m_consumerCount; }
  Ume_ErrorHandle_t freeData();

  // The element count of the configured dimensions (1 for a scalar).
  uint64_t getElementCount() const { return m_elementCount; }

  uint32_t getId() const { return m_tensor.id; }
  Ume_TensorType_t getType() const { return m_tensor.type; }
  Ume_DataType_t getDataType() const { return m_tensor.dataType; }
  const Ume_QuantizeParams_t& getQuantizeParams() const { return m_tensor.quantizeParams; }
  // Rewrites the scale-offset fields only (a node that computes its
  // output's parameters at run time); definition and encoding stay.
  void setScaleOffset(float scale, int32_t offset) { writeScaleOffset(m_tensor.quantizeParams, scale, offset); }
  uint32_t getRank() const { return m_tensor.rank; }
  // The configured dimensions: memory, kernels and checks use these.
  const uint32_t* getDimensions() const { return m_tensor.dimensions; }
  // Rows a producer filled in its last run, shown as the first dimension
  // of the tensor's API records (node callbacks); clamped to the
  // configured first dimension, which never shrinks.
  Ume_ErrorHandle_t setValidRows(uint32_t rows);
  const char* getName() const { return m_tensor.name; }
  uint64_t getByteSize() const { return m_byteSize; }
  void* getData() const { return m_data; }
  // Clears the data pointer without freeing (NATIVE tensors at arming).
  void clearDataPointer();
  // clearDataPointer, then holds the pool's block (a run whose blocks are
  // fixed before it starts); none leaves the tensor without memory.
  void holdBlock(MemoryBlock* block);
  // What a run reads of the tensor besides memory it is handed at run
  // time: its record, its dimensions and a STATIC tensor's data.
  void listRunState(std::vector<MemoryRegion>& regions) const;

private:
  uint64_t logHandle() const;
  void freeQuantizeArrays();

  uint64_t countElements() const;

  // What every run reads, first: a run of a large graph finds it in one
  // cache line.
  void* m_data = nullptr;
  uint64_t m_byteSize = 0;
  uint64_t m_elementCount = 0;
  // The pool block m_data lies in, while the tensor holds one; the graph's
  // memory manager owns it.
  MemoryBlock* m_memoryBlock = nullptr;
  int32_t m_consumerCount = 0;
  // Whether m_data was allocated by this tensor (STATIC data, input copies)
  // rather than borrowed (application output buffers, memory-manager
  // blocks). Only owned data is freed, and borrowed data is never written
  // by a later input copy.
  bool m_ownsData = false;
  Ume_TensorV1_t m_tensor{};
  // The API records' dimensions once setValidRows ran; null before.
  uint32_t* m_validDimensions = nullptr;
  MallocDataAllocator m_allocator;
  int32_t m_ownerKind = 0;
  // The owner: the context of a context tensor, the graph of a graph tensor.
  // Only a link back, never a share: the owner holds the tensor (directly,
  // or through a node that keeps a tensor of its own), so owning it in turn
  // would make a cycle that outlives the release of everything.
  std::weak_ptr<CpuContext> m_ownerContext;
  std::weak_ptr<CpuGraph> m_ownerGraph;
};

// The context's tensor of that id, else the graph's own; empty when the
// graph or the tensor is unknown.
std::shared_ptr<CpuTensor> getGraphTensor(Ume_GraphHandle_t graph, uint32_t tensorId);

}  // namespace ume::cpu

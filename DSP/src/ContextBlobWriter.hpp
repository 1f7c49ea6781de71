// Writes a context as its blob, in two passes: a measuring pass that sizes
// the blob exactly and asks the skeleton for each graph's serialized size,
// then the writing pass that has the skeleton copy each serialized graph
// straight into its reserved place. Also fills the binary info that
// describes the context in its container.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "DSP/src/BinaryBuffer.hpp"
#include "DSP/src/DspContext.hpp"
#include "api/UmeSystemContext.h"

namespace ume::dsp {

// One serialized-graph size per graph, in graph-name order: filled by the
// measuring pass, consumed by the writing pass.
using GraphSizeCache = std::deque<uint32_t>;

// The measuring and the writing pass of one blob walk the same graphs, so
// that the cache the first fills matches what the second writes.
// 0, 5003 (a graph is not finalized) or 5006; the size is the buffer's count.
uint32_t getBufferSize(const BinaryWalk& walk, UmeCv2BinaryBuffer& measuring, GraphSizeCache& cache);
// The same over a walk of its own: also 1005 when that is refused from the
// log callback.
uint32_t getBufferSize(DspContext& context, UmeCv2BinaryBuffer& measuring, GraphSizeCache& cache);
// 0, 0xFFFFFFFF or the failing graph's status.
uint32_t writeContextToBuffer(const BinaryWalk& walk, UmeCv2BinaryBuffer& buffer, GraphSizeCache& cache);
uint32_t writeGraphToBuffer(UmeCv2BinaryBuffer& buffer, uint32_t serializedSize, IDspGraph& graph, uint8_t** reserved);
uint32_t convertDspTensorsToBlobTensorInfos(const std::vector<IDspTensor*>& tensors,
                                            std::vector<BlobTensorInfo>& infos);

// Owns what the binary info of a live context points to: the converted
// tensors (names and pair arrays; their dimensions are borrowed from the
// DSP tensors), the graph names and the arrays. Valid while the context's
// graphs and tensors stay as they are.
class BinaryInfoHolder {
public:
  BinaryInfoHolder() = default;
  ~BinaryInfoHolder();
  BinaryInfoHolder(const BinaryInfoHolder&) = delete;
  BinaryInfoHolder& operator=(const BinaryInfoHolder&) = delete;

  std::vector<Ume_Tensor_t>& newTensorArray(size_t count);
  void setContextTensors(std::vector<Ume_Tensor_t>* tensors) { m_contextTensors = tensors; }
  std::vector<Ume_Tensor_t>* contextTensors() const { return m_contextTensors; }
  const char* keepName(std::string name);
  std::vector<UmeSystemContext_GraphInfo_t>& graphs() { return m_graphs; }

private:
  std::deque<std::vector<Ume_Tensor_t>> m_tensorArrays;
  std::vector<Ume_Tensor_t>* m_contextTensors = nullptr;
  std::deque<std::string> m_names;
  std::vector<UmeSystemContext_GraphInfo_t> m_graphs;
};

uint32_t convertContextTensorsToBinaryInfo(const BinaryWalk& walk, UmeSystemContext_BinaryInfo_t& info,
                                           BinaryInfoHolder& holder);
uint32_t convertGraphsToBinaryInfo(const BinaryWalk& walk, UmeSystemContext_BinaryInfo_t& info,
                                   BinaryInfoHolder& holder);

}  // namespace ume::dsp

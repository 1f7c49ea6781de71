// The inputs every run of a saved context's graphs uses, in the process that
// saved it and in the one that loads it: the tensors come from the binary
// info the container carries, as an application that holds only the binary
// finds them, and the data is a fixed pattern of each tensor's id.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "DSP/src/Serializer.hpp"
#include "api/UmeInterface.h"

namespace ume::dsp::test {

class RunInputs {
public:
  // Reads the binary's info; false when the binary cannot be read.
  bool load(const std::vector<uint8_t>& binary) {
    m_binary = binary;
    return m_serializer.deSerialize(m_binary.data(), m_binary.size()) == 0 &&
           m_serializer.getContextBinaryInfo(&m_info) == 0;
  }

  // The execute lists of the named graph over storage this object keeps;
  // output receives the first output's values.
  void bind(const char* name, Ume_GraphHandle_t, std::vector<Ume_Tensor_t>& inputs, std::vector<Ume_Tensor_t>& outputs,
            std::vector<float>& output) {
    const UmeSystemContext_GraphInfoV1_t* graph = find(name);
    if (graph == nullptr) return;
    for (uint32_t i = 0; i < graph->numGraphInputs; ++i) {
      Ume_Tensor_t tensor = graph->graphInputs[i];
      std::vector<float>& data = m_data.emplace_back(elements(tensor));
      for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<float>((j * 7 + tensor.v1.id * 3) % 11) - 5.0f;
      inputs.push_back(withBuffer(tensor, data));
    }
    for (uint32_t i = 0; i < graph->numGraphOutputs; ++i) {
      Ume_Tensor_t tensor = graph->graphOutputs[i];
      std::vector<float>& data = m_data.emplace_back(elements(tensor), -99.0f);
      outputs.push_back(withBuffer(tensor, data));
    }
    m_pendingOutput = &output;
    m_firstOutput = outputs.empty() ? nullptr : &m_data.back();
  }
  // Copies the first output after the execute into the vector bind was given.
  void collect() {
    if (m_pendingOutput != nullptr && m_firstOutput != nullptr) *m_pendingOutput = *m_firstOutput;
  }

private:
  const UmeSystemContext_GraphInfoV1_t* find(const char* name) const {
    if (m_info == nullptr) return nullptr;
    const UmeSystemContext_BinaryInfoV1_t& v1 = m_info->contextBinaryInfoV1;
    for (uint32_t g = 0; g < v1.numGraphs; ++g) {
      const UmeSystemContext_GraphInfoV1_t& graph = v1.graphs[g].graphInfoV1;
      if (graph.graphName != nullptr && std::strcmp(graph.graphName, name) == 0) return &graph;
    }
    return nullptr;
  }
  static size_t elements(const Ume_Tensor_t& tensor) {
    size_t count = 1;
    for (uint32_t d = 0; d < tensor.v1.rank; ++d) count *= tensor.v1.dimensions[d];
    return count;
  }
  static Ume_Tensor_t withBuffer(Ume_Tensor_t tensor, std::vector<float>& data) {
    tensor.v1.memType = UME_TENSORMEMTYPE_RAW;
    tensor.v1.clientBuf = {data.data(), static_cast<uint32_t>(data.size() * sizeof(float))};
    return tensor;
  }

  std::vector<uint8_t> m_binary;
  Serializer m_serializer;
  const UmeSystemContext_BinaryInfo_t* m_info = nullptr;
  std::deque<std::vector<float>> m_data;
  std::vector<float>* m_pendingOutput = nullptr;
  std::vector<float>* m_firstOutput = nullptr;
};

}  // namespace ume::dsp::test

// The kernel-interface dense nodes: fully connected and matrix
// multiplication.
#pragma once

#include <cstdint>
#include <memory>

#include "CPU/CpuCustomOp/FullyConnected.hpp"
#include "CPU/CpuCustomOp/MatMul.hpp"
#include "CPU/nodes/ConvolutionOperands.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"

namespace ume::cpu {

struct NodeOpConfig;

// "keep_dims" as both FullyConnected classes read it: the last scalar of
// that name, true when its value is not 0.
bool fullyConnectedKeepsDims(const NodeOpConfig& config);

// A rank-1 output without "keep_dims" holds one row of results; an input
// whose elements fold into more rows of the weights' depth has nowhere to
// put the others. Both FullyConnected classes refuse such a config when the
// node is added: UME_GRAPH_ERROR_INVALID_ARGUMENT, logged with the counts.
// Missing tensors pass (the validation reports them).
Ume_ErrorHandle_t checkFullyConnectedRows(const NodeOpConfig& config, Ume_GraphHandle_t graph,
                                          const std::shared_ptr<CpuTensor>& input,
                                          const std::shared_ptr<CpuTensor>& weights,
                                          const std::shared_ptr<CpuTensor>& output);

class UmeNode_TfFullyConnected final : public UmeNode_Tflite {
public:
  UmeNode_TfFullyConnected();
  Ume_ErrorHandle_t configure() override;
  // Converts a bias that arrives with this execute before the kernel runs.
  Ume_ErrorHandle_t execute() override;
  const tflite::ops::custom::FullyConnectedParams& getParams() const { return m_params; }

private:
  // Binds input 2: the graph's bias, or the node's own int32 copy of a
  // quantized one on the scale input scale × weight scale.
  Ume_ErrorHandle_t bindBias();

  tflite::ops::custom::FullyConnectedParams m_params{};
  // The converted bias (no tensor when the graph's is bound as it is); the
  // graph's tensor is never rewritten.
  ConvertedOperand m_bias;
};

class UmeNode_TfMatMul final : public UmeNode_Tflite {
public:
  UmeNode_TfMatMul();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::MatmulParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::MatmulParams m_params{};
};

}  // namespace ume::cpu

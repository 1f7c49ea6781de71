// The recurrent nodes: GRU and LSTM on their kernels.
//
// Lstm outputs follow the op validator: out[0] is the output ([batch,
// output] for one step, [time, batch, output] for a time-major sequence),
// out[1] the final cell state and out[2] the final output state, out[3] to
// out[7] the optional gate outputs. The kernel overwrites its two state
// operands, so the node hands it state buffers of its own, filled from
// inputs 10 and 11 at every execute: graph tensors are never written.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CPU/CpuCustomOp/Gru.hpp"
#include "CPU/CpuCustomOp/Lstm.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"

namespace ume::cpu {

class UmeNode_TfGru final : public UmeNode_Tflite {
public:
  UmeNode_TfGru();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::GruParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::GruParams m_params{};
};

class UmeNode_TfLstm final : public UmeNode_Tflite {
public:
  UmeNode_TfLstm();
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;
  Ume_ErrorHandle_t release() override;
  const TfLiteLSTMParams& getParams() const { return m_params; }

private:
  Ume_ErrorHandle_t configureStates();
  Ume_ErrorHandle_t readParams();
  Ume_ErrorHandle_t run();

  TfLiteLSTMParams m_params{};
  std::shared_ptr<CpuTensor> m_outputStateInput;   // input 10
  std::shared_ptr<CpuTensor> m_cellStateInput;     // input 11
  std::shared_ptr<CpuTensor> m_outputStateOutput;  // output 2
  std::shared_ptr<CpuTensor> m_cellStateOutput;    // output 1
  // The kernel's state operands, owned by the node.
  std::shared_ptr<CpuTensor> m_outputState;
  std::shared_ptr<CpuTensor> m_cellState;
};

}  // namespace ume::cpu

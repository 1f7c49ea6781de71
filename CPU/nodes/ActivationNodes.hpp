// The kernel-interface activation nodes: softmax and log-softmax, the
// element-wise activations and the element-wise neuron node whose
// "operation" picks one of nine of them. Each binds one input and one
// output (Prelu: every input and output) and fills its kernel's parameter
// block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CPU/CpuCustomOp/ElementWiseNeuron.hpp"
#include "CPU/CpuCustomOp/Elu.hpp"
#include "CPU/CpuCustomOp/ReluMinMax.hpp"
#include "CPU/CpuCustomOp/Softmax.hpp"
#include "CPU/CpuCustomOp/Softplus.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"

namespace ume::cpu {

// What the one-input classes share: the count checks with their logged
// texts and the walk over scalar parameters.
class UmeNode_TfUnary : public UmeNode_Tflite {
protected:
  // Binds input 0 when there is exactly one input; otherwise logs
  // `failedCheck` (nothing when null) and gives 6000.
  Ume_ErrorHandle_t bindSingleInput(const char* failedCheck);
  Ume_ErrorHandle_t bindSingleOutput(const char* failedCheck);
  // Calls read(name, param) for every scalar parameter in op-config order;
  // a tensor parameter gives 6000, as does a status read returns.
  template <typename Read>
  Ume_ErrorHandle_t readScalarParams(Read read);
};

// Bodies without parameters: one input, one output.
class UmeNode_TfTanh final : public UmeNode_TfUnary {
public:
  UmeNode_TfTanh();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfHardSwish final : public UmeNode_TfUnary {
public:
  UmeNode_TfHardSwish();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfRelu final : public UmeNode_TfUnary {
public:
  UmeNode_TfRelu();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfGelu final : public UmeNode_TfUnary {
public:
  UmeNode_TfGelu();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfSigmoid final : public UmeNode_TfUnary {
public:
  UmeNode_TfSigmoid();
  Ume_ErrorHandle_t configure() override;
};

// The kernel normalises along the last dimension with beta 1: an op config
// asking for another beta or axis is refused rather than computed wrongly.
class UmeNode_TfLogSoftmax final : public UmeNode_TfUnary {
public:
  UmeNode_TfLogSoftmax();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfSoftmax final : public UmeNode_TfUnary {
public:
  UmeNode_TfSoftmax();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::SoftmaxParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::SoftmaxParams m_params{};
};

class UmeNode_TfElu final : public UmeNode_TfUnary {
public:
  UmeNode_TfElu();
  Ume_ErrorHandle_t configure() override;

private:
  tflite::ops::custom::EluParams m_params{};
};

class UmeNode_TfSoftplus final : public UmeNode_TfUnary {
public:
  UmeNode_TfSoftplus();
  Ume_ErrorHandle_t configure() override;

private:
  tflite::ops::custom::SoftplusParams m_params{};
};

class UmeNode_TfReluMinMax : public UmeNode_TfUnary {
public:
  UmeNode_TfReluMinMax();
  Ume_ErrorHandle_t configure() override;

protected:
  // Bounds fixed by the op type instead of required parameters.
  UmeNode_TfReluMinMax(float minValue, float maxValue);

  tflite::ops::custom::ReluMinMaxParams m_params{};
};

// "Relu6" where the XNNPACK clamp cannot serve it (a uint8 output with
// another quantization than the input's): the clamp kernel with [0, 6].
class UmeNode_TfRelu6 final : public UmeNode_TfReluMinMax {
public:
  UmeNode_TfRelu6();
};

// One row of the neuron node's operation table.
struct NeuronOperation {
  uint32_t code;
  const char* name;
  TfLiteRegistration* (*registration)();
  float alpha;
  float beta;
  float threshold;
  bool requiresBounds;  // "min_value" and "max_value" required
};

// The row of an operation code; null for a code above 8.
const NeuronOperation* neuronOperation(uint32_t code);

class UmeNode_TfElementWiseNeuron final : public UmeNode_TfUnary {
public:
  UmeNode_TfElementWiseNeuron();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ElementWiseNeuronParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ElementWiseNeuronParams m_params{};
};

class UmeNode_TfPrelu final : public UmeNode_Tflite {
public:
  UmeNode_TfPrelu();
  Ume_ErrorHandle_t configure() override;
};

}  // namespace ume::cpu

// The kernel-interface convolution nodes: 2-D, depthwise 2-D, 3-D and the
// two transposed convolutions. Each reads its window parameters into its
// kernel's parameter block and binds its kernel's inputs in the kernel's
// order. Weights and biases a kernel needs in another layout or type are
// converted into tensors the node owns (once for STATIC tensors, before
// every execute otherwise); graph tensors are only read.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "CPU/CpuCustomOp/Convolution.hpp"
#include "CPU/CpuCustomOp/Convolution3d.hpp"
#include "CPU/CpuCustomOp/ConvolutionDepthwise.hpp"
#include "CPU/CpuCustomOp/ConvolutionTranspose.hpp"
#include "CPU/CpuCustomOp/ConvolutionTranspose3d.hpp"
#include "CPU/nodes/ConvolutionOperands.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"
#include "CPU/nodes/WeightQuantization.hpp"
#include "CPU/nodes/WindowParams.hpp"

namespace ume::cpu {

// What every convolution class shares: parameter reading, the count
// checks, node-made kernel inputs and the execute that refreshes them.
class UmeNode_TfConvolution : public UmeNode_Tflite {
public:
  // Converts the operands whose data arrives with this execute, runs the
  // kernel, and counts their graph tensors as consumed.
  Ume_ErrorHandle_t execute() override;

protected:
  // `accepts`: the ConvWindowAccepts the class takes.
  UmeNode_TfConvolution(TfLiteRegistration* registration, uint32_t spatialAxes, uint32_t accepts);

  std::shared_ptr<CpuTensor> inputTensor(uint32_t i) const;
  std::shared_ptr<CpuTensor> outputTensor(uint32_t i) const;
  Ume_ErrorHandle_t checkInputCount() const;
  Ume_ErrorHandle_t checkOutputCount() const;
  // Reads every parameter in op-config order into m_window
  // (readConvWindowParam); UME_GRAPH_ERROR_INVALID_ARGUMENT for a name the
  // class does not take or a parameter of the other kind.
  Ume_ErrorHandle_t readWindow();
  // Binds a node-made conversion of `source` as the next kernel input.
  Ume_ErrorHandle_t bindConverted(std::shared_ptr<CpuTensor> source, OperandConversion conversion,
                                  BiasScales scales = {}, WeightBytes bytes = WeightBytes::AsGiven);
  // Refuses 8-bit weights with per-axis values the kernel does not take
  // (checkWeightQuantization), naming this node.
  Ume_ErrorHandle_t checkWeights(const CpuTensor& weights, int32_t channelAxis, ZeroPointsTaken zeroPoints) const;
  // Binds a node-made STATIC tensor as the next kernel input.
  Ume_ErrorHandle_t bindOwnTensor(Ume_DataType_t dataType, const std::vector<uint32_t>& dims,
                                  const Ume_QuantizeParams_t& quantization, const void* data);
  // A zero bias of `count` values for weights of `weightsType`: float zeros
  // for float weights, int32 zeros on the accumulators' scale otherwise.
  Ume_ErrorHandle_t bindZeroBias(Ume_DataType_t weightsType, uint32_t count);
  // The output's dimensions as a uint32 tensor (kernel input 0 of the
  // transposed convolutions).
  Ume_ErrorHandle_t bindOutputShape(uint32_t rank);

  ConvWindow m_window;

private:
  uint32_t m_axes;
  uint32_t m_accepts;
  std::deque<ConvertedOperand> m_operands;               // stable addresses
  std::vector<std::shared_ptr<CpuTensor>> m_ownTensors;  // zero bias, output shape
};

class UmeNode_TfConv2D final : public UmeNode_TfConvolution {
public:
  UmeNode_TfConv2D();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ConvParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ConvParams m_params{};
};

class UmeNode_TfDepthwiseConv2D final : public UmeNode_TfConvolution {
public:
  UmeNode_TfDepthwiseConv2D();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::DepthwiseConvParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::DepthwiseConvParams m_params{};
};

class UmeNode_TfConv3D final : public UmeNode_TfConvolution {
public:
  UmeNode_TfConv3D();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::Conv3dParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::Conv3dParams m_params{};
};

class UmeNode_TfTransposeConv2D final : public UmeNode_TfConvolution {
public:
  UmeNode_TfTransposeConv2D();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::TransposeConvParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::TransposeConvParams m_params{};
};

class UmeNode_TfTransposeConv3D final : public UmeNode_TfConvolution {
public:
  UmeNode_TfTransposeConv3D();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::Conv3dTransposeParams& getParams() const { return m_params; }

private:
  // Refuses an input or weights of another type than float32, naming it:
  // the kernel computes float only.
  Ume_ErrorHandle_t checkFloatOperands() const;

  tflite::ops::custom::Conv3dTransposeParams m_params{};
};

}  // namespace ume::cpu

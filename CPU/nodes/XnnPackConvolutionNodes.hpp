// The XNNPACK nodes that carry weights and a bias: convolution, depthwise
// convolution and fully connected. XNNPACK packs both into the operator when
// it is created, so the nodes hand it converted copies (weights moved into
// its layout, a quantized bias as int32 accumulator values, a zero bias when
// the op config has none) and never write the graph's tensors.
#pragma once

#include <cstdint>
#include <memory>

#include "CPU/nodes/XnnPackNode.hpp"

namespace ume::cpu {

class XnnPack_Conv2D : public XnnPackNode {
public:
  XnnPack_Conv2D() = default;
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;

protected:
  explicit XnnPack_Conv2D(bool depthwise) : m_depthwise(depthwise) {}
  Ume_ErrorHandle_t createOperator() override;
  bool hasOutputRange() const override { return true; }

  std::shared_ptr<CpuTensor> m_bias;  // null when the op config has none
  std::shared_ptr<CpuTensor> m_weights;

private:
  struct Geometry {
    uint32_t padTop = 0, padRight = 0, padBottom = 0, padLeft = 0;
    uint32_t kernelHeight = 0, kernelWidth = 0;
    uint32_t strideHeight = 0, strideWidth = 0;
    uint32_t dilationHeight = 1, dilationWidth = 1;
    uint32_t groups = 1;
    uint32_t groupInputChannels = 0;
    uint32_t outputChannels = 0;
  };
  Ume_ErrorHandle_t readParams();

  bool m_depthwise = false;
  Geometry m_geometry{};
  Ume_DataType_t m_selector = UME_DATATYPE_UNDEFINED;
  XnnQuantization m_inputQuantization{};
  XnnQuantization m_kernelQuantization{};
  XnnQuantization m_outputQuantization{};
};

// A convolution with one group per input channel; it accepts no "group".
class XnnPack_DepthwiseConv2D : public XnnPack_Conv2D {
public:
  XnnPack_DepthwiseConv2D() : XnnPack_Conv2D(true) {}
};

class XnnPack_FullyConnected : public XnnPackNode {
public:
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;

protected:
  Ume_ErrorHandle_t createOperator() override;
  bool hasOutputRange() const override { return true; }

  std::shared_ptr<CpuTensor> m_bias;
  std::shared_ptr<CpuTensor> m_weights;

private:
  uint32_t m_inputChannels = 0;
  uint32_t m_outputChannels = 0;
  Ume_DataType_t m_selector = UME_DATATYPE_UNDEFINED;
  XnnQuantization m_inputQuantization{};
  XnnQuantization m_kernelQuantization{};
  XnnQuantization m_outputQuantization{};
};

}  // namespace ume::cpu

// XNNPACK average and max pooling over NHWC tensors.
#pragma once

#include <cstdint>

#include "CPU/nodes/XnnPackNode.hpp"

namespace ume::cpu {

// What the two pooling classes share: geometry parameters, the NHWC checks
// and the execute.
class XnnPackPool2D : public XnnPackNode {
public:
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;

protected:
  enum class Kind { Average, Max };
  explicit XnnPackPool2D(Kind kind) : m_kind(kind) {}
  Ume_ErrorHandle_t createOperator() override;
  bool hasOutputRange() const override { return true; }

private:
  struct Geometry {
    uint32_t padTop = 0, padRight = 0, padBottom = 0, padLeft = 0;
    uint32_t poolHeight = 0, poolWidth = 0;
    uint32_t strideHeight = 0, strideWidth = 0;
  };
  Ume_ErrorHandle_t readParams();

  Kind m_kind;
  Geometry m_geometry{};
  uint32_t m_channels = 0;
  Ume_DataType_t m_selector = UME_DATATYPE_UNDEFINED;
  XnnQuantization m_inputQuantization{};
  XnnQuantization m_outputQuantization{};
};

// Accepts "count_pad_for_edges" and "rounding_mode" without reading them:
// the node is chosen only where XNNPACK's divisor matches the former.
class XnnPack_AvgPool2D : public XnnPackPool2D {
public:
  XnnPack_AvgPool2D() : XnnPackPool2D(Kind::Average) {}
};

// Accepts no scalar parameter.
class XnnPack_MaxPool2D : public XnnPackPool2D {
public:
  XnnPack_MaxPool2D() : XnnPackPool2D(Kind::Max) {}
};

}  // namespace ume::cpu

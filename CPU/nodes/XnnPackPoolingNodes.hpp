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
  Ume_ErrorHandle_t roundUpAsPadding(uint32_t height, uint32_t width);
  // The padding after one axis that makes a rounded-down size equal the
  // rounded-up one.
  static uint32_t roundUpPadding(uint64_t padded, uint32_t window, uint32_t stride);

  Kind m_kind;
  Geometry m_geometry{};
  bool m_roundUp = false;  // "rounding_mode" CEIL
  uint32_t m_channels = 0;
  Ume_DataType_t m_selector = UME_DATATYPE_UNDEFINED;
  XnnQuantization m_inputQuantization{};
  XnnQuantization m_outputQuantization{};
};

// Accepts "count_pad_for_edges" without reading it: the node is chosen only
// where XNNPACK's divisor matches it. Both classes take "rounding_mode".
class XnnPack_AvgPool2D : public XnnPackPool2D {
public:
  XnnPack_AvgPool2D() : XnnPackPool2D(Kind::Average) {}
};

class XnnPack_MaxPool2D : public XnnPackPool2D {
public:
  XnnPack_MaxPool2D() : XnnPackPool2D(Kind::Max) {}
};

}  // namespace ume::cpu

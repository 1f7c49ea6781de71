// XNNPACK addition of two tensors of one shape.
#pragma once

#include "CPU/nodes/XnnPackNode.hpp"

namespace ume::cpu {

class XnnPack_ElementWiseAdd : public XnnPackNode {
public:
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;

protected:
  Ume_ErrorHandle_t createOperator() override;
  bool hasOutputRange() const override { return true; }

private:
  Ume_DataType_t m_selector = UME_DATATYPE_UNDEFINED;
  XnnQuantization m_firstQuantization{};
  XnnQuantization m_secondQuantization{};
  XnnQuantization m_outputQuantization{};
};

}  // namespace ume::cpu

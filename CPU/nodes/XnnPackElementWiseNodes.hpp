// XNNPACK addition of two tensors of one shape.
#pragma once

#include "CPU/nodes/XnnPackNode.hpp"

namespace ume::cpu {

class XnnPack_ElementWiseAdd : public XnnPackNode {
public:
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;
  Ume_ErrorHandle_t fuseActivation(float lower, float upper) override;

protected:
  Ume_ErrorHandle_t createOperator() override;
  bool hasOutputRange() const override { return true; }
  // Float sums that are NaN: XNNPACK's clamp gives them its lower bound.
  void mendOutputs(pthreadpool_t threadPool) override;

private:
  // The float operator's bounds: the output range within the finite floats.
  float floatLower() const;
  float floatUpper() const;

  Ume_DataType_t m_selector = UME_DATATYPE_UNDEFINED;
  bool m_activationFused = false;
  XnnQuantization m_firstQuantization{};
  XnnQuantization m_secondQuantization{};
  XnnQuantization m_outputQuantization{};
};

}  // namespace ume::cpu

// Addition of two tensors of one shape on the graph's XNNPACK pool.
#pragma once

#include "CPU/nodes/XnnPackNode.hpp"

namespace ume::cpu {

class XnnPack_ElementWiseAdd : public XnnPackNode {
public:
  // The operands of one execute's float sums.
  struct FloatSums {
    const float* first = nullptr;
    const float* second = nullptr;
    float* output = nullptr;
    size_t count = 0;
  };

  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;
  Ume_ErrorHandle_t fuseActivation(float lower, float upper) override;

protected:
  Ume_ErrorHandle_t createOperator() override;
  bool hasOutputRange() const override { return true; }
  xnn_status runOnPool(pthreadpool_t threadPool) override;

private:
  // Float sums without a fused activation run on the add kernel's own loop,
  // in tiles on the graph's pool: XNNPACK's clamp gives a NaN sum its lower
  // bound, where the kernel passes it on. With an activation fused, that
  // lower bound is what the activation itself makes of a NaN, and XNNPACK
  // adds.
  bool addsOnOwnLoop() const;
  // The fused float operator's bounds: the output range within the finite
  // floats.
  float floatLower() const;
  float floatUpper() const;

  Ume_DataType_t m_selector = UME_DATATYPE_UNDEFINED;
  bool m_activationFused = false;
  FloatSums m_floatSums;
  XnnQuantization m_firstQuantization{};
  XnnQuantization m_secondQuantization{};
  XnnQuantization m_outputQuantization{};
};

}  // namespace ume::cpu

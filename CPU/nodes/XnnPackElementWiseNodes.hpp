// Addition of two tensors of one shape on the graph's XNNPACK pool.
#pragma once

#include "CPU/nodes/XnnPackNode.hpp"

namespace ume::cpu {

class XnnPack_ElementWiseAdd : public XnnPackNode {
public:
  // The operands of one execute's float sums; the bounds apply with an
  // activation fused.
  struct FloatSums {
    const float* first = nullptr;
    const float* second = nullptr;
    float* output = nullptr;
    size_t count = 0;
    float lower = 0.0f;
    float upper = 0.0f;
  };

  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;
  Ume_ErrorHandle_t fuseActivation(float lower, float upper) override;
  // Float sums of at most one tile.
  bool describePlainRun(PlainRun& run) const override;

protected:
  Ume_ErrorHandle_t createOperator() override;
  bool hasOutputRange() const override { return true; }
  xnn_status runOnPool(pthreadpool_t threadPool) override;

private:
  // Float sums run on loops of their own, in tiles on the graph's pool, and
  // no operator is made for them. Without a fused activation that is the
  // add kernel's loop (addFloats): XNNPACK's clamp would give a NaN sum its
  // lower bound, where the kernel passes it on. With an activation fused,
  // that lower bound is what the activation itself makes of a NaN, and the
  // loop is XNNPACK's sum with bounds (addClampedFloats).
  bool addsOnOwnLoop() const;
  // The fused float sum's bounds: the output range within the finite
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

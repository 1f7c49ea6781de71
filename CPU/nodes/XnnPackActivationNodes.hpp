// XNNPACK clamps (Relu, ReluMinMax, Relu6) and softmax over the last
// dimension of their input. The 8-bit clamps copy values without rescaling,
// so they are chosen only where input and output share their quantization.
// Float clamps run XNNPACK's rule on a loop of their own (clampFloats),
// which is also their plain run.
#pragma once

#include <cstdint>
#include <limits>

#include "CPU/nodes/XnnPackNode.hpp"

namespace ume::cpu {

// A clamp to [m_lower, m_upper] (real values); "min_value" and "max_value"
// are read where the class accepts them.
class XnnPackClamp : public XnnPackNode {
public:
  // The operands of one execute's float clamp.
  struct FloatClamp {
    const float* input = nullptr;
    float* output = nullptr;
    size_t count = 0;
    float lower = 0.0f;
    float upper = 0.0f;
  };

  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;
  // Float clamps of at most one tile.
  bool describePlainRun(PlainRun& run) const override;

protected:
  XnnPackClamp(float lower, float upper, bool acceptsBounds)
      : m_lower(lower), m_upper(upper), m_acceptsBounds(acceptsBounds) {}
  Ume_ErrorHandle_t createOperator() override;
  xnn_status runOnPool(pthreadpool_t threadPool) override;

  float m_lower;
  float m_upper;

private:
  bool m_acceptsBounds;
  size_t m_channels = 0;
  Ume_DataType_t m_selector = UME_DATATYPE_UNDEFINED;
  XnnQuantization m_inputQuantization{};
  FloatClamp m_floatClamp;
};

// [0, +inf]: as the relu kernel, +inf stays +inf (and a NaN gives 0);
// 8-bit: [input zero point, 255].
class XnnPack_Relu : public XnnPackClamp {
public:
  XnnPack_Relu() : XnnPackClamp(0.0f, std::numeric_limits<float>::infinity(), false) {}
};

// "ReluMinMax": bounds default to [0, largest float]. "Relu6" uses the same
// class with [0, 6] as its defaults (activationClampRange).
class XnnPack_ReluMinMax : public XnnPackClamp {
public:
  XnnPack_ReluMinMax() : XnnPackClamp(0.0f, std::numeric_limits<float>::max(), true) {}
};

class XnnPack_Softmax : public XnnPackNode {
public:
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;

protected:
  // Float rows holding a non-finite value take the kernel's row.
  void mendOutputs() override;

private:
  size_t m_channels = 0;
  Ume_DataType_t m_selector = UME_DATATYPE_UNDEFINED;
};

}  // namespace ume::cpu

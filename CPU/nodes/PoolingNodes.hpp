// The kernel-interface pooling nodes: 2-D max, average and L2 pooling and
// 3-D max and average pooling. Each reads "filter_size", "stride" and
// "pad_amount" (and its scalar parameters) into its kernel's parameter
// block and binds one input and one output.
#pragma once

#include "CPU/CpuCustomOp/Pooling.hpp"
#include "CPU/CpuCustomOp/Pooling3d.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"

namespace ume::cpu {

// Which scalar parameters a pooling class accepts.
struct PoolNodeRules {
  // The check logged when "rounding_mode" is not 0 (FLOOR); null for a
  // class that refuses "rounding_mode" altogether, without a message.
  const char* roundingModeCheck;
  bool acceptsCountPad;  // "count_pad_for_edges" (average classes)
  bool roundsUp;         // "rounding_mode" 1 (CEIL) is served too (2-D max and average)
};

// What the five classes share: the configure over a 2-D (PoolingParams) or
// 3-D (Pooling3dParams) block.
template <typename Block>
class UmeNode_TfPool : public UmeNode_Tflite {
public:
  Ume_ErrorHandle_t configure() override;

  const Block& getParams() const { return m_params; }

protected:
  UmeNode_TfPool(TfLiteRegistration* registration, PoolNodeRules rules);

  Block m_params{};  // the kernel's parameter block (its builtin data)

private:
  Ume_ErrorHandle_t readParam(const Ume_Param_t& param);

  PoolNodeRules m_rules;
};

extern template class UmeNode_TfPool<tflite::ops::custom::PoolingParams>;
extern template class UmeNode_TfPool<tflite::ops::custom::Pooling3dParams>;

class UmeNode_TfMaxPool2D final : public UmeNode_TfPool<tflite::ops::custom::PoolingParams> {
public:
  UmeNode_TfMaxPool2D();
};

class UmeNode_TfAvgPool2D final : public UmeNode_TfPool<tflite::ops::custom::PoolingParams> {
public:
  UmeNode_TfAvgPool2D();
};

class UmeNode_TfL2Pool2D final : public UmeNode_TfPool<tflite::ops::custom::PoolingParams> {
public:
  UmeNode_TfL2Pool2D();
};

class UmeNode_TfMaxPool3D final : public UmeNode_TfPool<tflite::ops::custom::Pooling3dParams> {
public:
  UmeNode_TfMaxPool3D();
};

class UmeNode_TfAvgPool3D final : public UmeNode_TfPool<tflite::ops::custom::Pooling3dParams> {
public:
  UmeNode_TfAvgPool3D();
};

}  // namespace ume::cpu

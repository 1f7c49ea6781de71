// The normalization nodes: L2, instance, batch, layer, group and local
// response normalization on their kernels. Each checks its tensor counts,
// binds its tensors in the kernel's order and fills its parameter block.
#pragma once

#include "CPU/CpuCustomOp/GroupNorm.hpp"
#include "CPU/CpuCustomOp/InstanceNorm.hpp"
#include "CPU/CpuCustomOp/L2Norm.hpp"
#include "CPU/CpuCustomOp/LayerNorm.hpp"
#include "CPU/CpuCustomOp/LocalResponseNorm.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"

namespace ume::cpu {

class UmeNode_TfL2Norm final : public UmeNode_Tflite {
public:
  UmeNode_TfL2Norm();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::L2normParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::L2normParams m_params{};
};

class UmeNode_TfInstanceNorm final : public UmeNode_Tflite {
public:
  UmeNode_TfInstanceNorm();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::InstanceNormParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::InstanceNormParams m_params{};
};

class UmeNode_TfBatchNorm final : public UmeNode_Tflite {
public:
  UmeNode_TfBatchNorm();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfLayerNorm final : public UmeNode_Tflite {
public:
  UmeNode_TfLayerNorm();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::LayerNormParams& getParams() const { return m_params; }
  // True once configure chose the row-parallel record (one normalized axis).
  bool runsParallelRecord() const;

private:
  Ume_ErrorHandle_t readAxes(const Ume_Param_t& param);

  tflite::ops::custom::LayerNormParams m_params{};
};

class UmeNode_TfGroupNorm final : public UmeNode_Tflite {
public:
  UmeNode_TfGroupNorm();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::GroupNormParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::GroupNormParams m_params{};
};

class UmeNodeTfLrn final : public UmeNode_Tflite {
public:
  UmeNodeTfLrn();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::LocalResponseNormParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::LocalResponseNormParams m_params{};
};

}  // namespace ume::cpu

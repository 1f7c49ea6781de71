// The box transform and region-of-interest nodes: box deltas applied to
// boxes (rotated or axis-aligned), RoI pooling and align, crop-and-resize,
// key points from heat maps and batch permutation. Each binds its tensors
// in op-config order and fills its kernel's parameter block, if any.
#pragma once

#include "CPU/CpuCustomOp/BoxTransform.hpp"
#include "CPU/CpuCustomOp/RegionOfInterest.hpp"
#include "CPU/nodes/DetectionNodes.hpp"

namespace ume::cpu {

class UmeNode_TfBatchPermutation final : public DetectionNode {
public:
  UmeNode_TfBatchPermutation();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfHeatMapMaxKeypoint final : public DetectionNode {
public:
  UmeNode_TfHeatMapMaxKeypoint();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfAxisAlignedBboxTransform final : public DetectionNode {
public:
  UmeNode_TfAxisAlignedBboxTransform();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::AxisAlignedBboxTransformParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::AxisAlignedBboxTransformParams m_params{{1.0f, 1.0f, 1.0f, 1.0f}};
};

class UmeNode_TfBboxTransform final : public DetectionNode {
public:
  UmeNode_TfBboxTransform();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::BboxTransformParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::BboxTransformParams m_params{};
};

class UmeNode_TfRoiPooling final : public DetectionNode {
public:
  UmeNode_TfRoiPooling();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::RoiPoolingParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::RoiPoolingParams m_params{};
};

class UmeNode_TfRoiAlign final : public DetectionNode {
public:
  UmeNode_TfRoiAlign();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::RoiAlignParams& getParams() const { return m_params; }

private:
  // Omitted sample counts are adaptive (0) and invalid regions are refused.
  tflite::ops::custom::RoiAlignParams m_params{0.0f, 0.0f, 0, 0, false, false};
};

class UmeNode_TfRoiCropResize final : public DetectionNode {
public:
  UmeNode_TfRoiCropResize();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::RoiCropResizeParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::RoiCropResizeParams m_params{tflite::ops::custom::BILINEAR, 0.0f};
};

}  // namespace ume::cpu

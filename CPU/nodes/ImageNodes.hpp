// The image and sampling nodes: colour-space conversions (four-channel
// pixels, NV12 and NV21 frames), 1-D correlation, glimpse extraction,
// projective transforms and grid sampling. Each binds its tensors in
// op-config order and fills its kernel's parameter block.
#pragma once

#include "CPU/CpuCustomOp/ImageSampling.hpp"
#include "CPU/nodes/DetectionNodes.hpp"

namespace ume::cpu {

class UmeNode_TfArgbToRgb final : public DetectionNode {
public:
  UmeNode_TfArgbToRgb();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ColorSpaceConversionParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ColorSpaceConversionParams m_params{};
};

// NV12 and NV21 frames share one configure: the output size comes from
// the output tensor.
class FrameToRgbNode : public DetectionNode {
public:
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ColorSpaceConversionParams& getParams() const { return m_params; }

protected:
  explicit FrameToRgbNode(TfLiteRegistration* registration) : DetectionNode(registration, {"output_order"}) {}

private:
  tflite::ops::custom::ColorSpaceConversionParams m_params{};
};

class UmeNode_TfNv12ToRgb final : public FrameToRgbNode {
public:
  UmeNode_TfNv12ToRgb();
};

class UmeNode_TfNv21ToRgb final : public FrameToRgbNode {
public:
  UmeNode_TfNv21ToRgb();
};

class UmeNode_TfCorrelation1D final : public DetectionNode {
public:
  UmeNode_TfCorrelation1D();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::Correlation1dParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::Correlation1dParams m_params{};
};

class UmeNode_TfExtractGlimpse final : public DetectionNode {
public:
  UmeNode_TfExtractGlimpse();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ExtractGlimpseParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ExtractGlimpseParams m_params{{0, 0}, true, true, tflite::ops::custom::kGlimpseUniform};
};

class UmeNode_TfImageProjectionTransform final : public DetectionNode {
public:
  UmeNode_TfImageProjectionTransform();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ImageProjectionTransformParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ImageProjectionTransformParams m_params{tflite::ops::custom::PROJECTION_BILINEAR};
};

class UmeNode_TfGridSample final : public DetectionNode {
public:
  UmeNode_TfGridSample();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::GridsampleParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::GridsampleParams m_params{false, 0, 0};
};

}  // namespace ume::cpu

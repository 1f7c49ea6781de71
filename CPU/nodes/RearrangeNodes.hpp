// The spatial rearrangement nodes: space to depth, depth to space, space to
// batch, batch to space, channel shuffle and patch extraction. Each binds
// one input and one output and fills its kernel's parameter block; space
// to batch and batch to space pass their parameter tensors to the kernel.
#pragma once

#include "CPU/CpuCustomOp/Rearrange.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"

namespace ume::cpu {

class UmeNode_TfSpaceToDepth final : public UmeNode_Tflite {
public:
  UmeNode_TfSpaceToDepth();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::SpaceToDepthParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::SpaceToDepthParams m_params{};
};

class UmeNode_TfDepthToSpace final : public UmeNode_Tflite {
public:
  UmeNode_TfDepthToSpace();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::DepthToSpaceParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::DepthToSpaceParams m_params{};
};

// Space to batch and batch to space: the kernel takes input, block shape
// and paddings (crops) in that order, whatever order the op config lists
// the two parameters in.
class UmeNode_TfSpaceBatch : public UmeNode_Tflite {
public:
  Ume_ErrorHandle_t configure() override;

protected:
  UmeNode_TfSpaceBatch(TfLiteRegistration* registration, const char* amountsName);

private:
  const char* m_amountsName;
};

class UmeNode_TfSpaceToBatch final : public UmeNode_TfSpaceBatch {
public:
  UmeNode_TfSpaceToBatch();
};

class UmeNode_TfBatchToSpace final : public UmeNode_TfSpaceBatch {
public:
  UmeNode_TfBatchToSpace();
};

class UmeNode_TfChannelShuffle final : public UmeNode_Tflite {
public:
  UmeNode_TfChannelShuffle();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ChannelShuffleParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ChannelShuffleParams m_params{};
};

class UmeNode_TfExtractPatches final : public UmeNode_Tflite {
public:
  UmeNode_TfExtractPatches();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ExtractpatchesParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ExtractpatchesParams m_params{};
};

}  // namespace ume::cpu

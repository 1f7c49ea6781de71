// The resize nodes: the general resize, bilinear and nearest-neighbour
// resize. Each binds the data input, the output and a node-made int32 size
// tensor holding the output's spatial extents, and fills its kernel's
// parameter block from the op config's scalars.
#pragma once

#include <cstdint>
#include <memory>

#include "CPU/CpuCustomOp/Resize.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"

namespace ume::cpu {

// The node-made size tensor: [H, W] of a rank-4 output, [D, H, W] of a
// rank-5 one.
struct ResizeSizeTensor {
  int32_t values[3] = {0, 0, 0};
  uint32_t dims[1] = {0};
  std::shared_ptr<CpuTensor> tensor;
};

class UmeNode_TfResize final : public UmeNode_Tflite {
public:
  UmeNode_TfResize();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ResizeParams& getParams() const { return m_params; }
  const ResizeSizeTensor& getSizeTensor() const { return m_sizeTensor; }

private:
  Ume_ErrorHandle_t makeSizeTensor(const std::shared_ptr<CpuTensor>& output);

  tflite::ops::custom::ResizeParams m_params{};
  ResizeSizeTensor m_sizeTensor;
};

class UmeNode_TfResizeBilinear final : public UmeNode_Tflite {
public:
  UmeNode_TfResizeBilinear();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ResizeBilinearParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ResizeBilinearParams m_params{};
  ResizeSizeTensor m_sizeTensor;
};

class UmeNode_TfResizeNearestNeighbor final : public UmeNode_Tflite {
public:
  UmeNode_TfResizeNearestNeighbor();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ResizeNearestNeighborParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ResizeNearestNeighborParams m_params{};
  ResizeSizeTensor m_sizeTensor;
};

}  // namespace ume::cpu

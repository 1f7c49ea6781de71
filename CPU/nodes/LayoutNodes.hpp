// The shape and layout nodes: pad, reshape, concat, constant of shape,
// strided slice, tile, shape, pack, transpose, split, squeeze, expand dims
// and unpack. Each binds one kernel record, turns its op-config parameters
// into the kernel's parameter block or into small tensors it makes itself,
// and binds the graph tensors. Parameter tensors are checked here before
// anything reads them.
#pragma once

#include <cstdint>
#include <memory>

#include "CPU/CpuCustomOp/Layout.hpp"
#include "CPU/nodes/PlainRuns.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"
#include "TfLiteCompat/BuiltinOpData.h"

namespace ume::cpu {

// What the classes share: count checks, binding by index and the tensors a
// node makes from its parameters.
class UmeNode_TfLayout : public UmeNode_Tflite {
protected:
  explicit UmeNode_TfLayout(TfLiteRegistration* registration);

  // UME_GRAPH_ERROR_INVALID_ARGUMENT when `holds` is false, logged as the
  // failed condition unless `logged` is false.
  static Ume_ErrorHandle_t checkCount(bool holds, const char* condition, bool logged = true);
  std::shared_ptr<CpuTensor> inputTensor(uint32_t i) const;
  std::shared_ptr<CpuTensor> outputTensor(uint32_t i) const;
  std::shared_ptr<CpuTensor> paramTensor(const Ume_Param_t& param) const;
  void bindInput(uint32_t i);
  void bindOutput(uint32_t i);
  // The count check and binding of input 0, then of output 0.
  Ume_ErrorHandle_t bindOneInOneOut(bool logged);
  // A STATIC rank-1 tensor of `length` elements copied from `data`, with
  // undefined quantization unless `quantization` is given.
  std::shared_ptr<CpuTensor> makeNodeTensor(Ume_DataType_t dataType, uint32_t length, const void* data,
                                            const Ume_QuantizeParams_t* quantization = nullptr);
};

class UmeNode_TfPad final : public UmeNode_TfLayout {
public:
  UmeNode_TfPad();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::PadParams& getParams() const { return m_params; }

private:
  // UME_GRAPH_ERROR_INVALID_ARGUMENT (logged) for mirror amounts or a rank
  // the kernel cannot pad.
  Ume_ErrorHandle_t checkMirrorAmounts(const std::shared_ptr<CpuTensor>& input,
                                       const std::shared_ptr<CpuTensor>& amounts);

  std::shared_ptr<CpuTensor> m_constantValueTensor;
  tflite::ops::custom::PadParams m_params{};
};

class UmeNode_TfReshape final : public UmeNode_TfLayout {
public:
  UmeNode_TfReshape();
  Ume_ErrorHandle_t configure() override;
  const TfLiteReshapeParams& getParams() const { return m_params; }

private:
  TfLiteReshapeParams m_params{};
};

class UmeNode_TfConcat final : public UmeNode_TfLayout {
public:
  UmeNode_TfConcat();
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t prepare() override;
  const TfLiteConcatenationParams& getParams() const { return m_params; }
  // Copies along the axis, where those are the kernel's bytes (see
  // planCopies).
  bool describePlainRun(PlainRun& run) const override;

private:
  // The kernel copies an input's blocks as they are unless it requantizes
  // them: the plain run's copies are planned, once the kernel is prepared,
  // only where every input has the output's data type and reads as the
  // output's quantization, and the node applies no activation.
  void planCopies();

  TfLiteConcatenationParams m_params{3, kTfLiteActNone};  // axis: the inputs' last unless given
  // Empty unless planned.
  ConcatBlocks m_blocks;
  uint64_t m_outerCount = 0;
};

class UmeNode_TfConstantOfShape final : public UmeNode_TfLayout {
public:
  UmeNode_TfConstantOfShape();
  Ume_ErrorHandle_t configure() override;

private:
  // Makes m_valueTensor of the output's type holding `value` and binds it
  // as kernel input 1.
  void setValueTensor(uint32_t value, Ume_DataType_t dataType);

  std::shared_ptr<CpuTensor> m_valueTensor;
};

class UmeNode_TfStridedSlice final : public UmeNode_TfLayout {
public:
  UmeNode_TfStridedSlice();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::StridedSliceParams& getParams() const { return m_params; }

private:
  // Makes and binds the begin, end and strides tensors from the [n, 3]
  // rows of "ranges".
  Ume_ErrorHandle_t splitRanges(const std::shared_ptr<CpuTensor>& ranges);

  tflite::ops::custom::StridedSliceParams m_params{};
  std::shared_ptr<CpuTensor> m_beginTensor;
  std::shared_ptr<CpuTensor> m_endTensor;
  std::shared_ptr<CpuTensor> m_stridesTensor;
};

class UmeNode_TfTile final : public UmeNode_TfLayout {
public:
  UmeNode_TfTile();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfShape final : public UmeNode_TfLayout {
public:
  UmeNode_TfShape();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ShapeParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::ShapeParams m_params{0, 1000};
};

class UmeNode_TfPack final : public UmeNode_TfLayout {
public:
  UmeNode_TfPack();
  Ume_ErrorHandle_t configure() override;
  const TfLitePackParams& getParams() const { return m_params; }

private:
  TfLitePackParams m_params{};
};

class UmeNode_TfTranspose final : public UmeNode_TfLayout {
public:
  UmeNode_TfTranspose();
  Ume_ErrorHandle_t configure() override;
};

class UmeNode_TfSplit final : public UmeNode_TfLayout {
public:
  UmeNode_TfSplit();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::SplitVParams& getParams() const { return m_params; }

private:
  // The piece sizes from the split start positions: refused unless the
  // non-zero starts increase and stay inside the axis.
  Ume_ErrorHandle_t makeSplitSizes(const std::shared_ptr<CpuTensor>& input,
                                   const std::shared_ptr<CpuTensor>& splitIndex, uint32_t axis);

  std::shared_ptr<CpuTensor> m_axisTensor;
  std::shared_ptr<CpuTensor> m_splitSizesTensor;
  tflite::ops::custom::SplitVParams m_params{};
};

class UmeNode_TfSqueeze final : public UmeNode_TfLayout {
public:
  UmeNode_TfSqueeze();
  Ume_ErrorHandle_t configure() override;

private:
  TfLiteSqueezeParams m_params{};
};

class UmeNode_TfExpandDims final : public UmeNode_TfLayout {
public:
  UmeNode_TfExpandDims();
  Ume_ErrorHandle_t configure() override;

private:
  std::shared_ptr<CpuTensor> m_axisTensor;
};

class UmeNode_TfUnPack final : public UmeNode_TfLayout {
public:
  UmeNode_TfUnPack();
  Ume_ErrorHandle_t configure() override;
  const TfLiteUnpackParams& getParams() const { return m_params; }

private:
  TfLiteUnpackParams m_params{};
};

}  // namespace ume::cpu

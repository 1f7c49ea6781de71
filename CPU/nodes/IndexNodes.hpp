// The nodes of the operations that work with indices and positions:
// cumulative sum, arg-max and arg-min, top-k, one-hot, the gather and
// scatter families and non-zero. Scalars that a kernel takes as inputs
// (axis, k, depth, on and off values) become small STATIC tensors the node
// builds and owns.
#pragma once

#include <cstdint>
#include <memory>

#include "CPU/CpuCustomOp/ArgMinMax.hpp"
#include "CPU/CpuCustomOp/CumulativeSum.hpp"
#include "CPU/CpuCustomOp/GatherElements.hpp"
#include "CPU/CpuCustomOp/NonZero.hpp"
#include "CPU/CpuCustomOp/ScatterElements.hpp"
#include "CPU/CpuCustomOp/ScatterNd.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"
#include "TfLiteCompat/BuiltinOpData.h"

namespace ume::cpu {

class UmeNode_TfIndexBase : public UmeNode_Tflite {
protected:
  // Binds op input / output i (when the op config has it) and returns the
  // graph tensor.
  std::shared_ptr<CpuTensor> bindOpInput(uint32_t i);
  void bindOpOutput(uint32_t i);
  // Logs the failed count or value check and answers
  // UME_GRAPH_ERROR_INVALID_ARGUMENT.
  static Ume_ErrorHandle_t refuse(const char* condition);
  // A one-element STATIC tensor holding `bytes` of `dataType`, owned by
  // the node (its data is freed with the tensor, whether or not creation
  // finishes); null when it cannot be made.
  std::shared_ptr<CpuTensor> makeValueTensor(Ume_DataType_t dataType, const void* bytes, uint32_t size);
};

class UmeNode_TfCumSum final : public UmeNode_TfIndexBase {
public:
  UmeNode_TfCumSum();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::CumsumParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::CumsumParams m_params{};
};

// Argmax checks its counts; Argmin binds input 0 and output 0 as given.
class UmeNode_TfArgMinMax : public UmeNode_TfIndexBase {
public:
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::ArgMinMaxParams& getParams() const { return m_params; }

protected:
  UmeNode_TfArgMinMax(TfLiteRegistration* registration, bool checkCounts);

private:
  tflite::ops::custom::ArgMinMaxParams m_params{};
  std::shared_ptr<CpuTensor> m_axisTensor;
  bool m_checkCounts;
};

class UmeNode_TfArgMax final : public UmeNode_TfArgMinMax {
public:
  UmeNode_TfArgMax();
};

class UmeNode_TfArgMin final : public UmeNode_TfArgMinMax {
public:
  UmeNode_TfArgMin();
};

// The three gathers: data and indices in, one output. The two graph tensors
// are kept for the checks the nodes make when they run.
class UmeNode_TfGatherBase : public UmeNode_TfIndexBase {
protected:
  Ume_ErrorHandle_t bindDataIndicesAndOutput();

  std::shared_ptr<CpuTensor> m_indices;
  std::shared_ptr<CpuTensor> m_dataTensor;
};

class UmeNode_TfGather final : public UmeNode_TfGatherBase {
public:
  UmeNode_TfGather();
  Ume_ErrorHandle_t configure() override;
  // Every index is checked against the gathered axis before the kernel
  // runs, a scalar index like any other.
  Ume_ErrorHandle_t execute() override;

private:
  TfLiteGatherParams m_params{};
};

class UmeNode_TfGatherElements final : public UmeNode_TfGatherBase {
public:
  UmeNode_TfGatherElements();
  Ume_ErrorHandle_t configure() override;

private:
  tflite::ops::custom::GatherElementsParams m_params{};
};

class UmeNode_TfGatherNd final : public UmeNode_TfGatherBase {
public:
  UmeNode_TfGatherNd();
  // A non-zero "batch_dims" is refused: the kernel gathers without
  // batch dimensions.
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;
};

class UmeNode_TfTopK final : public UmeNode_TfIndexBase {
public:
  UmeNode_TfTopK();
  Ume_ErrorHandle_t configure() override;

private:
  std::shared_ptr<CpuTensor> m_kTensor;
};

class UmeNode_TfOneHot final : public UmeNode_TfIndexBase {
public:
  UmeNode_TfOneHot();
  // The on and off values are built in the output's data type.
  Ume_ErrorHandle_t configure() override;
  const TfLiteOneHotParams& getParams() const { return m_params; }

private:
  std::shared_ptr<CpuTensor> valueTensor(const Ume_Param_t& param, Ume_DataType_t outputType);

  TfLiteOneHotParams m_params{-1};
  std::shared_ptr<CpuTensor> m_depthTensor;
  std::shared_ptr<CpuTensor> m_onValueTensor;
  std::shared_ptr<CpuTensor> m_offValueTensor;
};

class UmeNode_TfScatterElements final : public UmeNode_TfIndexBase {
public:
  UmeNode_TfScatterElements();
  Ume_ErrorHandle_t configure() override;

private:
  tflite::ops::custom::ScatterElementsParams m_params{};
};

class UmeNode_TfScatterNd final : public UmeNode_TfIndexBase {
public:
  UmeNode_TfScatterNd();
  Ume_ErrorHandle_t configure() override;

private:
  tflite::ops::custom::ScatterNdParams m_params{};
};

class UmeNode_TfNonZero final : public UmeNode_TfIndexBase {
public:
  UmeNode_TfNonZero();
  Ume_ErrorHandle_t configure() override;

private:
  tflite::ops::custom::NonZeroParams m_params{};
};

}  // namespace ume::cpu

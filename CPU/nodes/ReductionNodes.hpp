// The reduction nodes (mean, minimum, maximum, product, sum) and the
// moments node. Each binds its data input, then the "axes" tensor
// parameter as the next kernel input, its outputs, and fills keep_dims.
// Mean and Moments bind every input-0 and output they are given ("plain");
// the others take exactly one input and one output ("strict").
#pragma once

#include "CPU/CpuCustomOp/Moments.hpp"
#include "CPU/CpuCustomOp/Reduce.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"

namespace ume::cpu {

template <typename Block>
class UmeNode_TfReduction : public UmeNode_Tflite {
public:
  Ume_ErrorHandle_t configure() override;

  const Block& getParams() const { return m_params; }

protected:
  UmeNode_TfReduction(TfLiteRegistration* registration, bool strict);

  Block m_params{};

private:
  Ume_ErrorHandle_t readParam(const Ume_Param_t& param);

  bool m_strict;
};

extern template class UmeNode_TfReduction<tflite::ops::custom::ReduceParams>;
extern template class UmeNode_TfReduction<tflite::ops::custom::MomentsParams>;

class UmeNode_ReduceMean final : public UmeNode_TfReduction<tflite::ops::custom::ReduceParams> {
public:
  UmeNode_ReduceMean();
};

class UmeNode_ReduceMin final : public UmeNode_TfReduction<tflite::ops::custom::ReduceParams> {
public:
  UmeNode_ReduceMin();
};

class UmeNode_ReduceMax final : public UmeNode_TfReduction<tflite::ops::custom::ReduceParams> {
public:
  UmeNode_ReduceMax();
};

class UmeNode_ReduceProd final : public UmeNode_TfReduction<tflite::ops::custom::ReduceParams> {
public:
  UmeNode_ReduceProd();
};

class UmeNode_ReduceSum final : public UmeNode_TfReduction<tflite::ops::custom::ReduceParams> {
public:
  UmeNode_ReduceSum();
};

class UmeNode_TfMoments final : public UmeNode_TfReduction<tflite::ops::custom::MomentsParams> {
public:
  UmeNode_TfMoments();
};

}  // namespace ume::cpu

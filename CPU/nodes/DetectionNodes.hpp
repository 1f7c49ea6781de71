// The detection and proposal nodes: proposal generation, collection and
// distribution over pyramid levels, and four forms of non-maximum
// suppression. Each reads its op config into its kernel's parameter block
// and binds its tensors in op-config order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "CPU/CpuCustomOp/BoxWithNmsLimit.hpp"
#include "CPU/CpuCustomOp/CollectRpnProposals.hpp"
#include "CPU/CpuCustomOp/DetectionOutput.hpp"
#include "CPU/CpuCustomOp/DistributeFpnProposals.hpp"
#include "CPU/CpuCustomOp/GenerateProposals.hpp"
#include "CPU/CpuCustomOp/MultiClassNms.hpp"
#include "CPU/CpuCustomOp/NonMaxSuppression.hpp"
#include "CPU/nodes/UmeNode_Tflite.hpp"

namespace ume::cpu {

// Reads a scalar parameter into a block; false for a name the class does
// not know. With a null param it only answers whether it knows it.
using ScalarReader = std::function<bool(const std::string& name, const Ume_Param_t* param)>;

// What the detection classes share: binding by op-config index and
// reading parameters.
class DetectionNode : public UmeNode_Tflite {
protected:
  explicit DetectionNode(TfLiteRegistration* registration, const std::vector<std::string>& required);

  std::shared_ptr<CpuTensor> inputTensor(uint32_t i) const;
  std::shared_ptr<CpuTensor> outputTensor(uint32_t i) const;
  void bindInput(uint32_t i, bool optional);
  void bindOutput(uint32_t i);
  // A tensor parameter a class takes: its first `count` 32-bit values
  // (float32 or int32, copied as they are); `seen`, when set, turns true
  // once the parameter was read.
  struct TensorField {
    const char* name;
    void* words;
    size_t count;
    bool* seen = nullptr;
  };
  // Every parameter of the op config in order: the tensor ones, scalars
  // through `readScalar`; a tensor parameter that names a known scalar is
  // skipped when `skipNamedTensors`, anything else ends with
  // UME_GRAPH_ERROR_INVALID_ARGUMENT. Required names are marked seen.
  Ume_ErrorHandle_t readParams(const std::vector<TensorField>& tensors, const ScalarReader& readScalar,
                               bool skipNamedTensors = false);
};

// A scalar parameter and the block field it fills; Truncated is read as a
// number and truncated toward zero.
struct Truncated {
  int32_t* target;
};
struct ScalarField {
  const char* name;
  std::variant<float*, int32_t*, uint32_t*, bool*, Truncated> field;
};

// The scalar reader of a table of fields.
ScalarReader fieldReader(std::vector<ScalarField> fields);

// Logs the failed check and answers UME_GRAPH_ERROR_INVALID_ARGUMENT.
Ume_ErrorHandle_t refuseCheck(const char* check);

// A node whose kernel reports how many rows it filled: after each
// successful run the row outputs show that count as their first
// dimension; memory and the kernel keep the configured capacity.
class RowCountNode : public DetectionNode {
public:
  Ume_ErrorHandle_t execute() override;

protected:
  using DetectionNode::DetectionNode;
  virtual int32_t rowsWritten() const = 0;
  // Outputs whose first dimension counts rows, in op-config order.
  std::vector<std::shared_ptr<CpuTensor>> m_outputTensors;
};

class UmeNode_TfCollectRpnProposals final : public DetectionNode {
public:
  UmeNode_TfCollectRpnProposals();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::CollectRpnProposalsParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::CollectRpnProposalsParams m_params{2, 6, 2000};
};

class UmeNode_TfDistributeFpnProposals final : public DetectionNode {
public:
  UmeNode_TfDistributeFpnProposals();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::DistributefpnParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::DistributefpnParams m_params{5, 2, 224, 4};
};

class UmeNode_TfGenerateProposals final : public RowCountNode {
public:
  UmeNode_TfGenerateProposals();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::GenerateProposalsParams& getParams() const { return m_params; }

private:
  int32_t rowsWritten() const override { return m_params.outputRowCount; }
  tflite::ops::custom::GenerateProposalsParams m_params{};
};

class UmeNode_TfBoxWithNmsLimit final : public RowCountNode {
public:
  UmeNode_TfBoxWithNmsLimit();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::BoxWithNmsLimitParams& getParams() const { return m_params; }

private:
  int32_t rowsWritten() const override { return m_params.outputRowCount; }
  tflite::ops::custom::BoxWithNmsLimitParams m_params{};
};

class UmeNode_TfDetectionOutput final : public DetectionNode {
public:
  UmeNode_TfDetectionOutput();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::DetectionOutputParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::DetectionOutputParams m_params{};
};

class UmeNode_TfMultiClassNms final : public DetectionNode {
public:
  UmeNode_TfMultiClassNms();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::MulticlassNmsParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::MulticlassNmsParams m_params{};
};

class UmeNode_TfNms final : public DetectionNode {
public:
  UmeNode_TfNms();
  Ume_ErrorHandle_t configure() override;
  const tflite::ops::custom::NmsParams& getParams() const { return m_params; }

private:
  tflite::ops::custom::NmsParams m_params{};
};

}  // namespace ume::cpu

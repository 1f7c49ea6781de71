// Nodes whose operation is implemented by a loaded operation package: the
// node translates graph tensors and params into the package's records and
// runs the implementation the package hands out at finalize.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/NodeCommon.hpp"
#include "CPU/src/Return.hpp"
#include "api/UmeOpConfig.h"
#include "api/UmeOpPackage.h"

namespace ume::cpu {

class CpuOpPackage;
class CpuTensor;

class OpPkgNode : public NodeCommon {
public:
  OpPkgNode(const Ume_OpConfig_t& opConfig, std::shared_ptr<CpuOpPackage> package);
  // Frees whatever release has not freed yet, so a node dropped without
  // release (failed creation, interrupted graph release) leaks nothing.
  ~OpPkgNode() override;

  // Obtains the package's implementation; a later finalize replaces it, so
  // the node never holds more than one.
  Ume_ErrorHandle_t prepare() override;
  Ume_ErrorHandle_t execute() override;
  Ume_ErrorHandle_t release() override;
  Ume_ErrorHandle_t validate(Ume_OpConfig_t opConfig) override;
  Ume_ErrorHandle_t configure() override;

  virtual Ume_ErrorHandle_t addInputTensor(std::shared_ptr<CpuTensor> tensor);
  virtual Ume_ErrorHandle_t addOutputTensor(std::shared_ptr<CpuTensor> tensor);

  Ume_ErrorHandle_t addParam(Ume_Param_t param);
  // Points the package's tensor records at the current data, taking NATIVE
  // output blocks first.
  Ume_ErrorHandle_t acquireTensorMemory();

  // The node as the package sees it.
  const UmeOpPackage_Node_t* packageNode() const { return m_packageNode.get(); }
  size_t opImplCount() const { return m_opPkgOpImpl.size(); }

private:
  // The record createOpImpl pointed at, and a copy of its two words. The
  // pointer itself goes back to freeOpImpl: a package may free through it.
  struct OpImplEntry {
    OpPkgOpImpl* handedOut;
    OpPkgOpImpl impl;
  };
  using TensorIds = std::unordered_map<const OpPkgTensor*, uint32_t>;

  Ume_ErrorHandle_t addTensor(std::shared_ptr<CpuTensor> tensor, std::vector<OpPkgTensor*>& list, TensorIds& ids);
  void syncPackageNode();
  std::shared_ptr<CpuTensor> graphTensorOf(const TensorIds& ids, const OpPkgTensor* record) const;
  Ume_ErrorHandle_t finishExecute();
  void freeOpImpl(OpPkgOpImpl* handedOut) const;
  // Frees implementations, package records and op-config arrays; runs its
  // work once, whether from release or from the destructor.
  void releaseOnce();

  std::shared_ptr<UmeOpPackage_Node_t> m_packageNode;
  std::shared_ptr<CpuOpPackage> m_package;
  std::vector<OpImplEntry> m_opPkgOpImpl;
  // The names the package's node record points at.
  std::string m_name;
  std::string m_typeName;
  std::string m_packageName;
  std::vector<OpPkgTensor*> m_inputs;
  std::vector<OpPkgTensor*> m_outputs;
  TensorIds m_inputIds;
  TensorIds m_outputIds;
  std::vector<OpPkgParam*> m_params;
  bool m_released = false;
};

// Builds, validates (through the package) and configures a node; a node
// that fails a step is dropped here.
util::Return<std::shared_ptr<IUmeNode>> makeOpPkgNode(Ume_OpConfig_t opConfig, std::shared_ptr<CpuOpPackage> package,
                                                      uint64_t graphHandle);

// Fills a package tensor record from a graph tensor:
// UME_GRAPH_ERROR_INVALID_HANDLE for a missing tensor, UME_COMMON_ERROR_GENERAL
// for a data type packages are not given.
Ume_ErrorHandle_t deepCopyOpPkgTensor(std::shared_ptr<CpuTensor> tensor, OpPkgTensor& record);

// Copies the tensor's quantization; per-axis arrays stay the tensor's.
void deepCopyQuantizeParams(OpPkgTensor& record, CpuTensor& tensor);
// The same from a quantization record: the definition and encoding always,
// the encoding's members only when it is defined.
void deepCopyQuantizeParams(OpPkgTensor& record, const Ume_QuantizeParams_t& source);

// The data type a package sees for a graph data type; UME_COMMON_ERROR_GENERAL
// (out unchanged) for a type packages are not given.
Ume_ErrorHandle_t toOpPkgDataType(Ume_DataType_t dataType, Ume_DataType_t& out);

// A scalar param as the 64-bit float a package receives.
double opPkgScalarValue(const Ume_Scalar_t& scalar);

}  // namespace ume::cpu

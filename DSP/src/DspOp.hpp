// The host-side description of one node of a DSP graph. The graph numbers
// and owns it; at finalize it writes itself as the op record (tag 8).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DSP/src/DspTensor.hpp"
#include "api/UmeOpConfig.h"

namespace ume::dsp {

constexpr uint32_t kOpRecordFixedBytes = 216;
constexpr uint32_t kOpParamEntryBytes = 88;
constexpr uint32_t kParamNameBytes = 64;

// One parameter as the op keeps it.
struct DspOpParam {
  uint32_t paramType = UME_PARAMTYPE_SCALAR;  // Ume_ParamType_t
  char name[kParamNameBytes] = {};            // truncating copy
  Ume_Scalar_t scalar{};                      // paramType scalar: the application's bytes
  IDspTensor* tensor = nullptr;               // paramType tensor: the static tensor (borrowed)
};

class IDspOp : public IFlatData {
public:
  virtual uint32_t setId(uint64_t id) = 0;
  virtual uint64_t getId() const = 0;
  virtual std::string getName() const = 0;
  virtual std::string getTypeName() const = 0;
  virtual std::string getPackageName() const = 0;
  virtual const std::vector<IDspTensor*>& getInputs() const = 0;
  virtual const std::vector<IDspTensor*>& getOutputs() const = 0;
  virtual const std::vector<DspOpParam>& getParams() const = 0;
  // No caller uses it; kept so every implementation answers the same slot.
  virtual uint32_t reservedQuery() = 0;
};

class DspOpApi final : public IDspOp {
public:
  DspOpApi(std::string name, std::string typeName, std::string packageName)
      : m_typeName(std::move(typeName)), m_name(std::move(name)), m_packageName(std::move(packageName)) {}

  // 0 when the record would not fit a u32 size field.
  uint32_t getFlatDataSize() const override;
  uint32_t writeFlatData(void* buffer, uint32_t size) override;
  uint32_t reservedFlatDataOp() override { return 0; }

  uint32_t setId(uint64_t id) override {
    m_id = id;
    return 0;
  }
  uint64_t getId() const override { return m_id; }
  std::string getName() const override { return m_name; }
  std::string getTypeName() const override { return m_typeName; }
  std::string getPackageName() const override { return m_packageName; }
  const std::vector<IDspTensor*>& getInputs() const override { return m_inputs; }
  const std::vector<IDspTensor*>& getOutputs() const override { return m_outputs; }
  const std::vector<DspOpParam>& getParams() const override { return m_params; }
  uint32_t reservedQuery() override { return 0xFFFFFFFF; }

  uint32_t addInput(IDspTensor* tensor) {
    m_inputs.push_back(tensor);
    return 0;
  }
  uint32_t addOutput(IDspTensor* tensor) {
    m_outputs.push_back(tensor);
    return 0;
  }
  uint32_t addParam(const DspOpParam& param) {
    m_params.push_back(param);
    return 0;
  }

private:
  uint64_t m_id = 0;
  std::string m_typeName;
  std::string m_name;
  std::string m_packageName;
  std::vector<IDspTensor*> m_inputs;
  std::vector<IDspTensor*> m_outputs;
  std::vector<DspOpParam> m_params;
};

// Whether an op with these counts has a record whose size fits a u32; the
// graph entry refuses the node otherwise.
bool opRecordSizeFits(uint64_t inputs, uint64_t outputs, uint64_t params);

// Null when memory runs out. The id is left for the graph to set.
IDspOp* createDspOp(const std::string& name, const std::string& typeName, const std::string& packageName,
                    const std::vector<IDspTensor*>& inputs, const std::vector<IDspTensor*>& outputs,
                    const std::vector<DspOpParam>& params);

}  // namespace ume::dsp

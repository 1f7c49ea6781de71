// Graph-building helpers of the tests against the simulated signal
// processor: op configs with owned storage, fault rules on a request tag,
// and the requests the simulator logged.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "DSP/src/support/BackendSimSupport.hpp"
#include "Platform/DspSimControl/DspSimControl.h"
#include "api/UmeOpConfig.h"

namespace ume::dsp::test {

// An op config whose tensor records, params and names the builder owns.
class OpBuilder {
public:
  // The builder owns every string and record the config points at, so the config from get stays
  // usable only while this builder lives.
  OpBuilder(std::string name, std::string type) : m_name(std::move(name)), m_type(std::move(type)) {}
  // Each call appends a copy of the record, so the order of calls is the order of the config's
  // inputs; later changes to the caller's tensor are not seen.
  OpBuilder& input(const Ume_Tensor_t& tensor) {
    m_inputs.push_back(tensor);
    return *this;
  }
  OpBuilder& output(const Ume_Tensor_t& tensor) {
    m_outputs.push_back(tensor);
    return *this;
  }
  // Scalar params are always typed UINT_32; the name is stored apart and attached to the param
  // only when get runs.
  OpBuilder& scalar(std::string name, uint32_t value) {
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_SCALAR;
    param.scalarParam.dataType = UME_DATATYPE_UINT_32;
    param.scalarParam.uint32Value = value;
    return add(std::move(name), param);
  }
  OpBuilder& tensor(std::string name, const Ume_Tensor_t& tensor) {
    Ume_Param_t param{};
    param.paramType = UME_PARAMTYPE_TENSOR;
    param.tensorParam = tensor;
    return add(std::move(name), param);
  }
  // Name pointers are set here rather than in add, and the config points into this builder's
  // vectors, so an input, output or param added after get can leave the earlier config pointing at
  // moved storage.
  Ume_OpConfig_t get() {
    for (size_t i = 0; i < m_params.size(); ++i) m_params[i].name = m_paramNames[i].c_str();
    Ume_OpConfig_t config{};
    config.version = UME_OPCONFIG_VERSION_1;
    config.v1 = {m_name.c_str(),
                 UME_OP_PACKAGE_NAME_BUILTIN,
                 m_type.c_str(),
                 static_cast<uint32_t>(m_params.size()),
                 m_params.empty() ? nullptr : m_params.data(),
                 static_cast<uint32_t>(m_inputs.size()),
                 m_inputs.data(),
                 static_cast<uint32_t>(m_outputs.size()),
                 m_outputs.data()};
    return config;
  }

private:
  OpBuilder& add(std::string name, const Ume_Param_t& param) {
    m_paramNames.push_back(std::move(name));
    m_params.push_back(param);
    return *this;
  }
  std::string m_name, m_type;
  // A deque keeps each name in place when more are appended, so name pointers handed out by an
  // earlier get stay valid.
  std::deque<std::string> m_paramNames;
  std::vector<Ume_Param_t> m_params;
  std::vector<Ume_Tensor_t> m_inputs, m_outputs;
};

// Rereads the whole simulator log on every call and counts the requests carrying this tag.
inline size_t requestsWithTag(uint32_t tag) {
  size_t count = 0;
  for (const auto& request : readSimLog().requests) count += request.tag == tag ? 1 : 0;
  return count;
}

// A fatal assertion here returns only from this helper, not from the calling test, so a refused
// rule does not stop the caller.
inline void faultOnTag(uint32_t tag, DspSim_FaultAction_t action, uint32_t status = 0, const char* message = nullptr) {
  DspSim_FaultRule_t rule{DSPSIM_MATCH_TAG, tag, action, status, message, 1};
  ASSERT_EQ(DspSim_addFaultRule(&rule), 0);
}

}  // namespace ume::dsp::test

// The smallest graph that runs on the simulated signal processor in
// scripted mode: in -> Relu -> out, u8 [1, 4], the skeleton answering a
// scripted output; with an execute record over a buffer of its own.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "DSP/src/support/GraphSimSupport.hpp"
#include "DSP/src/support/ModelTestSupport.hpp"
#include "api/UmeInterface.h"

namespace ume::dsp::test {

// A tensor record for one execute, over a buffer of its own.
struct ExecuteRecord {
  ExecuteRecord(ApiTensor& tensor, std::vector<uint8_t> bytes) : data(std::move(bytes)), record(tensor.get()) {
    record.v1.clientBuf = {data.data(), static_cast<uint32_t>(data.size())};
  }
  std::vector<uint8_t> data;
  Ume_Tensor_t record;
};

struct ReluGraph {
  static constexpr uint8_t kUntouched = 0xEE;

  ReluGraph() {
    for (ApiTensor* tensor : {&in, &out}) tensor->scaleOffset(0.5f, 0);
  }
  void build(const UME_INTERFACE_VER_TYPE& t, Ume_ContextHandle_t context, const char* name) {
    ASSERT_EQ(t.graphCreate(context, name, nullptr, &handle), UME_SUCCESS) << name;
    in.v1().name = "in";
    out.v1().name = "out";
    ASSERT_EQ(t.tensorCreateGraphTensor(handle, &in.get()), UME_SUCCESS);
    ASSERT_EQ(t.tensorCreateGraphTensor(handle, &out.get()), UME_SUCCESS);
    OpBuilder relu("relu", "Relu");
    ASSERT_EQ(t.graphAddNode(handle, relu.input(in.get()).output(out.get()).get()), UME_SUCCESS);
  }
  // One execute whose output the skeleton answers with `scripted`; the
  // output buffer starts as kUntouched.
  Ume_ErrorHandle_t execute(const UME_INTERFACE_VER_TYPE& t, const std::vector<uint8_t>& scripted,
                            Ume_ProfileHandle_t profile = 0) {
    EXPECT_EQ(DspSim_scriptOutput(out.v1().id, scripted.data(), static_cast<uint32_t>(scripted.size())), 0);
    ExecuteRecord input(in, {1, 2, 3, 4}), output(out, std::vector<uint8_t>(4, kUntouched));
    const Ume_ErrorHandle_t result = t.graphExecute(handle, &input.record, 1, &output.record, 1, profile, 0);
    lastOutput = output.data;
    return result;
  }

  ApiTensor in{UME_TENSOR_TYPE_APP_WRITE, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  ApiTensor out{UME_TENSOR_TYPE_APP_READ, UME_DATATYPE_UFIXED_POINT_8, {1, 4}};
  Ume_GraphHandle_t handle = 0;
  std::vector<uint8_t> lastOutput;
};

}  // namespace ume::dsp::test

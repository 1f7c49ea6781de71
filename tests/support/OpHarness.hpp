// The API-level harness of operation tests. A test describes one operation
// (or a small graph) compactly; the harness loads libUmeCpu.so once per
// process, drives it only through the provider's interface table as an
// application would (backend, context, graph, tensors, nodes, finalize,
// two executes, teardown) and hands back every status and every output.
//
//   OpCase c{"Relu", {}, {tensorF32("in", {1, 4}, {-1, 0, 2, -3})}, {outputF32("out", {1, 4})}};
//   RunResult r = runOp(c);
//   ASSERT_TRUE(r.ok()) << r.describe();
//   EXPECT_TRUE(nearFloats(r.output<float>(0), {0, 0, 2, 0}));
//
// Comparison and quantization helpers are in OpCompare.hpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/UmeInterface.h"

namespace ume::test {

// One tensor of a case. Inputs default to APP_WRITE; use outputF32 / outputU8
// (APP_READ) for results, `as(UME_TENSOR_TYPE_STATIC)` for weights and
// `as(UME_TENSOR_TYPE_NATIVE)` for tensors between two nodes.
struct TensorSpec {
  std::string name;
  Ume_TensorType_t type = UME_TENSOR_TYPE_APP_WRITE;
  Ume_DataType_t dataType = UME_DATATYPE_FLOAT_32;
  std::vector<uint32_t> dims{};
  // Undefined unless set; `axisScaleOffsets` backs an axis encoding,
  // `bitWidthScales` and `bitWidthOffsets` the bit-width axis one.
  Ume_QuantizeParams_t quant{UME_DEFINITION_UNDEFINED, UME_QUANTIZATION_ENCODING_UNDEFINED, {}};
  std::vector<Ume_ScaleOffset_t> axisScaleOffsets{};
  std::vector<float> bitWidthScales{};
  std::vector<int32_t> bitWidthOffsets{};
  // The bit-width axis record is given with null offsets (read as zeros).
  bool nullBitWidthOffsets = false;
  Ume_TensorMemType_t memType = UME_TENSORMEMTYPE_RAW;
  // Raw little-endian element bytes (inputs and STATIC tensors only).
  std::vector<uint8_t> data{};

  TensorSpec& as(Ume_TensorType_t t) {
    type = t;
    return *this;
  }
  // Scale-offset encoding; offset is the negated zero point.
  TensorSpec& quantized(float scale, int32_t offset);
  // One scale and offset per index of `axis`.
  TensorSpec& quantizedPerAxis(int32_t axis, const std::vector<float>& scales, const std::vector<int32_t>& offsets);
  // The same in the bit-width axis encoding.
  TensorSpec& quantizedPerAxisBitWidth(uint32_t bitwidth, int32_t axis, const std::vector<float>& scales,
                                       const std::vector<int32_t>& offsets);
};

template <typename T>
std::vector<uint8_t> toBytes(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

TensorSpec tensorF32(std::string name, std::vector<uint32_t> dims, const std::vector<float>& values);
TensorSpec tensorI32(std::string name, std::vector<uint32_t> dims, const std::vector<int32_t>& values);
// Unsigned 8-bit fixed point (scale, offset = -zero point).
TensorSpec tensorU8(std::string name, std::vector<uint32_t> dims, const std::vector<uint8_t>& values, float scale,
                    int32_t offset);
TensorSpec outputF32(std::string name, std::vector<uint32_t> dims);
TensorSpec outputU8(std::string name, std::vector<uint32_t> dims, float scale, int32_t offset);
TensorSpec outputI32(std::string name, std::vector<uint32_t> dims);

// A scalar or a (STATIC) tensor parameter.
struct ParamSpec {
  std::string name;
  bool isTensor = false;
  Ume_Scalar_t scalar{};
  TensorSpec tensor;
};

ParamSpec scalarF32(std::string name, float value);
ParamSpec scalarU32(std::string name, uint32_t value);
ParamSpec scalarI32(std::string name, int32_t value);
ParamSpec scalarBool(std::string name, bool value);
// Any data type: the low bytes of `word` as the value (as an application
// filling Ume_Scalar_t's union would).
ParamSpec scalarRaw(std::string name, Ume_DataType_t dataType, uint64_t word);
// A 32-bit tensor parameter ("stride" {2}, "pad_amount" {2, 2}).
ParamSpec tensorParamU32(std::string name, std::vector<uint32_t> dims, const std::vector<uint32_t>& values);
// A 1-D float32 or int32 tensor parameter ("img_size_ratio", "size").
ParamSpec tensorParamF32(std::string name, const std::vector<float>& values);
ParamSpec tensorParamI32(std::string name, const std::vector<int32_t>& values);

// One node; inputs and outputs name tensors of the graph case.
struct NodeSpec {
  std::string name;
  std::string opType;
  std::vector<ParamSpec> params;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::string package = UME_OP_PACKAGE_NAME_BUILTIN;
};

struct GraphCase {
  std::vector<TensorSpec> tensors;  // created in this order, before the nodes
  std::vector<NodeSpec> nodes;      // added in this order
};

// The common single-operation case.
struct OpCase {
  std::string opType;
  std::vector<ParamSpec> params;
  std::vector<TensorSpec> inputs;
  std::vector<TensorSpec> outputs;
  std::string package = UME_OP_PACKAGE_NAME_BUILTIN;

  GraphCase toGraph() const;
};

struct RunOptions {
  int executions = 2;
  // Runs the remaining executes after one fails, so that a test can see
  // each give its answer (RunResult::outputs then holds the successful
  // ones only).
  bool executeAfterRefusal = false;
  // Sets the CPU graph's per-node callback mode (which also turns node
  // fusion off) and records what every node saw in the last execute.
  bool captureNodes = false;
  // Profiles the run (detailed level) and counts the nodes the last
  // execute ran, so that a test can see fusion.
  bool countNodes = false;
  // Asks backendValidateOpConfig about each node's config right before
  // graphAddNode takes it, recorded in RunResult::validations; its answer
  // does not stop the run.
  bool validateNodes = false;
  // Input bytes for single executes: runInputs[run][tensor name] replaces
  // that input's data in execute run + 1 (same size as the case's).
  std::vector<std::map<std::string, std::vector<uint8_t>>> runInputs;
  // An op package to register ("" for none), with its provider symbol.
  std::string opPackagePath;
  std::string opPackageProvider;
  // Goes on with the same backend after the package's registration is
  // refused, so that a test can see the backend still run the graph.
  bool runAfterPackageRefusal = false;
  // Called on the running thread right before and right after execute
  // run + 1, while every object of the run is alive.
  std::function<void(int run)> beforeExecute;
  std::function<void(int run)> afterExecute;
};

// A tensor record as the per-node callback saw it, data copied.
struct CapturedTensor {
  std::string name;
  Ume_DataType_t dataType = UME_DATATYPE_UNDEFINED;
  std::vector<uint32_t> dims;
  std::vector<uint8_t> data;
};

struct CapturedNode {
  std::string name;
  std::string typeName;
  std::vector<CapturedTensor> inputs;
  std::vector<CapturedTensor> outputs;
};

struct RunResult {
  // Each API call's status, named in call order ("backendCreate",
  // "tensorCreate in", "graphAddNode op", "graphFinalize", "graphExecute 1",
  // ..., "contextFree", "backendFree"). Steps after a failed one are skipped
  // (teardown always runs), but for the executes with
  // RunOptions::executeAfterRefusal.
  std::vector<std::pair<std::string, Ume_ErrorHandle_t>> statuses;
  // outputs[run][k]: the bytes of the k-th APP_READ tensor after execute
  // run + 1 (buffers are poisoned with 0xCD before each execute).
  std::vector<std::vector<std::vector<uint8_t>>> outputs;
  std::vector<std::string> outputNames;
  // Inputs whose application buffer differed after an execute from the
  // bytes bound ("x after graphExecute 2"): the backend never writes them.
  std::vector<std::string> changedInputs;
  // Every message the backend's logger received.
  std::vector<std::string> log;
  // With RunOptions::captureNodes: the nodes of the last execute, in run order.
  std::vector<CapturedNode> nodes;
  // With RunOptions::captureNodes: the nodes of every execute.
  std::vector<std::vector<CapturedNode>> nodeRuns;
  // With RunOptions::countNodes: how many nodes the last execute ran.
  uint32_t nodesRun = 0;
  // With RunOptions::validateNodes: backendValidateOpConfig's answer for
  // each node reached, by node name in add order.
  std::vector<std::pair<std::string, Ume_ErrorHandle_t>> validations;

  // True when every recorded status is UME_SUCCESS, every execute ran and
  // no input changed.
  bool ok() const;
  // The status of a step (UME_SUCCESS when it did not run); `step` is the
  // name as recorded, e.g. "graphAddNode op".
  Ume_ErrorHandle_t status(const std::string& step) const;
  // The first failed step's status, or UME_SUCCESS.
  Ume_ErrorHandle_t firstFailure() const;
  // True when every execute produced the same bytes.
  bool executionsAgree() const;
  // Output k (or by name) of the last execute, as elements of T.
  template <typename T>
  std::vector<T> output(size_t k) const {
    std::vector<T> values;
    if (outputs.empty() || k >= outputs.back().size()) return values;
    const std::vector<uint8_t>& bytes = outputs.back()[k];
    values.resize(bytes.size() / sizeof(T));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
  }
  template <typename T>
  std::vector<T> output(const std::string& name) const {
    for (size_t k = 0; k < outputNames.size(); ++k) {
      if (outputNames[k] == name) return output<T>(k);
    }
    return {};
  }
  // Statuses and log lines, for a failed assertion's message.
  std::string describe() const;
};

RunResult runGraph(const GraphCase& graphCase, const RunOptions& options = {});
RunResult runOp(const OpCase& opCase, const RunOptions& options = {});
// The same run through another backend's interface table (the CPU
// backend's when api is cpuApi()).
RunResult runGraphOn(const UME_INTERFACE_VER_TYPE* api, const GraphCase& graphCase, const RunOptions& options = {});

// The CPU provider's interface table (null when libUmeCpu.so cannot be
// loaded); the library stays loaded for the life of the process.
const UME_INTERFACE_VER_TYPE* cpuApi();

// Element size in bytes of a data type (0 for an unknown type).
size_t elementSize(Ume_DataType_t dataType);

}  // namespace ume::test

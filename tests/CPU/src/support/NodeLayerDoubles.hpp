// Node-layer doubles: a kernel on the TfLite kernel interface with its
// adapter node (output = input + 1 through a scratch temporary, an arena
// temporary and the graph's CPU backend context) and an XNNPACK clamp node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CPU/nodes/UmeNode_Tflite.hpp"
#include "CPU/nodes/XnnPackNode.hpp"
#include "CPU/src/support/CoreHarness.hpp"

namespace ume::cpu::test {

// What the kernel double saw, reset by resetKernelTrace().
struct KernelTrace {
  std::vector<std::string> calls;          // "init", "prepare", "invoke", "free"
  bool scratchSeenDuringInvoke = false;    // the scratch tensor had memory inside invoke
  bool externalContextSeen = false;        // type 3 reached the graph's context
  void* scratchDataAfterInvoke = nullptr;  // what the scratch tensor points at after invoke
};
KernelTrace& kernelTrace();
void resetKernelTrace();

// The kernel records: with and without a free entry.
TfLiteRegistration* addOneKernel();
TfLiteRegistration* addOneKernelWithoutFree();

// Steps the adapter test node went through, in order ("setOpConfig",
// "validate", "configure", "destroyed").
std::vector<std::string>& nodeSteps();

// An adapter node: one float input, one float output; the scalar parameter
// "required" is required. The op config's name picks a failure: "fail-validate"
// (UME_OP_PACKAGE_ERROR_VALIDATION_FAILURE) or "fail-configure"
// (UME_GRAPH_ERROR_INVALID_ARGUMENT).
class AddOneAdapterNode : public UmeNode_Tflite {
public:
  AddOneAdapterNode();
  ~AddOneAdapterNode() override;
  Ume_ErrorHandle_t setOpConfig(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph) override;
  Ume_ErrorHandle_t validate(Ume_OpConfig_t opConfig) override;
  Ume_ErrorHandle_t configure() override;
};

// The same node on a kernel whose prepare and invoke throw.
class ThrowingKernelNode : public AddOneAdapterNode {
public:
  ThrowingKernelNode();
};

// The same node on a kernel that computes input + 1 as a parallel region,
// one index per element, and returns success. When the index given to
// injectTaskFailure comes up, that index's task throws instead.
class ParallelKernelNode : public AddOneAdapterNode {
public:
  ParallelKernelNode();
};
// -1: no task fails.
void injectTaskFailure(int index);

// An XNNPACK clamp: one input, one output, scalar "min_value" and
// "max_value" (defaults 0 and +inf); float32 or unsigned 8-bit.
class ClampXnnPackNode : public XnnPackNode {
public:
  Ume_ErrorHandle_t configure() override;
  Ume_ErrorHandle_t execute() override;
  // The pool the last execute set the operator up on (none: the calling
  // thread alone).
  pthreadpool_t lastPool() const { return m_lastPool; }

private:
  float m_min = 0.0f;
  float m_max = 0.0f;
  pthreadpool_t m_lastPool = nullptr;
};

// Makes a graph tensor from a full record (quantization included); its id,
// or UINT32_MAX.
uint32_t addRecordTensor(GraphHarness& harness, Ume_Tensor_t record);

// A float scalar parameter named name.
Ume_Param_t floatParam(const char* name, float value);

// A scalar parameter of any data type: the low 32 bits of its value word.
Ume_Param_t scalarBitsParam(const char* name, Ume_DataType_t dataType, uint32_t bits);

// Builds a node of class T for the op config and joins it to the graph as
// graph->addNode would: wired to the producers of its NATIVE inputs and
// appended to the node list, with the given id.
template <typename T>
std::shared_ptr<IUmeNode> joinNode(GraphHarness& harness, OpConfigBuilder& builder, uint64_t id,
                                   Ume_ErrorHandle_t* status = nullptr);

}  // namespace ume::cpu::test

#include "CPU/src/support/NodeLayerDoubles.inl"

// Small node classes that drive the graph in tests: they follow the node
// framing (take NATIVE output memory, compute, per-node callback, release
// inputs) with trivial computations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CPU/src/NodeCommon.hpp"
#include "CPU/src/Return.hpp"

namespace ume::cpu::test {

// Op type names the test node source knows.
constexpr const char* kCopyType = "Copy";      // output 0 = input 0
constexpr const char* kAddOneType = "AddOne";  // adapter style: float + 1 through a scratch block
constexpr const char* kFailPrepareType = "FailPrepare";
constexpr const char* kFailExecuteType = "FailExecute";
constexpr const char* kFailOnceType = "FailOnce";  // fails its first execute, copies afterwards
constexpr const char* kRefuseConfigureType = "RefuseConfigure";
constexpr const char* kPoolCopyType = "PoolCopy";    // a copy that runs on the graph's XNNPACK pool
constexpr const char* kPlainCopyType = "PlainCopy";  // a copy that describes its run as a plain call
constexpr const char* kMixType = "Mix";              // any inputs to any outputs, see mixElement
constexpr const char* kTestPackage = "oru.nexo";

// The test node classes by type name (kCopyType …); the core test binaries
// install it as the node factory's source (TestSeams.cpp).
util::Return<std::shared_ptr<IUmeNode>> testNodeSource(const Ume_OpConfig_t& opConfig, Ume_GraphHandle_t graph);

class TestNodeBase : public NodeCommon {
public:
  Ume_ErrorHandle_t prepare() override { return UME_SUCCESS; }
  Ume_ErrorHandle_t execute() override;
  Ume_ErrorHandle_t release() override;
  Ume_ErrorHandle_t validate(Ume_OpConfig_t opConfig) override;
  Ume_ErrorHandle_t configure() override { return UME_SUCCESS; }

  int executeCount() const { return m_executeCount; }
  int releaseCount() const { return m_releaseCount; }

protected:
  // The node's own computation, between taking output memory and the
  // callback; a non-zero status ends the node's execute.
  virtual Ume_ErrorHandle_t compute() = 0;
  std::shared_ptr<CpuTensor> input(uint32_t index) const;
  std::shared_ptr<CpuTensor> output(uint32_t index) const;

  int m_executeCount = 0;
  int m_releaseCount = 0;
};

class CopyNode : public TestNodeBase {
protected:
  Ume_ErrorHandle_t compute() override;
};

// Asks the kernel memory manager for a scratch block of the output's size
// at prepare, and computes through it at execute.
class AddOneNode : public TestNodeBase {
public:
  Ume_ErrorHandle_t prepare() override;

protected:
  Ume_ErrorHandle_t compute() override;
};

// Marks itself as an XNNPACK node and counts the executes that found the
// graph's pool (not the calling thread alone) to run on.
class PoolCopyNode : public CopyNode {
public:
  bool runsOnGraphThreadPool() const override { return true; }
  int onPoolCount() const { return m_onPoolCount; }

protected:
  Ume_ErrorHandle_t compute() override;

private:
  int m_onPoolCount = 0;
};

// A copy whose run is also a plain call of the same bytes.
class PlainCopyNode : public CopyNode {
public:
  bool describePlainRun(PlainRun& run) const override;
};

// Element i of output j of a Mix node, from element i (modulo their
// lengths) of its inputs, each word read as an unsigned integer: every
// output word depends on every input, so a block shared by two live
// tensors shows in the results. Tests compute the same with plain loops.
uint32_t mixElement(uint32_t output, const uint32_t* inputWords, size_t inputCount);

// Reads all its inputs and writes all its outputs (a join, a split or both).
class MixNode : public TestNodeBase {
protected:
  Ume_ErrorHandle_t compute() override;
};

class FailPrepareNode : public CopyNode {
public:
  Ume_ErrorHandle_t prepare() override { return UME_GRAPH_ERROR_INVALID_ARGUMENT; }
};

class FailExecuteNode : public TestNodeBase {
protected:
  Ume_ErrorHandle_t compute() override { return UME_GRAPH_ERROR_INVALID_ARGUMENT; }
};

class FailOnceNode : public CopyNode {
protected:
  Ume_ErrorHandle_t compute() override {
    if (m_executeCount == 1) return UME_GRAPH_ERROR_INVALID_ARGUMENT;
    return CopyNode::compute();
  }
};

class RefuseConfigureNode : public CopyNode {
public:
  Ume_ErrorHandle_t configure() override { return UME_GRAPH_ERROR_INVALID_ARGUMENT; }
};

}  // namespace ume::cpu::test

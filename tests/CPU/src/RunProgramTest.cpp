// RunProgram: a run with fixed blocks calls the plain nodes directly and
// arms the others' tensors with the same blocks; it gives the bytes of the
// nodes' own run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU/src/IUmeNode.hpp"
#include "CPU/src/support/CoreHarness.hpp"
#include "CPU/src/support/TestNodes.hpp"
#include "api/UmeLog.h"
#include "common/Logger.hpp"

namespace ume::cpu::test {
namespace {

// Below the debug and verbose levels: lines a run logs per node or tensor
// would turn the program off.
constexpr uint32_t kInfoLevel = UME_LOG_LEVEL_INFO;
constexpr uint32_t kElements = 4;

int executes(const GraphHarness& h, const std::string& name) {
  for (const auto& node : h.graph->m_nodes) {
    if (node->getName() == name) return static_cast<const TestNodeBase&>(*node).executeCount();
  }
  return -1;
}

struct Outputs {
  Ume_ErrorHandle_t status;
  std::vector<float> first, second;
};

Outputs runTwoOutputs(GraphHarness& h, uint32_t in, uint32_t out1, uint32_t out2, std::vector<float> input) {
  Outputs o{0, std::vector<float>(kElements, -1.0f), std::vector<float>(kElements, -1.0f)};
  const std::vector<Ume_Tensor_t> inputs = {
      idRecord(in, input.data(), static_cast<uint32_t>(input.size() * sizeof(float)))};
  const std::vector<Ume_Tensor_t> outputs = {idRecord(out1, o.first.data(), kElements * sizeof(float)),
                                             idRecord(out2, o.second.data(), kElements * sizeof(float))};
  o.status = h.execute(inputs, outputs);
  return o;
}

// Plain and node steps read each other's tensors, and n1 stays live across
// three nodes: a block it shared with a later tensor would change out1.
TEST(RunProgramTest, PlainStepsAndNodeStepsShareFixedBlocks) {
  GraphHarness h(kInfoLevel);
  const uint32_t in = h.appInput("in", kElements);
  const uint32_t n1 = h.nativeFloat("n1", kElements);
  const uint32_t n2 = h.nativeFloat("n2", kElements);
  const uint32_t n3 = h.nativeFloat("n3", kElements);
  const uint32_t n4 = h.nativeFloat("n4", kElements);
  const uint32_t out1 = h.appOutput("out1", kElements);
  const uint32_t out2 = h.appOutput("out2", kElements);
  ASSERT_EQ(h.addNode("p1", kPlainCopyType, {in}, {n1}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("a1", kAddOneType, {in}, {n2}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("p2", kPlainCopyType, {n2}, {n3}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("a2", kAddOneType, {n3}, {n4}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("p3", kPlainCopyType, {n1}, {out1}), UME_SUCCESS);
  ASSERT_EQ(h.addNode("c1", kCopyType, {n4}, {out2}), UME_SUCCESS);
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  EXPECT_TRUE(h.graph->hasRunProgram());

  for (float base : {1.0f, 10.0f, -3.0f}) {
    SCOPED_TRACE(base);
    const std::vector<float> x = {base, base + 0.5f, base - 2.0f, 2.0f * base};
    const Outputs o = runTwoOutputs(h, in, out1, out2, x);
    ASSERT_EQ(o.status, UME_SUCCESS);
    EXPECT_EQ(o.first, x);
    std::vector<float> plusTwo;
    for (float v : x) plusTwo.push_back(v + 2.0f);
    EXPECT_EQ(o.second, plusTwo);
  }
  // The plain nodes ran as plain calls, the others through their execute.
  EXPECT_EQ(executes(h, "p1"), 0);
  EXPECT_EQ(executes(h, "p3"), 0);
  EXPECT_EQ(executes(h, "a2"), 3);

  // With debug lines admitted the nodes run their own execute, and the
  // runs go back and forth between the two ways with the same bytes.
  const std::shared_ptr<log::Logger> logger = log::lookupLogger(h.log.handle());
  ASSERT_TRUE(logger);
  {
    logger->setMaxLevel(UME_LOG_LEVEL_DEBUG);
    const std::vector<float> x = {4.0f, 5.0f, 6.0f, 7.0f};
    const Outputs o = runTwoOutputs(h, in, out1, out2, x);
    ASSERT_EQ(o.status, UME_SUCCESS);
    EXPECT_EQ(o.first, x);
    EXPECT_EQ(o.second, (std::vector<float>{6.0f, 7.0f, 8.0f, 9.0f}));
    EXPECT_EQ(executes(h, "p1"), 1);
    EXPECT_TRUE(h.log.contains("Acquiring memory for tensor"));
    logger->setMaxLevel(kInfoLevel);
  }
  const std::vector<float> x = {-1.0f, -2.0f, -3.0f, -4.0f};
  const Outputs o = runTwoOutputs(h, in, out1, out2, x);
  ASSERT_EQ(o.status, UME_SUCCESS);
  EXPECT_EQ(o.first, x);
  EXPECT_EQ(o.second, (std::vector<float>{1.0f, 0.0f, -1.0f, -2.0f}));
  EXPECT_EQ(executes(h, "p1"), 1);
}

// Small constants are read from the program's copy, large ones where they
// are: both give the constant's bytes, run after run.
TEST(RunProgramTest, PlainStepsReadConstantsAsCreated) {
  GraphHarness h(kInfoLevel);
  const struct {
    const char* label;
    uint32_t elements;
  } sizes[] = {{"small, copied", kElements}, {"large, read in place", 2048}};
  std::vector<std::vector<float>> values;
  std::vector<uint32_t> outputs;
  for (const auto& size : sizes) {
    values.emplace_back(size.elements);
    for (uint32_t i = 0; i < size.elements; ++i) values.back()[i] = 0.5f * static_cast<float>(i) - 3.0f;
    TensorSpec spec{std::string(size.label), UME_TENSOR_TYPE_STATIC,
                    UME_DATATYPE_FLOAT_32,   {size.elements},
                    values.back().data(),    static_cast<uint32_t>(size.elements * sizeof(float))};
    const uint32_t constant = h.addTensor(spec);
    outputs.push_back(h.appOutput(std::string("out ") + size.label, size.elements));
    ASSERT_EQ(h.addNode(std::string("p ") + size.label, kPlainCopyType, {constant}, {outputs.back()}), UME_SUCCESS);
  }
  ASSERT_EQ(h.finalize(), UME_SUCCESS);
  ASSERT_TRUE(h.graph->hasRunProgram());
  for (int run = 0; run < 2; ++run) {
    std::vector<std::vector<float>> got;
    std::vector<Ume_Tensor_t> records;
    for (size_t i = 0; i < outputs.size(); ++i) got.emplace_back(values[i].size(), -1.0f);
    for (size_t i = 0; i < outputs.size(); ++i) {
      records.push_back(idRecord(outputs[i], got[i].data(), static_cast<uint32_t>(got[i].size() * sizeof(float))));
    }
    ASSERT_EQ(h.execute({}, records), UME_SUCCESS);
    for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(got[i], values[i]) << sizes[i].label;
  }
  EXPECT_EQ(executes(h, "p small, copied"), 0);
}

}  // namespace
}  // namespace ume::cpu::test

// Objects behind the handles and the names the replay program declares.
#include "Tools/Saver/SaverObjects.hpp"

#include <gtest/gtest.h>

#include "Tools/Saver/Saver.hpp"

namespace ume::saver {
namespace {

TEST(SaverObjectsTest, CountersArePerBaseAndSurviveFrees) {
  Saver saver;
  const uint64_t first = saver.createContext();
  const uint64_t second = saver.createContext();
  EXPECT_EQ(saver.getContext(first)->name(), "context_0");
  EXPECT_EQ(saver.getContext(second)->name(), "context_1");
  ASSERT_TRUE(saver.getContext(first));
  EXPECT_EQ(saver.getDevice(saver.createDevice())->name, "device_0");
  EXPECT_EQ(saver.getProfile(saver.createProfile())->name, "profile_0");
  EXPECT_EQ(saver.makeVariableName("backend"), "backend_0");
  EXPECT_EQ(saver.makeVariableName("backend"), "backend_1");
  EXPECT_EQ(saver.makeVariableName("backend_0_config"), "backend_0_config_0");
}

TEST(SaverObjectsTest, GraphAndTensorNamesDeriveFromTheirOwner) {
  Saver saver;
  auto context = saver.getContext(saver.createContext());
  const uint64_t handle = context->createGraph("conv net");
  auto graph = context->getGraph(handle);
  ASSERT_TRUE(graph);
  EXPECT_EQ(context->findGraphByName("context_0_conv_net"), handle);
  EXPECT_EQ(graph->name(), "context_0_conv_net");
  EXPECT_EQ(graph->graphName(), "conv net");
  EXPECT_EQ(graph->makeTensorName(), "context_0_conv_net_tensor_0");
  EXPECT_EQ(context->makeTensorName(), "context_0_tensor_0");
  EXPECT_EQ(context->makeTensorName(), "context_0_tensor_1");
  EXPECT_FALSE(context->getGraph(context->findGraphByName("context_0_nothing")));
}

// A graph named "tensor_0" is declared as context_0_tensor_0, the name the
// context's first tensor would get: the tensor counter steps over it.
TEST(SaverObjectsTest, CountersSkipNamesThatAreTaken) {
  Saver saver;
  auto context = saver.getContext(saver.createContext());
  context->createGraph("tensor_0");
  EXPECT_EQ(context->makeTensorName(), "context_0_tensor_1");

  // A graph "x_tensor_0" holds the first tensor name of graph "x".
  context->createGraph("x_tensor_0");
  auto x = context->getGraph(context->createGraph("x"));
  EXPECT_EQ(x->makeTensorName(), "context_0_x_tensor_1");

  // A base whose numbered name already has derived names is skipped whole.
  saver.declare("opConfig_0_params");
  EXPECT_EQ(saver.makeVariableName("opConfig"), "opConfig_1");

  // A name that a written block derived from its own ("x_0_param_0" of op
  // config x_0) is taken too: op config "x_0_param" steps over it.
  EXPECT_EQ(saver.makeVariableName("x"), "x_0");
  saver.addEmitted({"x_0_param_0", "x_0_params", "x_0"});
  EXPECT_EQ(saver.makeVariableName("x_0_param"), "x_0_param_1");

  // The frame's own variables count as declared from the start.
  EXPECT_TRUE(saver.isDeclared("fp"));
  EXPECT_TRUE(saver.isDeclared("interface"));
}

TEST(SaverObjectsTest, TensorIdsAreProcessWideAndWrittenIntoTheRecord) {
  Saver saver;
  auto a = saver.getContext(saver.createContext());
  auto b = saver.getContext(saver.createContext());
  Ume_Tensor_t first{};
  first.version = UME_TENSOR_VERSION_1;
  first.v1.name = "in";
  Ume_Tensor_t second = first;
  Ume_Tensor_t unnamed{};
  unnamed.version = UME_TENSOR_VERSION_1;
  ASSERT_EQ(a->registerTensor(&first, "context_0_tensor_0"), 0u);
  ASSERT_EQ(b->registerTensor(&second, "context_1_tensor_0"), 0u);
  ASSERT_EQ(b->registerTensor(&unnamed, "context_1_tensor_1"), 0u);
  EXPECT_EQ(second.v1.id, first.v1.id + 1);
  EXPECT_EQ(unnamed.v1.id, second.v1.id + 1);
  ASSERT_NE(a->findTensorName(first.v1.id), nullptr);
  EXPECT_EQ(*a->findTensorName(first.v1.id), "context_0_tensor_0");
  EXPECT_EQ(a->findTensorName(second.v1.id), nullptr);
}

}  // namespace
}  // namespace ume::saver

// The two references of the example models agree with each other: the
// network built with XNNPACK's subgraph API directly and the plain loops.
#include <pthreadpool.h>

#include "Platform/NetRun/models/XnnpackDirectModel.hpp"
#include "support/ExampleModels.hpp"
#include "support/ReferenceLoops.hpp"
#include "support/TempDirectory.hpp"

namespace ume::test {
namespace {

const std::string kSmall = "mobilenet_v2_0.35_96";

// Float: the two agree to 1e-4. Uint8: both round every stored tensor to its
// grid but by different arithmetic (XNNPACK's fixed-point and float32
// requantization against exact real values), so single-step differences
// arise in early layers and travel through the 50 that follow: the fine-grained
// logits end up to 16 steps apart (measured: 13, mean 2.8), the probabilities
// within 2.
struct Variant {
  const char* name;
  bool quantized;
  Agreement probabilities;
  Agreement logits;
};

class ModelReferences : public ::testing::TestWithParam<Variant> {};

TEST_P(ModelReferences, DirectXnnpackMatchesTheReferenceLoops) {
  const Variant& v = GetParam();
  std::string error;
  auto manifest = models::loadModelManifest(exampleModelFile(kSmall, v.name, ".json"), &error);
  ASSERT_NE(manifest, nullptr) << error;
  const std::vector<uint8_t> input = readBytes(exampleModelFile(kSmall, std::string("sample_") + v.name, ".raw"));
  const models::ManifestGraph& graph = manifest->graphs.at(0);

  std::vector<std::vector<uint8_t>> expected;
  ASSERT_TRUE(evaluateReference(graph, input, &expected, &error)) << error;
  ASSERT_EQ(expected.size(), 2u) << "probabilities and logits";

  pthreadpool_t pool = pthreadpool_create(4);
  auto direct = models::XnnpackDirectModel::create(graph, pool, &error);
  ASSERT_NE(direct, nullptr) << error;
  std::vector<std::vector<uint8_t>> actual;
  std::vector<void*> pointers;
  for (const auto& e : expected) pointers.push_back(actual.emplace_back(e.size()).data());
  ASSERT_TRUE(direct->run(input.data(), pointers, &error)) << error;
  direct.reset();
  pthreadpool_destroy(pool);

  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(graph.tensors[graph.outputs[i]].name);
    expectOutputsAgree(actual[i], expected[i], v.quantized, i == 0 ? v.probabilities : v.logits);
  }
}

INSTANTIATE_TEST_SUITE_P(Small, ModelReferences,
                         ::testing::Values(Variant{"float", false, {1e-4, 0, 0.0}, {1e-4, 0, 0.0}},
                                           Variant{"uint8", true, {0.0, 2, 0.5}, {0.0, 16, 4.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ume::test

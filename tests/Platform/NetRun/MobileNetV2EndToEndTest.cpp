// ume-net-run on the example MobileNet-v2 models through the CPU backend,
// against the same network built with XNNPACK's subgraph API directly and
// against the reference loops. The sanitizer suite runs the small variant;
// the full-size model runs in the unsanitized build (UME_FULL_SIZE_MODELS).
#include <pthreadpool.h>

#include <sstream>

#include "Platform/NetRun/NetRun.hpp"
#include "Platform/NetRun/models/XnnpackDirectModel.hpp"
#include "support/ExampleModels.hpp"
#include "support/ReferenceLoops.hpp"
#include "support/TempDirectory.hpp"

namespace ume::test {
namespace {

struct EndToEndCase {
  const char* stem;
  const char* variant;
  bool quantized;
  bool withLoops;  // the reference loops take minutes on the full size
};

void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.stem << "_" << c.variant; }

class MobileNetV2EndToEnd : public ::testing::TestWithParam<EndToEndCase> {
protected:
  // The runner's outputs of one inference on the model's sample input.
  std::vector<std::vector<uint8_t>> runnerOutputs(const EndToEndCase& c, const std::string& input) {
    const std::string list = m_dir.writeText("inputs.txt", input + "\n");
    const std::string model = std::string(UME_MODEL_DIR) + "/libume_model_" + c.stem + "_" + c.variant + ".so";
    const std::vector<std::string> args = {"ume-net-run",  "--backend", UME_NETRUN_BACKEND, "--model",        model,
                                           "--input_list", list,        "--output_dir",     m_dir.path("out")};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = tools::netrun::netRunMain(static_cast<int>(argv.size()), argv.data(), out, err);
    EXPECT_EQ(status, 0) << err.str();
    return {readBytes(m_dir.path("out/Result_0/probabilities.raw")), readBytes(m_dir.path("out/Result_0/logits.raw"))};
  }

  TempDirectory m_dir;
};

TEST_P(MobileNetV2EndToEnd, RunnerMatchesDirectXnnpackAndTheReferenceLoops) {
  const EndToEndCase& c = GetParam();
  std::string error;
  auto manifest = models::loadModelManifest(exampleModelFile(c.stem, c.variant, ".json"), &error);
  ASSERT_NE(manifest, nullptr) << error;
  const models::ManifestGraph& graph = manifest->graphs.at(0);
  const std::string inputFile = exampleModelFile(c.stem, std::string("sample_") + c.variant, ".raw");
  const std::vector<uint8_t> input = readBytes(inputFile);

  const std::vector<std::vector<uint8_t>> actual = runnerOutputs(c, inputFile);
  ASSERT_FALSE(HasFailure());

  // The same operators on the same weights: float to 1e-4, uint8 to 2 steps.
  pthreadpool_t pool = pthreadpool_create(4);
  auto direct = models::XnnpackDirectModel::create(graph, pool, &error);
  ASSERT_NE(direct, nullptr) << error;
  std::vector<std::vector<uint8_t>> peer;
  std::vector<void*> pointers;
  for (const auto& a : actual) pointers.push_back(peer.emplace_back(a.size()).data());
  ASSERT_TRUE(direct->run(input.data(), pointers, &error)) << error;
  direct.reset();
  pthreadpool_destroy(pool);
  const Agreement sameOperators{1e-4, 2, 0.5};
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(std::string("XNNPACK direct, ") + graph.tensors[graph.outputs[i]].name);
    expectOutputsAgree(actual[i], peer[i], c.quantized, sameOperators);
  }

  if (!c.withLoops) return;
  // The loops round differently in uint8: see ModelReferencesTest.
  std::vector<std::vector<uint8_t>> expected;
  ASSERT_TRUE(evaluateReference(graph, input, &expected, &error)) << error;
  const Agreement loops[] = {{1e-4, 2, 0.5}, {1e-4, 16, 4.0}};
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(std::string("reference loops, ") + graph.tensors[graph.outputs[i]].name);
    expectOutputsAgree(actual[i], expected[i], c.quantized, loops[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Small, MobileNetV2EndToEnd,
                         ::testing::Values(EndToEndCase{"mobilenet_v2_0.35_96", "float", false, true},
                                           EndToEndCase{"mobilenet_v2_0.35_96", "uint8", true, true}),
                         [](const auto& info) { return std::string(info.param.variant); });

#ifdef UME_FULL_SIZE_MODELS
INSTANTIATE_TEST_SUITE_P(FullSize, MobileNetV2EndToEnd,
                         ::testing::Values(EndToEndCase{"mobilenet_v2_1.0_224", "float", false, false},
                                           EndToEndCase{"mobilenet_v2_1.0_224", "uint8", true, false}),
                         [](const auto& info) { return std::string(info.param.variant); });
#endif

}  // namespace
}  // namespace ume::test

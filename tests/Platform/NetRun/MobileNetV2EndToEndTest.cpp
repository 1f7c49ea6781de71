// ume-net-run on the example MobileNet-v2 models through the CPU backend,
// against the same network built with XNNPACK's subgraph API directly and
// against the reference loops. The sanitizer suite runs the small variant;
// the full-size model runs in the unsanitized build (UME_FULL_SIZE_MODELS).
#include <pthreadpool.h>

#include <algorithm>
#include <cmath>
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
  bool withLoops;   // the reference loops take minutes on the full size
  bool withDirect;  // XNNPACK's subgraph takes the network as it stands
};

void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.stem << "_" << c.variant; }

// The runner's outputs (probabilities, logits) of one inference of a stem's
// variant on the input file, written under `dir`.
std::vector<std::vector<uint8_t>> runnerOutputs(TempDirectory& dir, const std::string& stem, const std::string& variant,
                                                const std::string& input) {
  const std::string list = dir.writeText(variant + "_inputs.txt", input + "\n");
  const std::string model = std::string(UME_MODEL_DIR) + "/libume_model_" + stem + "_" + variant + ".so";
  const std::string outDir = dir.path(variant + "_out");
  const std::vector<std::string> args = {"ume-net-run",  "--backend", UME_NETRUN_BACKEND, "--model", model,
                                         "--input_list", list,        "--output_dir",     outDir};
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  const int status = tools::netrun::netRunMain(static_cast<int>(argv.size()), argv.data(), out, err);
  EXPECT_EQ(status, 0) << err.str();
  return {readBytes(outDir + "/Result_0/probabilities.raw"), readBytes(outDir + "/Result_0/logits.raw")};
}

class MobileNetV2EndToEnd : public ::testing::TestWithParam<EndToEndCase> {
protected:
  std::vector<std::vector<uint8_t>> runnerOutputs(const EndToEndCase& c, const std::string& input) {
    return test::runnerOutputs(m_dir, c.stem, c.variant, input);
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

  if (c.withDirect) {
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
                         ::testing::Values(EndToEndCase{"mobilenet_v2_0.35_96", "float", false, true, true},
                                           EndToEndCase{"mobilenet_v2_0.35_96", "uint8", true, true, true},
                                           EndToEndCase{"mobilenet_v2_0.35_96", "per_channel", true, true, false}),
                         [](const auto& info) { return std::string(info.param.variant); });

// The per-channel model's logits, read back as real values, follow the float
// model's on the sample input as closely as the uint8 model's do. The
// synthetic weights leave the leading classes close together, so 8-bit
// rounding may reorder them (measured, small / full size: correlation 0.961
// / 0.991, mean difference 6.9 % / 3.6 % of the largest logit, the float
// model's top class 3rd / 1st; the uint8 model: 0.965 / 0.989, 6.5 % / 3.9 %).
class PerChannelModel : public ::testing::TestWithParam<const char*> {};

TEST_P(PerChannelModel, LogitsFollowTheFloatModel) {
  const std::string stem = GetParam();
  std::string error;
  auto manifest = models::loadModelManifest(exampleModelFile(stem, "per_channel", ".json"), &error);
  ASSERT_NE(manifest, nullptr) << error;
  const models::ManifestGraph& graph = manifest->graphs.at(0);
  const models::ManifestTensor& logits = graph.tensors[graph.outputs.at(1)];
  ASSERT_EQ(logits.name, "logits");

  TempDirectory dir;
  const std::vector<uint8_t> quantized =
      runnerOutputs(dir, stem, "per_channel", exampleModelFile(stem, "sample_per_channel", ".raw")).at(1);
  const std::vector<float> expected =
      asFloats(runnerOutputs(dir, stem, "float", exampleModelFile(stem, "sample_float", ".raw")).at(1));
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(quantized.size(), expected.size());
  ASSERT_GT(expected.size(), 5u);

  const size_t n = expected.size();
  std::vector<double> actual(n);
  double peak = 0.0, difference = 0.0, meanActual = 0.0, meanExpected = 0.0;
  for (size_t i = 0; i < n; ++i) {
    actual[i] = double{logits.scale} * (int32_t{quantized[i]} - logits.zeroPoint);
    peak = std::max(peak, std::fabs(double{expected[i]}));
    difference += std::fabs(actual[i] - expected[i]);
    meanActual += actual[i] / n;
    meanExpected += expected[i] / n;
  }
  double covariance = 0.0, varianceActual = 0.0, varianceExpected = 0.0;
  for (size_t i = 0; i < n; ++i) {
    covariance += (actual[i] - meanActual) * (expected[i] - meanExpected);
    varianceActual += (actual[i] - meanActual) * (actual[i] - meanActual);
    varianceExpected += (expected[i] - meanExpected) * (expected[i] - meanExpected);
  }
  EXPECT_GE(covariance / std::sqrt(varianceActual * varianceExpected), 0.95);
  EXPECT_LE(difference / n, 0.1 * peak);
  // The float model's top class is among the per-channel model's first five.
  const size_t top = static_cast<size_t>(std::max_element(expected.begin(), expected.end()) - expected.begin());
  const size_t above =
      static_cast<size_t>(std::count_if(actual.begin(), actual.end(), [&](double v) { return v > actual[top]; }));
  EXPECT_LT(above, 5u) << "class " << top;
}

INSTANTIATE_TEST_SUITE_P(Small, PerChannelModel, ::testing::Values("mobilenet_v2_0.35_96"));

#ifdef UME_FULL_SIZE_MODELS
INSTANTIATE_TEST_SUITE_P(FullSize, PerChannelModel, ::testing::Values("mobilenet_v2_1.0_224"));

INSTANTIATE_TEST_SUITE_P(FullSize, MobileNetV2EndToEnd,
                         ::testing::Values(EndToEndCase{"mobilenet_v2_1.0_224", "float", false, false, true},
                                           EndToEndCase{"mobilenet_v2_1.0_224", "uint8", true, false, true}),
                         [](const auto& info) { return std::string(info.param.variant); });
#endif

}  // namespace
}  // namespace ume::test
